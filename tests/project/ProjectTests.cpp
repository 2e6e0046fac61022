/*
 * Checks a project from outside: which folders it creates, keeps and removes, how results map to
 * files and states, how track settings travel from the stored model to the mixer, and how user
 * settings are read and reported. The last tests check the algorithm and preset tables. Projects
 * often live in an inner scope, because cleanup happens in the destructor and can only be checked
 * after it. Change messages need a running message loop, so tests that depend on them pump it
 * first. The temporary root and the settings store are shared between tests, so a test that alters
 * them has to put them back.
 */
#include "ProjectTestSupport.h"

#include <project/AlgorithmTable.h>
#include <project/BalancePresets.h>
#include <settings/SettingsKeys.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::addSeparatedResult;
using testsupport::addSourceResult;
using testsupport::constant;

constexpr double kRate = 44100.0;
// A tenth of a second at kRate (4410 / 44100). Short files will do, because these tests look at
// files, states and settings and not at played sound.
constexpr int kShort = 4410;

// The shared parent of the temporary project folders. The name has to match the one the project
// uses, or the folder tests would look in the wrong place.
juce::File temporaryRoot() {
    return testenv::temporaryFolder().getChildFile("VARNU STEMS 2");
}

// The mask drops the file type bits and keeps the permissions. A failed stat gives -1, which no
// permission value equals, so a missing file can't pass a comparison.
int modeOf(const juce::File& file) {
    struct stat info {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

// Stands in for the service client's separation job.
struct StandInJob : SeparationJob {
    // Only notes the type and the running state. No work is done and nothing ends by itself: a
    // test ends the separation by setting running to false.
    void start(AlgorithmType t) override {
        type = t;
        running = true;
    }
    void cancel() override {
        running = false;
        ++cancelled;
    }
    bool isRunning() const override { return running; }
    AlgorithmType getAlgorithmType() const override { return type; }
    juce::String getLastMessage() const override { return {}; }

    bool running = false;
    AlgorithmType type = AlgorithmType::none;
    int cancelled = 0;
};

// The paths are kept outside the inner scope, so that after both destructors have run the test can
// still ask whether the folders are gone. Two projects are open at once to show that they don't
// share a folder.
TEST(ProjectFolder, NewProjectLivesInAPrivateUuidFolderThatGoesWithIt) {
    juce::File first, second;
    {
        VarnuProject a, b;
        first = a.getProjectFolder();
        second = b.getProjectFolder();
        EXPECT_NE(first, second);
        for (const auto& folder : {first, second}) {
            EXPECT_TRUE(folder.isDirectory());
            EXPECT_EQ(folder.getParentDirectory(), temporaryRoot());
            const juce::String name = folder.getFileName();
            EXPECT_EQ(name.length(), 32) << name;
            EXPECT_TRUE(name.containsOnly("0123456789abcdef")) << name;
            // Without dashes, a UUID's groups of 8, 4, 4, 4 and 12 digits run together to 32. The
            // version is the first digit of the third group, at index 8 + 4 = 12.
            EXPECT_EQ(name[12], '4') << "a version-4 UUID: " << name;
            // Owner only: other users of the machine can neither list nor enter the folder. The
            // shared root is held to the same mode below.
            EXPECT_EQ(modeOf(folder), 0700);
        }
        EXPECT_TRUE(a.isTemporary());
        EXPECT_EQ(modeOf(temporaryRoot()), 0700);
        EXPECT_EQ(a.getProjectFile(), first.getChildFile(first.getFileName() + ".varnu"));
        // Contents of a temporary project go with it.
        addSourceResult(a, kRate, kShort, constant(0.1f));
    }
    EXPECT_FALSE(first.exists());
    EXPECT_FALSE(second.exists());
    // The root outlives the projects, as others may still have their folders in it.
    EXPECT_TRUE(temporaryRoot().isDirectory());
}

// The location alone must not decide what is removed. The first half uses a folder below the
// temporary root that was handed to the project, the second a folder the project made for itself.
TEST(ProjectFolder, OnlyAFolderTheProjectMadeItselfIsRemovedAndOnlyWhatItPutThere) {
    // A project the user keeps inside the temporary area is theirs: opening and closing it must
    // not remove anything, nor anything beside it.
    const juce::File kept = temporaryRoot().getChildFile("Kept");
    ASSERT_TRUE(kept.createDirectory());
    {
        VarnuProject original;
        // From here on the folder counts as given, and save() names the project file after it:
        // Kept/Kept.varnu.
        original.setProjectFolder(kept);
        addSourceResult(original, kRate, kShort, constant(0.1f));
        ASSERT_TRUE(original.save());
    }
    const juce::File notes = kept.getChildFile("notes.txt");
    ASSERT_TRUE(notes.replaceWithText("mine"));
    {
        VarnuProject reopened(kept.getChildFile("Kept.varnu"));
        PersistenceContext context;
        ASSERT_TRUE(reopened.load(kept.getChildFile("Kept.varnu"), context));
        EXPECT_FALSE(reopened.isTemporary());
    }
    EXPECT_TRUE(notes.existsAsFile());
    EXPECT_TRUE(kept.getChildFile("Kept.varnu").existsAsFile());
    EXPECT_TRUE(kept.getChildFile("Resources").isDirectory());
    // No project removes this folder, so the test must, or it would stay in the shared root for
    // the tests that follow.
    kept.deleteRecursively();

    // A temporary project's own folder: its "Resources" and project file go, a stranger's file
    // stays, and with it the folder.
    juce::File own;
    {
        VarnuProject project;
        own = project.getProjectFolder();
        addSourceResult(project, kRate, kShort, constant(0.1f));
        ASSERT_TRUE(project.save());
        // Written while the project is still open, so that its destructor finds the foreign file
        // among its own.
        ASSERT_TRUE(own.getChildFile("stranger.txt").replaceWithText("not the project's"));
    }
    EXPECT_TRUE(own.getChildFile("stranger.txt").existsAsFile());
    EXPECT_FALSE(own.getChildFile("Resources").exists());
    EXPECT_FALSE(own.getChildFile(own.getFileName() + ".varnu").exists());
    own.deleteRecursively();
}

// The checks inside the scope cover the switch to the given folder, those after it the destructor,
// which must leave both the folder and the saved project file in place.
TEST(ProjectFolder, AFolderGivenBySetProjectFolderSurvivesTheProject) {
    const juce::File chosen = testenv::root().getChildFile("chosen");
    chosen.createDirectory();
    juce::File temporary;
    {
        VarnuProject project;
        temporary = project.getProjectFolder();
        project.setProjectFolder(chosen);
        EXPECT_FALSE(project.isTemporary());
        EXPECT_EQ(project.getProjectFolder(), chosen);
        // The empty temporary folder left behind is removed at once.
        EXPECT_FALSE(temporary.exists());
        ASSERT_TRUE(project.save());
    }
    EXPECT_TRUE(chosen.getChildFile("chosen.varnu").existsAsFile());
    chosen.deleteRecursively();
}

TEST(ProjectFolder, TemporaryFolderOfSomeoneElseOrALinkIsNotUsed) {
    const juce::File elsewhere = testenv::root().getChildFile("elsewhere");
    elsewhere.createDirectory();
    // symlink() fails if the path already exists, so the real root has to go first.
    temporaryRoot().deleteRecursively();
    ASSERT_EQ(::symlink(elsewhere.getFullPathName().toRawUTF8(), temporaryRoot().getFullPathName().toRawUTF8()), 0);
    juce::File folder;
    {
        VarnuProject project;
        folder = project.getProjectFolder();
        EXPECT_FALSE(folder.isAChildOf(elsewhere));
        // When the usual root is a link, the project falls back to a root with the user's id in
        // its name: for user id 1000 that is "VARNU STEMS 2-1000".
        EXPECT_EQ(folder.getParentDirectory().getFileName(),
                  "VARNU STEMS 2-" + juce::String(static_cast<juce::int64>(::getuid())));
        EXPECT_TRUE(project.isTemporary());
    }
    EXPECT_FALSE(folder.exists());
    // An empty target shows that nothing was created through the link. The link itself is then
    // removed, so that later tests get the usual root again.
    EXPECT_EQ(elsewhere.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    ::unlink(temporaryRoot().getFullPathName().toRawUTF8());
}

TEST(ProjectFolder, SaveWritesFolderNameDotVarnuAndLoadMovesTheProjectThere) {
    const juce::File song = testenv::root().getChildFile("Song");
    song.createDirectory();
    {
        VarnuProject original;
        original.setProjectFolder(song);
        addSourceResult(original, kRate, kShort, constant(0.1f));
        original.selectAlgorithm(AlgorithmType::source);
        // Above the engine's limit of 2 on purpose: only such a value shows whether the stored and
        // the played gain are kept apart.
        original.setMasterGain(2.5f);
        EXPECT_TRUE(original.modified);
        ASSERT_TRUE(original.save());
    }
    const juce::File file = song.getChildFile("Song.varnu");
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_TRUE(file.loadFileAsString().contains("gain=\"2.5\""));

    VarnuProject loaded;
    // A new project starts in a temporary folder of its own. Its path is noted before load(),
    // because load() moves the project to the file's folder and the old one must then be gone.
    const juce::File temporary = loaded.getProjectFolder();
    PersistenceContext context;
    ASSERT_TRUE(loaded.load(file, context)) << context.errors.joinIntoString("\n");
    EXPECT_EQ(context.fileVersion, 1);
    EXPECT_EQ(loaded.getProjectFolder(), song);
    EXPECT_FALSE(loaded.isTemporary());
    EXPECT_FALSE(temporary.exists());
    EXPECT_FALSE(loaded.modified);
    // The stored master volume is kept as it is; the engine plays it limited to 2.
    EXPECT_FLOAT_EQ(loaded.masterGain, 2.5f);
    EXPECT_FLOAT_EQ(loaded.getMasterStage().currentGains()[0], 2.0f);
    EXPECT_EQ(loaded.currentAlgorithm, AlgorithmType::source);
    EXPECT_EQ(loaded.getMixer().getActiveTrackCount(), 1);
    // Saving again must write 2.5 and not the limited 2, or a load and save would quietly change
    // the user's project.
    ASSERT_TRUE(loaded.save());
    EXPECT_TRUE(file.loadFileAsString().contains("gain=\"2.5\""));
}

TEST(ProjectFolder, TrackFilesFollowTheFolderLayout) {
    VarnuProject p;
    const juce::File resources = p.getProjectFolder().getChildFile("Resources");
    // Without a source result there is no source file, and the answer is an empty File, not a path
    // that doesn't exist yet.
    EXPECT_EQ(p.getSourceFile(), juce::File());
    p.setAlgorithm(AlgorithmType::source, std::make_unique<Algorithm>(AlgorithmType::source));
    auto result = std::make_unique<Algorithm>(AlgorithmType::automaticHQ);
    result->name = "Renamed by the file"; // the folder comes from the type, never from the name
    result->tracks[2]->fileName = "my music.wav";
    p.setAlgorithm(AlgorithmType::automaticHQ, std::move(result));
    // A separated result answers only for its own three kinds and gives an empty File for others.
    // The source result gives source.wav even when asked for drums. A result the project doesn't
    // have, or a type out of range such as -1, gives an empty File too.
    const struct {
        AlgorithmType type;
        TrackKind kind;
        juce::File expected;
    } cases[] = {
        {AlgorithmType::automaticHQ, TrackKind::vocals, resources.getChildFile("Automatic HQ/vocals.wav")},
        {AlgorithmType::automaticHQ, TrackKind::drums, resources.getChildFile("Automatic HQ/drums.wav")},
        {AlgorithmType::automaticHQ, TrackKind::music, resources.getChildFile("Automatic HQ/my music.wav")},
        {AlgorithmType::automaticHQ, TrackKind::source, {}},
        {AlgorithmType::automaticHQ, toTrackKind(3), {}},
        {AlgorithmType::source, TrackKind::drums, resources.getChildFile("source.wav")},
        {AlgorithmType::source, TrackKind::source, resources.getChildFile("source.wav")},
        {AlgorithmType::genericHQ, TrackKind::vocals, {}},
        {AlgorithmType::none, TrackKind::vocals, {}},
        {toAlgorithmType(-1), TrackKind::vocals, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.getTrackFile(c.type, c.kind), c.expected) << toInt(c.type) << "/" << toInt(c.kind);
    // A name set in code is held to the same rule as one from a file.
    p.getAlgorithm(AlgorithmType::automaticHQ)->tracks[0]->fileName = "../../escape.wav";
    // From "Resources/Automatic HQ" the name would climb two levels to the project folder itself,
    // outside "Resources". The project answers with an empty File instead of such a path.
    EXPECT_EQ(p.getTrackFile(AlgorithmType::automaticHQ, TrackKind::vocals), juce::File());
}

TEST(ProjectState, AlgorithmStatesFollowJobCurrentResultAndFiles) {
    auto* job = new StandInJob;
    ProjectServices services;
    // The project becomes the owner of the job, while the raw pointer lets the test steer it. The
    // factory may run only once, since a second call would give the same object a second owner.
    services.makeSeparationJob = [job](VarnuProject&) { return std::unique_ptr<SeparationJob>(job); };
    {
        VarnuProject p(services);
        ASSERT_EQ(p.getSeparationJob(), job);
        addSourceResult(p, kRate, kShort, constant(0.1f));
        addSeparatedResult(p, AlgorithmType::automaticHQ, kRate, kShort, constant(0.1f), constant(0.1f),
                           constant(0.1f));
        addSeparatedResult(p, AlgorithmType::advanced, kRate, kShort, constant(0.1f), constant(0.1f), constant(0.1f));
        // With one of its three files missing, the result no longer counts as separated, although
        // its record is still in the project.
        p.getTrackFile(AlgorithmType::advanced, TrackKind::music).deleteFile();
        p.selectAlgorithm(AlgorithmType::automaticHQ);
        // A record without any files. While the job runs for this type its state is separating;
        // once the job stops, the missing files decide and it is notSeparated.
        p.setAlgorithm(AlgorithmType::genericHQ, std::make_unique<Algorithm>(AlgorithmType::genericHQ));
        job->start(AlgorithmType::genericHQ);

        EXPECT_EQ(p.getAlgorithmState(AlgorithmType::genericHQ), AlgorithmState::separating);
        EXPECT_EQ(p.getAlgorithmState(AlgorithmType::automaticHQ), AlgorithmState::currentResult);
        EXPECT_EQ(p.getAlgorithmState(AlgorithmType::advanced), AlgorithmState::notSeparated);
        EXPECT_EQ(p.getAlgorithmState(AlgorithmType::source), AlgorithmState::resultAvailable);
        EXPECT_EQ(p.getAlgorithmState(toAlgorithmType(1)), AlgorithmState::notSeparated);

        // Selecting a result that is being separated changes nothing.
        p.selectAlgorithm(AlgorithmType::genericHQ);
        EXPECT_EQ(p.currentAlgorithm, AlgorithmType::automaticHQ);
        // Set directly, without cancel(), as if the job had come to its end without leaving files.
        job->running = false;
        EXPECT_EQ(p.getAlgorithmState(AlgorithmType::genericHQ), AlgorithmState::notSeparated);
        p.selectAlgorithm(AlgorithmType::source);
        EXPECT_EQ(p.getAlgorithmState(AlgorithmType::automaticHQ), AlgorithmState::resultAvailable);
        EXPECT_EQ(p.getAlgorithmState(AlgorithmType::source), AlgorithmState::currentResult);
        p.getSourceFile().deleteFile();
        // The source has to stop being the current result first, so that its state depends on the
        // file just deleted.
        p.selectAlgorithm(AlgorithmType::automaticHQ);
        EXPECT_EQ(p.getAlgorithmState(AlgorithmType::source), AlgorithmState::notSeparated);
        // The destructor now meets a running job. The pointer dangles after the closing brace, so
        // nothing may be read from the job there.
        job->running = true;
    }
    // Closing the project cancelled the running job (the project owned and deleted it).
}

// Holds a project whose current result has three tracks. Solo and mute are looked up twice, in the
// stored model and in the mixer, because a change that reaches only one of them would show one
// thing and play another.
class SoloTest : public ::testing::Test {
protected:
    void SetUp() override {
        addSeparatedResult(p, AlgorithmType::advanced, kRate, kShort, constant(0.1f), constant(0.1f), constant(0.1f));
        p.selectAlgorithm(AlgorithmType::advanced);
        // selectAlgorithm() can leave the current result as it was, so the setup checks that the
        // selection took effect before a test relies on it.
        ASSERT_EQ(p.currentAlgorithm, AlgorithmType::advanced);
    }

    bool modelMuted(TrackKind kind) { return p.getAlgorithm(AlgorithmType::advanced)->getTrack(kind)->muted; }
    // The kind's number serves as the mixer index, which holds for the three kinds of a separated
    // result: 0, 1 and 2.
    bool engineMuted(TrackKind kind) { return p.getMixer().getTrack(toInt(kind)).isMuted(); }
    // Changes the model first, then has applyTrackSettings() carry it to the mixer, the way a mute
    // without solo comes about.
    void muteByHand(TrackKind kind, bool muted) {
        p.getAlgorithm(AlgorithmType::advanced)->getTrack(kind)->muted = muted;
        p.applyTrackSettings(AlgorithmType::advanced, kind);
    }

    VarnuProject p;
};

TEST_F(SoloTest, SoloingAKindMutesTheOthersAndSwitchingItOffUnmutesAll) {
    p.modified = false;
    p.setSolo(TrackKind::drums, true);
    EXPECT_TRUE(p.modified);
    for (auto [kind, muted] :
         {std::pair{TrackKind::vocals, true}, {TrackKind::drums, false}, {TrackKind::music, true}}) {
        EXPECT_EQ(modelMuted(kind), muted) << toInt(kind);
        EXPECT_EQ(engineMuted(kind), muted) << toInt(kind);
    }
    EXPECT_TRUE(p.isSoloed(TrackKind::drums));
    EXPECT_FALSE(p.isSoloed(TrackKind::vocals));
    EXPECT_FALSE(p.isSoloed(TrackKind::music));

    p.setSolo(TrackKind::drums, false);
    for (TrackKind kind : {TrackKind::vocals, TrackKind::drums, TrackKind::music}) {
        EXPECT_FALSE(modelMuted(kind));
        EXPECT_FALSE(engineMuted(kind));
        EXPECT_FALSE(p.isSoloed(kind));
    }
}

// For a separated result, solo follows from the mutes: a kind is soloed when it is heard and the
// other two are muted. Muting vocals and music makes drums soloed; muting drums as well leaves
// nothing soloed.
TEST_F(SoloTest, MutingTwoByHandMakesTheThirdSoloed) {
    muteByHand(TrackKind::vocals, true);
    muteByHand(TrackKind::music, true);
    EXPECT_TRUE(engineMuted(TrackKind::vocals));
    EXPECT_TRUE(p.isSoloed(TrackKind::drums));
    EXPECT_FALSE(p.isSoloed(TrackKind::vocals));
    muteByHand(TrackKind::drums, true);
    EXPECT_FALSE(p.isSoloed(TrackKind::drums));
}

// The controls' one-step changes: the record, the engine, `modified` and a change message at once.
class TrackSettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        addSourceResult(p, kRate, kShort, constant(0.1f));
        addSeparatedResult(p, AlgorithmType::advanced, kRate, kShort, constant(0.1f), constant(0.1f), constant(0.1f));
        p.selectAlgorithm(AlgorithmType::advanced);
        ASSERT_EQ(p.currentAlgorithm, AlgorithmType::advanced);
        p.addChangeListener(&changes);
        // Building the project may have queued change messages, which must not be counted for the
        // first step of a test.
        settle();
    }
    // The counter is declared after the project and so destroyed before it. Without this the
    // project would be left with a dangling listener.
    void TearDown() override { p.removeChangeListener(&changes); }

    // Lets earlier change messages arrive, then starts counting afresh.
    void settle() {
        // Pump first, then reset: the other way round, a message still waiting would be counted
        // for the next step.
        testenv::pumpMessages(20);
        changes.count = 0;
        p.modified = false;
    }
    // Whether the last step marked the project modified and told its listeners.
    bool announced() {
        testenv::pumpMessages(20);
        return p.modified && changes.count > 0;
    }
    TrackModel& model(TrackKind kind) { return *p.getAlgorithm(p.currentAlgorithm)->getTrack(kind); }
    // The source result has a single track at mixer index 0, whatever the number of its kind. The
    // separated kinds use their own number.
    Track& engine(TrackKind kind) { return p.getMixer().getTrack(kind == TrackKind::source ? 0 : toInt(kind)); }

    VarnuProject p;
    testsupport::ChangeCounter changes;
};

TEST_F(TrackSettingTest, EachSettingIsStoredAsAFileWouldStoreItAndReachesTheEngine) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Finite gain is limited to 0 to 2 and finite pan to 0 to 1, while finite balance values such
    // as -3 are kept. Values that aren't finite are replaced by a default, not by the nearest
    // limit: infinite pan becomes 0.5, not 1, and a NaN gain becomes 1.
    const struct {
        const char* setting;
        float value;
        float stored;
    } cases[] = {
        {"gain", 0.25f, 0.25f},  {"gain", 3.5f, 2.0f},      {"gain", -0.5f, 0.0f},  {"gain", nan, 1.0f},
        {"pan", 0.25f, 0.25f},   {"pan", 1.5f, 1.0f},       {"pan", -1.0f, 0.0f},   {"pan", inf, 0.5f},
        {"balance", 7.0f, 7.0f}, {"balance", -3.0f, -3.0f}, {"balance", inf, 0.0f}, {"balance", nan, 0.0f},
    };
    for (const auto& c : cases) {
        for (TrackKind kind : {TrackKind::vocals, TrackKind::drums, TrackKind::music}) {
            SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.value) + " on track " +
                         std::to_string(toInt(kind)));
            // Away from the expected value first, so that the step has something to change.
            model(kind).gain = model(kind).pan = model(kind).balance = 0.75f;
            // Writing to the model doesn't go through the setters, so the engine is brought to
            // 0.75 separately. settle() comes after it and clears whatever this preparation
            // announced.
            p.applyTrackSettings(p.currentAlgorithm, kind);
            settle();
            const juce::String setting = c.setting;
            if (setting == "gain") {
                ASSERT_TRUE(p.setTrackGain(kind, c.value));
                EXPECT_FLOAT_EQ(model(kind).gain, c.stored);
                EXPECT_FLOAT_EQ(engine(kind).getVolume(), c.stored);
            } else if (setting == "pan") {
                ASSERT_TRUE(p.setTrackPan(kind, c.value));
                EXPECT_FLOAT_EQ(model(kind).pan, c.stored);
                EXPECT_FLOAT_EQ(engine(kind).getPan(), c.stored);
            } else {
                ASSERT_TRUE(p.setTrackBalance(kind, c.value));
                EXPECT_FLOAT_EQ(model(kind).balance, c.stored);
                EXPECT_FLOAT_EQ(engine(kind).balance, c.stored);
            }
            EXPECT_TRUE(announced());
        }
    }
    // Both directions are tried, and the vocals are checked to show that a mute stays with its own
    // track. settle() ties each announcement to its own step.
    for (bool muted : {true, false}) {
        settle();
        ASSERT_TRUE(p.setTrackMuted(TrackKind::drums, muted));
        EXPECT_EQ(model(TrackKind::drums).muted, muted);
        EXPECT_EQ(engine(TrackKind::drums).isMuted(), muted);
        EXPECT_FALSE(engine(TrackKind::vocals).isMuted());
        EXPECT_TRUE(announced());
    }
}

TEST_F(TrackSettingTest, ATrackTheCurrentResultDoesNotHaveChangesNothing) {
    // The song's result answers every kind with its one track: only its own kind reaches it.
    p.selectAlgorithm(AlgorithmType::source);
    settle();
    EXPECT_FALSE(p.setTrackGain(TrackKind::drums, 0.5f));
    EXPECT_FALSE(p.setTrackMuted(TrackKind::vocals, true));
    EXPECT_FLOAT_EQ(model(TrackKind::source).gain, 1.0f);
    EXPECT_FALSE(model(TrackKind::source).muted);
    EXPECT_FALSE(p.applyBalancePreset(balancePresets[1]));
    EXPECT_FALSE(announced());
    // announced() is already false when one of its two signs is missing, so the message count gets
    // a check of its own.
    EXPECT_EQ(changes.count, 0);

    ASSERT_TRUE(p.setTrackGain(TrackKind::source, 0.5f));
    EXPECT_FLOAT_EQ(model(TrackKind::source).gain, 0.5f);
    EXPECT_FLOAT_EQ(engine(TrackKind::source).getVolume(), 0.5f);
    EXPECT_TRUE(announced());

    // A separated result has no track of kind source, and nothing at all is current before a load.
    p.selectAlgorithm(AlgorithmType::advanced);
    settle();
    EXPECT_FALSE(p.setTrackPan(TrackKind::source, 0.0f));
    EXPECT_FALSE(p.setTrackBalance(toTrackKind(3), 2.0f));
    EXPECT_FALSE(announced());
    // Nothing is current in a new project, so the setters have no track to work on and must return
    // false.
    VarnuProject empty;
    EXPECT_FALSE(empty.setTrackGain(TrackKind::source, 0.5f));
    EXPECT_FALSE(empty.applyBalancePreset(balancePresets[0]));
}

TEST_F(TrackSettingTest, ABalancePresetSetsEveryTracksWeightAndMuteAtOnce) {
    // The presets follow one another on the same project, so each has to clear the mutes and
    // weights the previous one left, not just add its own.
    for (const BalancePreset& preset : balancePresets) {
        SCOPED_TRACE(preset.text);
        settle();
        ASSERT_TRUE(p.applyBalancePreset(preset));
        for (int i = 0; i < 3; ++i) {
            // The loop index is at once the track kind, the mixer track and the position in the
            // preset's arrays, so their order must stay the same: vocals, drums, music.
            const TrackKind kind = toTrackKind(i);
            EXPECT_FLOAT_EQ(model(kind).balance, preset.weights[static_cast<size_t>(i)]) << i;
            EXPECT_EQ(model(kind).muted, preset.muted[static_cast<size_t>(i)]) << i;
            EXPECT_FLOAT_EQ(engine(kind).balance, preset.weights[static_cast<size_t>(i)]) << i;
            EXPECT_EQ(engine(kind).isMuted(), preset.muted[static_cast<size_t>(i)]) << i;
        }
        EXPECT_TRUE(announced());
    }
}

TEST(ProjectSolo, SourceSoloUnmutesTheSourceTrack) {
    VarnuProject p;
    addSourceResult(p, kRate, kShort, constant(0.1f));
    // Muted before the selection, which then brings the stored mute to the mixer, as the next
    // check confirms.
    p.getAlgorithm(AlgorithmType::source)->tracks[0]->muted = true;
    p.selectAlgorithm(AlgorithmType::source);
    ASSERT_TRUE(p.getMixer().getTrack(0).isMuted());
    EXPECT_FALSE(p.isSoloed(TrackKind::source));

    // A lone track has no others to mute, so this solo is recorded in sourceSoloed. Switching it
    // on also unmutes the track in the model and in the mixer, and isSoloed() turns false as soon
    // as the track is muted again.
    p.setSolo(TrackKind::source, true);
    EXPECT_TRUE(p.sourceSoloed);
    EXPECT_FALSE(p.getAlgorithm(AlgorithmType::source)->tracks[0]->muted);
    EXPECT_FALSE(p.getMixer().getTrack(0).isMuted());
    EXPECT_TRUE(p.isSoloed(TrackKind::source));
    // Muted again by hand: the solo button no longer shows.
    p.getAlgorithm(AlgorithmType::source)->tracks[0]->muted = true;
    EXPECT_FALSE(p.isSoloed(TrackKind::source));
    p.modified = false;
    p.setSolo(TrackKind::source, false);
    EXPECT_TRUE(p.modified);
    EXPECT_FALSE(p.sourceSoloed);
    EXPECT_FALSE(p.isSoloed(TrackKind::source));
}

// The store is shared by all who hold a pointer to it, so a value set here is seen by the projects
// and would outlast the test. A test that sets another key must add it to the list in TearDown.
class ProjectSettingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        juce::PropertiesFile& s = *store->getUserSettings();
        for (const char* key : {settings::autoAlgorithm, settings::returnOnStop, settings::autoSeparate,
                                settings::waveformClickMutes, settings::pageScroll})
            s.removeValue(key);
    }

    juce::SharedResourcePointer<SettingsStore> store;
};

TEST_F(ProjectSettingsTest, RefreshReadsTheSettingsAndRepairsAutoAlgorithm) {
    juce::PropertiesFile& s = *store->getUserSettings();
    // Set before the project is constructed, since the constructor reads the settings. The 3 is
    // replaced by 5 both in the project and in the store.
    s.setValue(settings::autoAlgorithm, 3);
    s.setValue(settings::returnOnStop, true);
    s.setValue(settings::autoSeparate, false);
    juce::StringPairArray reported;
    ProjectServices services;
    // The receiver writes to a local variable, which is declared before the project and therefore
    // still exists while the project is being destroyed.
    services.userProperties = [&](const juce::StringPairArray& p) { reported = p; };

    VarnuProject p(services);
    EXPECT_EQ(p.autoAlgorithm, 5);
    EXPECT_EQ(s.getIntValue(settings::autoAlgorithm), 5);
    EXPECT_TRUE(p.returnOnStop);
    EXPECT_FALSE(p.autoSeparate);
    // This test hasn't set these keys, so the three checks show the defaults. Reading the settings
    // must not mark the project as modified either.
    EXPECT_TRUE(p.waveformClickMutes);
    EXPECT_TRUE(p.showRebalanceWarning);
    EXPECT_FALSE(p.pageScroll);
    EXPECT_FALSE(p.modified);
    EXPECT_EQ(reported["cd4"], "no");
    EXPECT_EQ(reported["cd5"], "advanced");
    EXPECT_EQ(reported["cd6"], "mute");

    // A later change of the settings reaches the open project through its change message.
    s.setValue(settings::pageScroll, true);
    s.setValue(settings::waveformClickMutes, false);
    // The store's change message comes through the message loop, so the project sees the new
    // values only after pumping. It also sends a fresh report, with cd6 now "seek".
    testenv::pumpMessages(50);
    EXPECT_TRUE(p.pageScroll);
    EXPECT_FALSE(p.waveformClickMutes);
    EXPECT_EQ(reported["cd6"], "seek");
}

TEST_F(ProjectSettingsTest, EachProjectReportsToTheReceiversItWasGiven) {
    // Two windows' projects with receivers of their own: neither hears the other's reports.
    int first = 0, second = 0;
    ProjectServices a, b;
    a.userProperties = [&](const juce::StringPairArray&) { ++first; };
    b.userProperties = [&](const juce::StringPairArray&) { ++second; };
    VarnuProject p(a), q(b), none;
    // Constructing a project already reports once, so the counts start at 1 and not at 0.
    ASSERT_EQ(first, 1);
    ASSERT_EQ(second, 1);
    p.refreshSettings();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    // A project without a receiver refreshes too but reports to nobody: the sum stays at 2 + 1 =
    // 3.
    none.refreshSettings();
    EXPECT_EQ(first + second, 3);
}

TEST(ProjectSettings, AutomaticAlgorithmLabels) {
    const std::pair<int, const char*> labels[] = {{2, "automatic_hq"}, {4, "generic_hq"}, {1, "advanced"},
                                                  {3, "advanced"},     {5, "advanced"},   {0, "unknown"},
                                                  {6, "unknown"},      {-1, "unknown"}};
    for (const auto& [algorithm, label] : labels)
        EXPECT_EQ(VarnuProject::settingsUserProperties(true, true, algorithm)["cd5"], label) << algorithm;
    // The first argument decides cd4 and the second cd6: here true gives "yes" and false gives
    // "seek", while the algorithm 2 plays no part in either.
    const auto other = VarnuProject::settingsUserProperties(true, false, 2);
    EXPECT_EQ(other["cd4"], "yes");
    EXPECT_EQ(other["cd6"], "seek");
}

} // namespace

namespace {

TEST(ProductTables, EveryAlgorithmAndPresetIsFoundByEachOfItsNames) {
    // Taken by reference on purpose: the lookups return pointers into the table, and the address
    // of a copy would never match them.
    for (const AlgorithmInfo& info : separationAlgorithms) {
        EXPECT_EQ(findAlgorithm(info.type), &info);
        EXPECT_EQ(findAlgorithmByCommandLineName(info.commandLineName), &info);
        EXPECT_EQ(getDisplayName(info.type), info.displayName);
    }
    // Types without a table entry give a null pointer, so callers have to check the result. The
    // source is one of them but still has a display name.
    for (AlgorithmType outside : {AlgorithmType::source, AlgorithmType::none, toAlgorithmType(1), toAlgorithmType(3)})
        EXPECT_EQ(findAlgorithm(outside), nullptr) << toInt(outside);
    EXPECT_EQ(findAlgorithmByCommandLineName("Advanced"), nullptr);
    EXPECT_EQ(getDisplayName(AlgorithmType::source), "Source");

    const struct {
        int id;
        const char* label;
    } labels[] = {{1, "default"},          {2, "drum_track"}, {3, "backing_track"},
                  {4, "a_cappella_track"}, {0, "unknown"},    {5, "unknown"}};
    for (const auto& l : labels)
        EXPECT_EQ(balancePresetEventLabel(l.id), l.label) << l.id;
    for (const BalancePreset& preset : balancePresets) {
        EXPECT_EQ(findBalancePreset(preset.id), &preset);
        EXPECT_EQ(findBalancePresetByCommandLineName(preset.commandLineName), &preset);
        // A preset's weights are the reciprocals of its display values, relative to the smallest.
        const float smallest = *std::min_element(preset.displayValues.begin(), preset.displayValues.end());
        // For display values of 1, 2 and 4 the weights would have to be 1, 0.5 and 0.25. The
        // largest weight is therefore 1, and a display value must not be 0.
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(preset.weights[i], smallest / preset.displayValues[i]) << preset.text << " " << i;
    }
    EXPECT_EQ(findBalancePreset(5), nullptr);
}

// The function takes the raw number and repairs nothing: 1 and 3, which have no entry in the
// algorithm table, are reported as "advanced" just like 5. Other numbers, such as 0, 6 or -1,
// become "unknown".
TEST(ProductTables, TheAlgorithmUserPropertyKeepsOlderSettingsAsAdvanced) {
    const struct {
        int setting;
        const char* label;
    } cases[] = {{2, "automatic_hq"}, {4, "generic_hq"}, {5, "advanced"}, {1, "advanced"},
                 {3, "advanced"},     {0, "unknown"},    {6, "unknown"},  {-1, "unknown"}};
    for (const auto& c : cases)
        EXPECT_EQ(VarnuProject::settingsUserProperties(true, false, c.setting)["cd5"], c.label) << c.setting;
}

} // namespace
