/*
 * Drives the algorithm panel against a real VarnuProject whose separation job is replaced by one
 * the test controls. Panel wires the login, the project and the view together and keeps a pointer
 * to the job that the project receives. StillJob only holds flags, for states a test sets
 * directly, while ScriptedJob has a real thread and sends its messages from there. Changes reach
 * the view either by a direct call, such as projectChanged or actionListenerCallback, or as
 * asynchronous messages, which arrive only while the test pumps the message queue.
 */
#include "UiTestSupport.h"

#include "../project/ProjectTestSupport.h"

#include "ui/views/AlgorithmComponent.h"

#include <project/LoginProvider.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace testsupport;

constexpr double kRate = 44100.0;
// A tenth of a second at kRate, to keep the songs cheap to build.
constexpr int kShort = 4410;

struct TokenLogin : LoginProvider {
    juce::String getStoredToken() const override { return "token"; }
    juce::String getAccessToken() override { return "token"; }
    void useAccessToken(const juce::String&) override {}
};

// A separation job that runs on its own thread as the service's does: it sends its script of
// progress messages, then waits until it is told to finish or cancelled, and ends with a change
// message. Nothing is separated.
class ScriptedJob : public SeparationJob {
public:
    // The thread uses this object's members, and destroying a joinable std::thread ends the
    // program, so it has to be stopped and joined first.
    ~ScriptedJob() override { cancel(); }

    void start(AlgorithmType t) override {
        // Joins a thread left from an earlier start, because assigning to a joinable std::thread
        // would end the program. It also sets stopRequested, which is why the flag is cleared only
        // afterwards.
        cancel();
        type = t;
        running = true;
        stopRequested = false;
        ++starts;
        // Running and type are set before the thread exists, so the job already reports itself as
        // busy when its first message arrives. The thread reads the script without a lock; it must
        // be filled before start and left alone until the join.
        thread = std::thread([this] {
            for (const auto& line : script)
                sendActionMessage(line);
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate covers a cancel that comes before the wait begins: the flag is already
            // true and the wait returns at once.
            wake.wait(lock, [this] { return stopRequested; });
            lock.unlock();
            // Cleared before the change message, so that a listener reacting to it finds the job
            // stopped.
            running = false;
            sendChangeMessage();
        });
    }
    void cancel() override {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Set under the mutex; otherwise the thread could test the flag, miss the notification
            // and then sleep for ever while join waits for it.
            stopRequested = true;
        }
        wake.notify_all();
        // Only a cancel that really joins a thread is counted. The call in a first start, or a
        // second cancel in a row, leaves the counter alone.
        if (thread.joinable()) {
            thread.join();
            ++cancels;
        }
    }
    bool isRunning() const override { return running; }
    AlgorithmType getAlgorithmType() const override { return type; }
    juce::String getLastMessage() const override { return {}; }

    juce::StringArray script;
    int starts = 0;
    int cancels = 0;

private:
    std::atomic<bool> running{false};
    std::atomic<AlgorithmType> type{AlgorithmType::none};
    std::mutex mutex;
    std::condition_variable wake;
    bool stopRequested = false;
    std::thread thread;
};

// A job that is running or not as the test says, for states that need no thread.
struct StillJob : SeparationJob {
    void start(AlgorithmType t) override {
        type = t;
        running = true;
    }
    void cancel() override { running = false; }
    bool isRunning() const override { return running; }
    bool isCancelling() const override { return cancelling; }
    AlgorithmType getAlgorithmType() const override { return type; }
    juce::String getLastMessage() const override { return {}; }
    bool running = false;
    // Set by the test, since cancel ends this job immediately and so never passes through the
    // cancelling state.
    bool cancelling = false;
    AlgorithmType type = AlgorithmType::none;
};

template <typename Job> class Panel {
public:
    Panel() {
        ProjectServices services;
        services.login = &login;
        // The project's side gets ownership of the job; `job` only borrows it and is valid while
        // that owner keeps it. The lambda captures this, so the services work only while the Panel
        // exists.
        services.makeSeparationJob = [this](VarnuProject&) {
            auto made = std::make_unique<Job>();
            job = made.get();
            return std::unique_ptr<SeparationJob>(std::move(made));
        };
        project = std::make_unique<VarnuProject>(services);
        view = std::make_unique<AlgorithmComponent>(*project);
    }
    // The view refers to the project and has to go first. The login is a member declared before
    // both and outlives them.
    ~Panel() {
        view.reset();
        project.reset();
    }

    // Gives the project a source result and makes it current, the state of a song that is loaded
    // but not yet separated.
    void addSong() {
        addSourceResult(*project, kRate, kShort, constant(0.1f));
        project->selectAlgorithm(AlgorithmType::source);
    }
    // Adds a finished separation without selecting it, so its button shows it as available until a
    // test calls selectAlgorithm.
    void addResult(AlgorithmType type) {
        addSeparatedResult(*project, type, kRate, kShort, constant(0.1f), constant(0.1f), constant(0.1f));
    }
    int state(AlgorithmType type) { return view->getButton(type).getState(); }

    TokenLogin login;
    Job* job = nullptr;
    std::unique_ptr<VarnuProject> project;
    std::unique_ptr<AlgorithmComponent> view;
};

juce::MouseEvent pressOn(juce::Component& c) {
    return uitest::mouseEvent(c, {5.0f, 5.0f});
}

class AlgorithmPanel : public ::testing::Test {
protected:
    void SetUp() override { uitest::installLook(); }
};

// The cancel button uses the same numbers with its own meaning: kSeparating is its normal cross,
// kCurrent the bright one while cancelling, and kAvailable the state it starts with.
constexpr int kNotSeparated = 0, kSeparating = 1, kAvailable = 2, kCurrent = 3;

TEST_F(AlgorithmPanel, ButtonStateForEachResultAndRunningJob) {
    enum class Result { none, available, current };
    enum class Job { idle, thisType, otherType };
    const struct {
        Result result;
        Job job;
        int state;
    } cases[] = {
        {Result::none, Job::idle, kNotSeparated},        {Result::none, Job::thisType, kSeparating},
        {Result::none, Job::otherType, kNotSeparated},   {Result::available, Job::idle, kAvailable},
        {Result::available, Job::thisType, kSeparating}, {Result::available, Job::otherType, kAvailable},
        {Result::current, Job::idle, kCurrent},          {Result::current, Job::thisType, kSeparating},
        {Result::current, Job::otherType, kCurrent},
    };
    for (const auto& c : cases) {
        Panel<StillJob> panel;
        panel.addSong();
        const auto type = AlgorithmType::genericHQ;
        if (c.result != Result::none)
            panel.addResult(type);
        if (c.result == Result::current)
            panel.project->selectAlgorithm(type);
        // The button under test is genericHQ, so advanced serves as the other type.
        if (c.job != Job::idle)
            panel.job->start(c.job == Job::thisType ? type : AlgorithmType::advanced);
        // StillJob announces nothing when it starts, so the view is refreshed by hand.
        panel.view->projectChanged();

        const auto what = ::testing::Message()
                          << "result " << static_cast<int>(c.result) << ", job " << static_cast<int>(c.job);
        EXPECT_EQ(panel.state(type), c.state) << what;
        auto& cancel = panel.view->getCancelButton();
        EXPECT_EQ(cancel.isVisible(), c.job != Job::idle) << what;
        if (c.job != Job::idle)
            EXPECT_EQ(cancel.getState(), kSeparating) << what;
        else
            EXPECT_EQ(cancel.getState(), kAvailable) << what; // never shown yet: its initial state
        EXPECT_EQ(AlgorithmButton::opacityFor(c.state), c.state == kSeparating ? 0.5f : 1.0f);
    }
}

// A job that is still ending after a cancel shows the bright cross on every refresh, not only right
// after the press.
TEST_F(AlgorithmPanel, ACancellingJobKeepsTheCancelButtonInItsCancellingState) {
    Panel<StillJob> panel;
    panel.addSong();
    panel.job->start(AlgorithmType::advanced);
    // Returns to false at the end, to show that the bright state is worked out anew on each
    // refresh and does not stick.
    for (const bool cancelling : {false, true, false}) {
        panel.job->cancelling = cancelling;
        panel.view->projectChanged();
        EXPECT_TRUE(panel.view->getCancelButton().isVisible());
        EXPECT_EQ(panel.view->getCancelButton().getState(), cancelling ? kCurrent : kSeparating);
    }
}

TEST_F(AlgorithmPanel, ProgressTextPercentageAndFill) {
    // A message is a text, a tilde and a percentage. The fill is 370 wide at 100, so 50 gives 185,
    // and it is clamped at both ends while the number shown is not. -1 means no percentage and
    // empties the label. In "a~b~5" the second field counts, and as "b" is no number it reads as
    // 0.
    const struct {
        const char* message;
        const char* status;
        int progress;
        const char* percent;
        float fill;
    } cases[] = {
        {"Downloading vocals~-1", "Downloading vocals", -1, "", 0.0f},
        {"Uploading source file.~0", "Uploading source file.", 0, "0%", 0.0f},
        {"Separating~50", "Separating", 50, "50%", 185.0f},
        {"Separating~100", "Separating", 100, "100%", 370.0f},
        {"Separating~150", "Separating", 150, "150%", 370.0f},
        {"Separating~2147483647", "Separating", 2147483647, "2147483647%", 370.0f},
        {"no percentage", "no percentage", 0, "0%", 0.0f},
        {"a~b~5", "a", 0, "0%", 0.0f},
    };
    Panel<StillJob> panel;
    auto& view = *panel.view;
    EXPECT_EQ(view.getStatusLabel().getText(),
              "Select one of the separation options above to launch your first separation.");
    EXPECT_EQ(view.getPercentLabel().getText(), "0%");
    EXPECT_EQ(view.getPercentLabel().getName(), "percent");
    const juce::Colour white = juce::Colours::white;
    for (const auto& c : cases) {
        view.actionListenerCallback(c.message);
        EXPECT_EQ(view.getStatusLabel().getText(), c.status) << c.message;
        EXPECT_EQ(view.getProgress(), c.progress) << c.message;
        EXPECT_EQ(view.getPercentLabel().getText(), c.percent) << c.message;
        EXPECT_EQ(AlgorithmComponent::progressFillWidth(c.progress), c.fill) << c.message;

        // The track's row: white up to the fill's end, the track's grey after it.
        const auto image = uitest::paint(view);
        // At 50 the fill ends at x = 15 + 185 = 200, so pixel 197 must be white and 203 must not.
        // The inner check is skipped for an empty fill and the outer one for a full track, where
        // the pixel would lie outside the track.
        if (c.fill > 4.0f) {
            EXPECT_EQ(image.getPixelAt(15 + static_cast<int>(c.fill) - 3, 141), white) << c.message;
        }
        if (c.fill < 360.0f) {
            EXPECT_NE(image.getPixelAt(15 + static_cast<int>(c.fill) + 3, 141), white) << c.message;
        }
    }
    // The smallest int, written as a subtraction because 2147483648 does not fit an int literal.
    EXPECT_EQ(AlgorithmComponent::progressFillWidth(-2147483647 - 1), 0.0f);
}

// The job's texts are shown in the interface's language, also those it follows with a detail of its
// own (the song's path, the service's reason), which no translation file can hold whole.
TEST_F(AlgorithmPanel, ProgressTextsAreShownTranslatedWithTheirDetailKept) {
    // The mappings are global and JUCE takes ownership of the object. The last argument keeps the
    // lookup of the keys case-sensitive.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(
        juce::String::fromUTF8("language: French\n"
                               "\"Separating\" = \"S\xc3\xa9paration\"\n"
                               "\"Error uploading file\" = \"Erreur lors de l'envoi du fichier\"\n"
                               "\"Error executing algorithm.\" = \"Erreur lors de l'ex\xc3\xa9\x63ution.\"\n"),
        false));
    const struct {
        const char* message;
        const char* status; // UTF-8
    } cases[] = {
        {"Separating~50", "S\xc3\xa9paration"},
        {"Error uploading file /home/u/My Song.wav~0", "Erreur lors de l'envoi du fichier /home/u/My Song.wav"},
        {"Error executing algorithm. The song is 125.0 minutes long.~0",
         "Erreur lors de l'ex\xc3\xa9\x63ution. The song is 125.0 minutes long."},
        {"Error executing algorithm.~0", "Erreur lors de l'ex\xc3\xa9\x63ution."},
        // Only a fixed start followed by a space is one of these texts.
        {"Error uploading files~0", "Error uploading files"},
        {"Unknown text~0", "Unknown text"},
    };
    Panel<StillJob> panel;
    for (const auto& c : cases) {
        panel.view->actionListenerCallback(c.message);
        EXPECT_EQ(panel.view->getStatusLabel().getText(), juce::String::fromUTF8(c.status)) << c.message;
    }
    // Puts the untranslated texts back for the tests that follow. The checks above are EXPECT and
    // not ASSERT, so a failure among them still gets here.
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}

TEST_F(AlgorithmPanel, PressesOnAnEmptyProjectDoNothing) {
    Panel<StillJob> panel;
    for (auto type : {AlgorithmType::advanced, AlgorithmType::genericHQ, AlgorithmType::automaticHQ}) {
        EXPECT_EQ(panel.state(type), kNotSeparated);
        panel.view->pressAlgorithm(type);
    }
    // The job exists although no song is loaded, so this shows that the presses did not start it.
    EXPECT_FALSE(panel.job->running);
    EXPECT_EQ(panel.project->currentAlgorithm, AlgorithmType::none);
}

TEST_F(AlgorithmPanel, APressStartsOneSeparationAndOthersWaitForIt) {
    Panel<StillJob> panel;
    panel.addSong();
    panel.view->pressAlgorithm(AlgorithmType::advanced);
    ASSERT_TRUE(panel.job->running);
    EXPECT_EQ(panel.job->type, AlgorithmType::advanced);
    // The press starts the job at once, but the buttons are checked only after the pending
    // messages have been delivered.
    testenv::pumpMessages(30);
    EXPECT_EQ(panel.state(AlgorithmType::advanced), kSeparating);
    EXPECT_TRUE(panel.view->getCancelButton().isVisible());

    // While it runs, another algorithm's press starts nothing.
    panel.view->pressAlgorithm(AlgorithmType::genericHQ);
    // Starting a second job would have overwritten the type, so the unchanged value shows that
    // start was not called again.
    EXPECT_EQ(panel.job->type, AlgorithmType::advanced);
    EXPECT_EQ(panel.state(AlgorithmType::genericHQ), kNotSeparated);
}

TEST_F(AlgorithmPanel, AvailableResultIsSwitchedToAndTheCurrentOneStays) {
    Panel<StillJob> panel;
    panel.addSong();
    panel.addResult(AlgorithmType::advanced);
    panel.addResult(AlgorithmType::automaticHQ);
    panel.project->selectAlgorithm(AlgorithmType::advanced);
    panel.view->projectChanged();
    EXPECT_EQ(panel.state(AlgorithmType::automaticHQ), kAvailable);

    // Through the button itself: its press is a change message to the panel.
    panel.view->getButton(AlgorithmType::automaticHQ).mouseDown(pressOn(*panel.view));
    testenv::pumpMessages(30);
    EXPECT_EQ(panel.project->currentAlgorithm, AlgorithmType::automaticHQ);
    EXPECT_EQ(panel.state(AlgorithmType::automaticHQ), kCurrent);
    EXPECT_EQ(panel.state(AlgorithmType::advanced), kAvailable);

    // Cleared first, because the switch above may have marked the project as changed; pressing the
    // current algorithm again must not mark it.
    panel.project->modified = false;
    panel.view->pressAlgorithm(AlgorithmType::automaticHQ);
    EXPECT_FALSE(panel.project->modified);
    EXPECT_FALSE(panel.job->running);
}

TEST_F(AlgorithmPanel, ProgressMessagesOfARunningJobReachThePanelAndCancelStopsIt) {
    Panel<ScriptedJob> panel;
    // Filled before the press, because the job's thread reads it from the moment it starts.
    panel.job->script = {"Uploading source file.~0", "Uploading source file.~50", "Separating vocals~-1"};
    panel.addSong();
    panel.addResult(AlgorithmType::genericHQ);
    panel.view->getButton(AlgorithmType::advanced).mouseDown(pressOn(*panel.view));
    testenv::pumpMessages(100);
    ASSERT_EQ(panel.job->starts, 1);
    ASSERT_TRUE(panel.job->isRunning());
    // The last of the three messages is the one that stays visible, and its -1 leaves the
    // percentage empty.
    EXPECT_EQ(panel.view->getStatusLabel().getText(), "Separating vocals");
    EXPECT_EQ(panel.view->getPercentLabel().getText(), "");
    EXPECT_EQ(panel.view->getProgress(), -1);
    auto& cancel = panel.view->getCancelButton();
    EXPECT_TRUE(cancel.isVisible());
    EXPECT_EQ(cancel.getState(), kSeparating);
    EXPECT_EQ(panel.state(AlgorithmType::advanced), kSeparating);

    cancel.mouseDown(pressOn(cancel));
    // Pumping delivers the change message that the job's thread sent as its last act; the panel
    // needs it to hide the cancel button and refresh the others.
    testenv::pumpMessages(100);
    // One press must join the thread exactly once.
    EXPECT_EQ(panel.job->cancels, 1);
    EXPECT_FALSE(panel.job->isRunning());
    EXPECT_FALSE(cancel.isVisible());
    // The remaining results keep their states; the cancelled one has none.
    EXPECT_EQ(panel.state(AlgorithmType::advanced), kNotSeparated);
    EXPECT_EQ(panel.state(AlgorithmType::genericHQ), kAvailable);
    EXPECT_EQ(panel.state(AlgorithmType::automaticHQ), kNotSeparated);
    // Asking for a separation does not select it, so after the cancel the song itself is still the
    // current choice.
    EXPECT_EQ(panel.project->currentAlgorithm, AlgorithmType::source);
    // The last text stays.
    EXPECT_EQ(panel.view->getStatusLabel().getText(), "Separating vocals");
}

TEST_F(AlgorithmPanel, ButtonsDrawTheirStatesPicture) {
    Panel<StillJob> panel;
    panel.view->setSize(484, 165);
    auto& button = panel.view->getButton(AlgorithmType::advanced);
    const juce::Colour background(0xff1e1e1e);
    // Paints the whole view after setting the state and counts the pixels inside the button that
    // differ from the background, so each call measures one state by itself.
    const auto inkFor = [&](int state) {
        button.setState(state);
        return uitest::inkPixels(uitest::paint(*panel.view), button.getBounds(), background);
    };
    const int full = inkFor(kCurrent);
    // At least half of a 140 by 30 area, which is 2100 pixels, has to be drawn.
    EXPECT_GT(full, 140 * 30 / 2);
    // Separating: the same face at half opacity still covers the button.
    EXPECT_GT(inkFor(kSeparating), full / 2);
    // A state without a picture draws nothing.
    EXPECT_EQ(inkFor(7), 0);
    EXPECT_EQ(inkFor(-1), 0);
}

} // namespace
