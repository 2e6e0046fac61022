/*
 * Checks how project files become a project in memory and go back to disk, from single track and
 * result records up to whole files. The record tests hand small XML elements to a track or
 * algorithm and look at the values kept and at the errors gathered in a PersistenceContext, which
 * also carries the file version into loading. The file tests go through VarnuProject or the
 * projectfile functions, with scratch folders under the shared test root. Across them, unusable
 * values fall back to defaults, bad records are reported while the rest still loads, and a file
 * refused as a whole changes nothing in the project.
 */
#include "ProjectTestSupport.h"

#include <project/Algorithm.h>
#include <project/ProjectFile.h>
#include <project/VarnuProject.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A parse failure is recorded against the running test but does not stop it, and the null pointer
// is still returned. Callers dereference the result at once, so the text they pass has to be well
// formed.
std::unique_ptr<juce::XmlElement> xml(const juce::String& text) {
    auto element = juce::parseXML(text);
    EXPECT_NE(element, nullptr) << text;
    return element;
}

// Keeps the order in which the element holds its attributes, so comparing the result with a list
// checks the order of writing as well as the names.
juce::StringArray attributeNames(const juce::XmlElement& element) {
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.add(element.getAttributeName(i));
    return names;
}

// Loads the text as a project file into a fresh project whose folder is a scratch folder.
struct LoadedProject {
    // Clears what an earlier run may have left before writing the file, so that only the given
    // text decides the outcome. The result of loading is stored instead of asserted, because
    // several tests expect it to fail.
    explicit LoadedProject(const juce::String& text, const juce::String& name = "Song") {
        folder = testenv::root().getChildFile("loaded").getChildFile(name);
        folder.deleteRecursively();
        folder.createDirectory();
        file = folder.getChildFile(name + ".varnu");
        file.replaceWithText(text);
        ok = project.load(file, context);
    }
    // The destructor's body runs before the members are destroyed, so the folder is removed while
    // the project is still alive.
    ~LoadedProject() { folder.deleteRecursively(); }

    juce::File folder, file;
    VarnuProject project;
    PersistenceContext context;
    // What load returned. False does not mean that nothing was loaded: it is also false when bad
    // records were reported and the others were kept.
    bool ok = false;
};

// Numbers that stand for no known kind or type, negative ones included, must still give a name,
// since such numbers can come straight from a file.
TEST(ProjectRecords, NamesOfKindsAndTypes) {
    const std::pair<int, const char*> files[] = {{0, "vocals.wav"}, {1, "drums.wav"},  {2, "music.wav"},
                                                 {3, "ERROR.wav"},  {4, "source.wav"}, {-1, "ERROR.wav"}};
    for (const auto& [kind, name] : files)
        EXPECT_EQ(getDefaultFileName(toTrackKind(kind)), name) << kind;
    // 1 and 3 have no display name of their own but are still accepted as result types when a file
    // is loaded, unlike 6 and -7.
    const std::pair<int, const char*> types[] = {{0, "Source"},  {1, "UNKNOWN"},    {2, "Automatic HQ"},
                                                 {3, "UNKNOWN"}, {4, "Generic HQ"}, {5, "Advanced"},
                                                 {6, "UNKNOWN"}, {-7, "UNKNOWN"}};
    for (const auto& [type, name] : types)
        EXPECT_EQ(getDisplayName(toAlgorithmType(type)), name) << type;
}

// A new result already owns its full set of tracks, so it can be saved without being loaded or
// filled first: three for a separated result, one for the source.
TEST(ProjectRecords, FreshResultsSaveTheirTracksInOrder) {
    PersistenceContext context;
    const auto separated = Algorithm(AlgorithmType::automaticHQ).createXml(context);
    EXPECT_EQ(attributeNames(*separated), juce::StringArray({"type", "name", "mix_url", "feedback_id"}));
    EXPECT_EQ(separated->getStringAttribute("name"), "Automatic HQ");
    ASSERT_EQ(separated->getNumChildElements(), 3);
    const char* names[] = {"vocals.wav", "drums.wav", "music.wav"};
    for (int i = 0; i < 3; ++i) {
        const auto* track = separated->getChildElement(i);
        EXPECT_EQ(track->getTagName(), "track");
        // The default of -1 matters for the first track: with the usual default of 0, a missing
        // type attribute would pass as vocals.
        EXPECT_EQ(track->getIntAttribute("type", -1), i);
        EXPECT_EQ(track->getStringAttribute("file_name"), names[i]);
    }
    EXPECT_EQ(attributeNames(*separated->getChildElement(0)),
              juce::StringArray({"type", "file_name", "gain", "pan", "muted", "balance", "quality", "file_url"}));

    const auto source = Algorithm(AlgorithmType::source).createXml(context);
    ASSERT_EQ(source->getNumChildElements(), 1);
    // The only track sits at index 0 but is written with type 4, so position and type number agree
    // for separated results but not for the source.
    EXPECT_EQ(source->getChildElement(0)->getIntAttribute("type"), 4);
    EXPECT_EQ(source->getChildElement(0)->getStringAttribute("file_name"), "source.wav");
}

// The same element is loaded under both numberings. Type 0 with gain 0.1 lands on the drums in
// version 0 and on the vocals in version 1; type 2 with gain 0.3 lands on the vocals and on the
// music.
TEST(ProjectRecords, Version0NumberedTracksDrumsMusicVocals) {
    const auto element = xml(R"(<algorithm type="2"><track type="0" gain="0.1"/><track type="1" gain="0.2"/>
                                 <track type="2" gain="0.3"/></algorithm>)");
    const struct {
        int version;
        float vocals, drums, music;
    } cases[] = {{0, 0.3f, 0.1f, 0.2f}, {1, 0.1f, 0.2f, 0.3f}};
    for (const auto& c : cases) {
        Algorithm algorithm(AlgorithmType::automaticHQ);
        PersistenceContext context;
        // The version reaches the tracks only through the context, so it must be set before
        // loadFromXml runs.
        context.fileVersion = c.version;
        algorithm.loadFromXml(*element, context);
        EXPECT_TRUE(context.errors.isEmpty());
        EXPECT_FLOAT_EQ(algorithm.getTrack(TrackKind::vocals)->gain, c.vocals) << c.version;
        EXPECT_FLOAT_EQ(algorithm.getTrack(TrackKind::drums)->gain, c.drums) << c.version;
        EXPECT_FLOAT_EQ(algorithm.getTrack(TrackKind::music)->gain, c.music) << c.version;
    }
}

// Gain is held to 0..2 and pan to 0..1, while balance has no limits beyond those of a float. A
// number outside the limits moves to the nearest one, so gain 3.5 becomes 2, but one that is not
// finite gives the default: gain "inf" becomes 1, not 2. Quality is not limited to the nearest
// value; anything but 1 and 2 becomes 0.
TEST(ProjectRecords, TrackValuesAreLimitedAndUnreadableNumbersReadAsDefaults) {
    const struct {
        const char* attributes;
        float gain, pan, balance;
        int quality;
    } cases[] = {
        {"", 1.0f, 0.5f, 0.0f, 0},
        {R"(gain="3.5" pan="-1" balance="12.5" quality="7")", 2.0f, 0.0f, 12.5f, 0},
        {R"(gain="-0.5" pan="1.5" balance="-3" quality="2")", 0.0f, 1.0f, -3.0f, 2},
        {R"(gain="0.25" pan="0.75" quality="1")", 0.25f, 0.75f, 0.0f, 1},
        {R"(gain="nan" pan="NaN" balance="inf" quality="-1")", 1.0f, 0.5f, 0.0f, 0},
        {R"(gain="inf" pan="-inf" balance="-inf")", 1.0f, 0.5f, 0.0f, 0},
        {R"(gain="1e999" pan="-1e999" balance="1e999")", 1.0f, 0.5f, 0.0f, 0},
        // Finite but huge: limited where there are limits; beyond the float range is unusable.
        {R"(gain="1e300" pan="1e300" balance="1e300" quality="99999999999999999999")", 2.0f, 1.0f, 0.0f, 0},
        {R"(balance="3e38")", 1.0f, 0.5f, 3e38f, 0},
    };
    // No error is expected in any row: a bad number is replaced silently, unlike a bad file name
    // or type.
    for (const auto& c : cases) {
        TrackModel track(TrackKind::drums);
        PersistenceContext context;
        track.loadFromXml(*xml(juce::String("<track type=\"1\" ") + c.attributes + "/>"), context);
        EXPECT_TRUE(context.errors.isEmpty()) << c.attributes;
        EXPECT_FLOAT_EQ(track.gain, c.gain) << c.attributes;
        EXPECT_FLOAT_EQ(track.pan, c.pan) << c.attributes;
        EXPECT_FLOAT_EQ(track.balance, c.balance) << c.attributes;
        EXPECT_EQ(track.quality, c.quality) << c.attributes;
        // A quality outside 1 and 2 is also written as 0.
        track.quality = 7;
        // Loading would already have turned 7 into 0, so the value is set on the track itself to
        // reach the check made when writing.
        EXPECT_EQ(track.createXml(context)->getIntAttribute("quality"), 0);
    }
}

// Type 4 is the expected one. Type 0 is reported, yet its gain of 0.5 is still taken over because
// it matches the index of the only track. Other numbers are reported and leave the gain at 1, and
// a missing type reads as -1.
TEST(ProjectRecords, SourceResultReportsUnexpectedTrackTypesAndStillReadsIndexZero) {
    const struct {
        const char* track;
        const char* error;
        float gain;
    } cases[] = {
        {R"(<track type="4" gain="0.5"/>)", nullptr, 0.5f},
        {R"(<track type="0" gain="0.5"/>)", "Unexpected track type0", 0.5f},
        {R"(<track type="2" gain="0.5"/>)", "Unexpected track type2", 1.0f},
        {R"(<track type="-3" gain="0.5"/>)", "Unexpected track type-3", 1.0f},
        {R"(<track gain="0.5"/>)", "Unexpected track type-1", 1.0f},
    };
    for (const auto& c : cases) {
        Algorithm algorithm(AlgorithmType::source);
        PersistenceContext context;
        algorithm.loadFromXml(*xml(juce::String("<algorithm type=\"0\">") + c.track + "</algorithm>"), context);
        // Comparing whole lists also catches an additional error, and for a row without a message
        // any error at all.
        const juce::StringArray expected = c.error != nullptr ? juce::StringArray(c.error) : juce::StringArray();
        EXPECT_EQ(context.errors, expected) << c.track;
        EXPECT_FLOAT_EQ(algorithm.tracks[0]->gain, c.gain) << c.track;
    }
}

// A refused name leaves the track with the default name of its kind, so a later lookup still
// points inside the project folder. Both slash directions count as separators, whatever the
// platform uses.
TEST(ProjectRecords, TrackFileNamesThatWouldLeaveTheFolderAreErrors) {
    for (const char* name : {"../../outside.wav", "..", ".", "", "/etc/passwd", "~", "~/x.wav", "~root/x.wav",
                             "a/b.wav", "sub\\b.wav", "Resources/../../x.wav"}) {
        TrackModel track(TrackKind::music);
        PersistenceContext context;
        // The attribute is set directly instead of being parsed from text, so the name arrives
        // exactly as listed and no escaping is involved.
        auto element = std::make_unique<juce::XmlElement>("track");
        element->setAttribute("file_name", name);
        track.loadFromXml(*element, context);
        EXPECT_EQ(track.fileName, "music.wav") << name;
        ASSERT_EQ(context.errors.size(), 1) << name;
        EXPECT_TRUE(context.errors[0].startsWith("Invalid track file name: ")) << name;
    }
    // Dots and tildes are refused only where they change the meaning of a path. Inside an ordinary
    // name, or as leading dots of a longer one, they are kept.
    for (const char* name : {"my song.wav", "...wav", "vocals (1).wav", "tilde~inside.wav"}) {
        TrackModel track(TrackKind::music);
        PersistenceContext context;
        auto element = std::make_unique<juce::XmlElement>("track");
        element->setAttribute("file_name", name);
        track.loadFromXml(*element, context);
        EXPECT_EQ(track.fileName, name);
        EXPECT_TRUE(context.errors.isEmpty()) << name;
    }
}

// One bad element must not cost the others: load returns false, but the results of type 1 and 3
// are there afterwards.
TEST(ProjectFile, AlgorithmElementsWithUnknownTypesAreReportedAndSkipped) {
    // The 6 on the root element causes no error; only the algorithm element with that type does. A
    // missing type is reported as -1, and 99999999999 as 2147483647, the largest int, because the
    // number is limited while it is read.
    LoadedProject loaded(R"(<varnu_stems file_version="1" algorithm="6">
        <algorithm type="6"/><algorithm name="no type"/><algorithm type="99999999999"/>
        <algorithm type="1"/><algorithm type="3" name="Kept"/></varnu_stems>)");
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.context.errors, juce::StringArray({"Unknown algorithm type: 6", "Unknown algorithm type: -1",
                                                        "Unknown algorithm type: 2147483647"}));
    auto& p = loaded.project;
    ASSERT_NE(p.getAlgorithm(toAlgorithmType(1)), nullptr);
    // Without a name attribute the result keeps the display name of its type; type 3 has the same
    // default, but the file's "Kept" replaces it.
    EXPECT_EQ(p.getAlgorithm(toAlgorithmType(1))->name, "UNKNOWN");
    EXPECT_EQ(p.getAlgorithm(toAlgorithmType(1))->getNumTracks(), 3);
    EXPECT_EQ(p.getAlgorithm(toAlgorithmType(3))->name, "Kept");
    // Loading does not make up a source result when the file has none, so callers have to expect
    // null here.
    EXPECT_EQ(p.getAlgorithm(AlgorithmType::source), nullptr);
}

TEST(ProjectFile, WrittenFileHasTheDeclarationCrLfAndAttributeOrder) {
    const juce::File folder = testenv::root().getChildFile("written").getChildFile("Song");
    folder.createDirectory();
    {
        // The project lives only in this block, so everything checked below comes from the file
        // and not from the object in memory.
        VarnuProject project;
        project.setProjectFolder(folder);
        project.setAlgorithm(AlgorithmType::source, std::make_unique<Algorithm>(AlgorithmType::source));
        auto result = std::make_unique<Algorithm>(AlgorithmType::advanced);
        // Holds the characters that XML has to escape in an attribute; the comparison after
        // parsing shows that they survive the round trip.
        result->mixUrl = "https://example/mix?a=1&b=<2>";
        // 0.3f is really about 0.30000001, so printing it with a double's precision would give a
        // long number. The text is expected to hold just 0.3.
        result->tracks[0]->pan = 0.3f;
        project.setAlgorithm(AlgorithmType::advanced, std::move(result));
        ASSERT_TRUE(project.save());
        // A successful save also clears the mark for unsaved changes.
        EXPECT_FALSE(project.modified);
    }
    const juce::File file = folder.getChildFile("Song.varnu");
    ASSERT_TRUE(file.existsAsFile());
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    const std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // test for a prefix.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u) << text.substr(0, 60);
    // Visits every line feed in the file. The test on i comes first because a line feed at byte 0
    // would have no byte before it.
    for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
    // Tags are wrapped at 60 columns.
    EXPECT_NE(text.find("\r\n        "), std::string::npos);
    // Numbers read back to the same float.
    EXPECT_NE(text.find("pan=\"0.3\""), std::string::npos);

    auto root = juce::parseXML(file);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getTagName(), "varnu_stems");
    EXPECT_EQ(attributeNames(*root), juce::StringArray({"file_version", "gain", "location", "algorithm", "soloed"}));
    EXPECT_EQ(root->getIntAttribute("file_version"), 1);
    // No result was selected in this project, which is written as 6.
    EXPECT_EQ(root->getIntAttribute("algorithm"), 6);
    // The default of -1 tells a written 0 from an attribute that is missing.
    EXPECT_EQ(root->getDoubleAttribute("location", -1.0), 0.0);
    ASSERT_EQ(root->getNumChildElements(), 2);
    // The children follow the order of the type numbers here: source 0 first, then advanced 5.
    EXPECT_EQ(root->getChildElement(0)->getIntAttribute("type"), 0);
    EXPECT_EQ(root->getChildElement(1)->getIntAttribute("type"), 5);
    EXPECT_EQ(root->getChildElement(1)->getStringAttribute("mix_url"), "https://example/mix?a=1&b=<2>");
    folder.deleteRecursively();
}

TEST(ProjectFile, AByteOrderMarkBeforeTheTextIsAccepted) {
    // Legal in UTF-8 XML and written by some editors; it used to be taken for a processing
    // instruction, or the file for one that is not XML.
    const juce::File folder = testenv::root().getChildFile("bom");
    folder.createDirectory();
    const std::string mark = "\xEF\xBB\xBF";
    const std::string body = "<varnu_stems file_version=\"1\" gain=\"0.5\" location=\"2\" algorithm=\"6\" "
                             "soloed=\"0\"><algorithm type=\"0\"/></varnu_stems>";
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    // The mark is tried with and without a declaration after it; the text without a mark shows
    // that ordinary files still read.
    for (const std::string& text : {mark + declaration + body, mark + body, declaration + body}) {
        const juce::File file = folder.getChildFile("Song.varnu");
        // Written as raw bytes, so the file holds the mark exactly where the test puts it and
        // nothing is added or converted.
        ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
        juce::String error;
        const auto root = projectfile::read(file, error);
        ASSERT_NE(root, nullptr) << error << " for " << text.substr(0, 12);
        EXPECT_TRUE(root->hasTagName("varnu_stems"));
        // Reading an attribute shows that the content arrived too, and not merely a root element
        // with the right name.
        EXPECT_EQ(root->getDoubleAttribute("location"), 2.0);
    }
    folder.deleteRecursively();
}

TEST(ProjectFile, ParserGuardsRefuseWhatTheXmlParserHandlesBadly) {
    // 200,000 levels would exhaust the stack of a parser that calls itself for each level, so the
    // depth must be found without such recursion.
    const juce::String deep =
        juce::String::repeatedString("<a>", 200000) + juce::String::repeatedString("</a>", 200000);
    // The entity expands to two references to itself, so expanding it would never end. It is the
    // declaration that is refused, before any expansion matters.
    const juce::String entities =
        "<?xml version=\"1.0\"?><!DOCTYPE varnu_stems [<!ENTITY a \"&a;&a;\">]><varnu_stems gain=\"&a;\"/>";
    const juce::String external = "<!DOCTYPE varnu_stems SYSTEM \"/etc/passwd\"><varnu_stems gain=\"&x;\"/>";
    // The nesting limit is also tried with a modest 71 levels, the root and 70 children. Rows
    // without a message only require that some error is given.
    const struct {
        juce::String text;
        const char* error; // null: any parser message
    } refused[] = {
        {deep, "The project file is nested too deeply."},
        {"<varnu_stems>" + juce::String::repeatedString("<x>", 70) + "</varnu_stems>",
         "The project file is nested too deeply."},
        {entities, "The project file contains a document type declaration, which project files never use."},
        {external, "The project file contains a document type declaration, which project files never use."},
        {"", nullptr},
        {"just some text", nullptr},
        {"<varnu_stems gain=\"2\"><algorithm type=\"0\"><track type=\"4\" file_na", nullptr},
        {"<varnu_stems><algorithm type=\"0\">", nullptr},
        {juce::String::fromUTF8("\xff\xfe\x00\x01garbage", 9), nullptr},
        {"<other_root file_version=\"1\"/>", "The file is not a VARNU STEMS project file."},
        // A processing instruction followed by text made the parser loop for ever.
        {"<varnu_stems><algorithm type=\"0\"><?pi?>text</algorithm></varnu_stems>",
         "The project file contains a processing instruction, which project files never use."},
        {"<?xml version=\"1.0\"?><?xml version=\"1.0\"?><varnu_stems/>",
         "The project file contains a processing instruction, which project files never use."},
        // A hexadecimal reference cut short at the text's end made the parser read past it (found
        // by the fuzzer); one that is malformed elsewhere is refused alike.
        {"<varnu_stems gain=\"1\"><a c=\"&#x", "The project file is not valid XML."},
        {"<varnu_stems gain=\"&#x\"/>", "The project file is not valid XML."},
        {"<varnu_stems gain=\"&#x31\"/>", "The project file is not valid XML."},
        {"<varnu_stems gain=\"&#x;\"/>", "The project file is not valid XML."},
        {"<varnu_stems gain=\"&#x123456789;\"/>", "The project file is not valid XML."},
        {"<varnu_stems gain=\"&#xZ1;\"/>", "The project file is not valid XML."},
    };
    for (const auto& c : refused) {
        // A new string for each text, so a message left by the row before cannot hide that this
        // one gave none.
        juce::String error;
        EXPECT_EQ(projectfile::parse(c.text, error), nullptr) << c.text.substring(0, 80);
        EXPECT_TRUE(error.isNotEmpty()) << c.text.substring(0, 80);
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
        }
    }
    // Counted before the parser sees them: its work grows with the square of an element's
    // attribute count (8 MiB of distinct names took minutes), and every element costs memory.
    juce::String manyAttributes = "<varnu_stems";
    // Distinct names keep the text well formed, since XML forbids repeating an attribute in one
    // element; only the count is wrong.
    for (int i = 0; i < 5000; ++i)
        manyAttributes << " a" << i << "=\"\"";
    manyAttributes << "/>";
    const juce::String manyElements =
        "<varnu_stems>" + juce::String::repeatedString("<algorithm type=\"9\"/>", 5000) + "</varnu_stems>";
    for (const auto& text : {manyAttributes, manyElements}) {
        juce::String error;
        EXPECT_EQ(projectfile::parse(text, error), nullptr) << text.substring(0, 80);
        // Too many attributes or elements give the same message as malformed text, so the message
        // alone does not tell the two apart.
        EXPECT_EQ(error, "The project file is not valid XML.");
    }
    // Up to the bounds, and with "=" or ">" inside quoted values, a file is read.
    juce::String withinBounds = "<varnu_stems";
    // A count that ignored quotes would take the "=" in x=y for another attribute and the ">" for
    // the end of the tag, and would refuse this file at the limit.
    for (int i = 0; i < projectfile::maximumAttributes; ++i)
        withinBounds << " a" << i << "=\"x=y>z\"";
    // The root counts as an element as well, so one child fewer than the maximum reaches the bound
    // exactly.
    withinBounds << ">" << juce::String::repeatedString("<x/>", projectfile::maximumElements - 1) << "</varnu_stems>";
    {
        juce::String error;
        EXPECT_NE(projectfile::parse(withinBounds, error), nullptr) << error;
    }

    // Nesting that stays within reason, comments and quoted angle brackets are fine.
    juce::String error;
    // The tags in the comment and in the quoted name are never closed. If they were counted, the
    // depth would be wrong; the real one is 4, from the root through x and y to z.
    EXPECT_NE(projectfile::parse("<varnu_stems><!-- <a><a><a> --><algorithm name=\"<b><b>\"><track/></algorithm>"
                                 "<x><y><z/></y></x></varnu_stems>",
                                 error),
              nullptr)
        << error;
    // a is level 1, b and c are level 2 and d is level 3. The self-closing b must not leave the
    // count raised for c.
    EXPECT_EQ(projectfile::nestingDepth("<a><b/><c><d></d></c></a>", 64), 3);
    // Whole hexadecimal references, as the writer makes them, still read.
    const auto referenced = projectfile::parse("<varnu_stems name=\"&#x41;&#X62;&#65;\"/>", error);
    ASSERT_NE(referenced, nullptr) << error;
    EXPECT_EQ(referenced->getStringAttribute("name"), "AbA");
}

TEST(ProjectFile, HostileFilesLoadWithErrorsAndNeverReachOutsideTheFolder) {
    // A readable WAV file just outside the project folder that a traversal would reach.
    const juce::File outside = testenv::root().getChildFile("loaded/outside.wav");
    // The track name is looked up below Resources in the folder loaded/Song: the first ".." would
    // lead to Song and the second to loaded, right to this file. It has to be a playable file, or
    // a failed load would prove nothing.
    testsupport::writeWav(outside, 44100.0, 4410, testsupport::constant(0.5f));
    const juce::String text = R"(<?xml version="1.0" encoding="UTF-8"?>
<varnu_stems file_version="1" gain="nan" location="1e308" algorithm="0" soloed="yes">
  <unknown_element with="attributes"><nested/></unknown_element>
  <algorithm type="0" name="Source"><surprise/>
    <track type="4" file_name="../../outside.wav" gain="inf" pan="1e999" balance="-nan" quality="1000000000000"/>
  </algorithm>
  <algorithm type="2">
    <track type="0" file_name="/etc/passwd"/><track type="1" file_name="~/.bashrc"/>
    <track type="2" file_name=".."/><track type="99" file_name="ignored.wav"/>
  </algorithm>
</varnu_stems>)";
    LoadedProject loaded(text);
    auto& p = loaded.project;
    EXPECT_FALSE(loaded.ok);
    // One error for each of the four bad names. The track of type 99, the unknown elements and the
    // unusable numbers add none.
    EXPECT_EQ(loaded.context.errors.size(), 4) << loaded.context.errors.joinIntoString("\n");
    for (const auto& error : loaded.context.errors)
        EXPECT_TRUE(error.startsWith("Invalid track file name: ")) << error;
    EXPECT_EQ(p.getProjectFolder(), loaded.folder);
    EXPECT_FLOAT_EQ(p.masterGain, 1.0f);
    // The text "yes" counts as true, not only a number.
    EXPECT_TRUE(p.sourceSoloed);
    // Asks for every kind in both results. A result has no file for a kind it does not hold, and
    // the empty answer is skipped.
    for (AlgorithmType type : {AlgorithmType::source, AlgorithmType::automaticHQ})
        for (TrackKind kind : {TrackKind::vocals, TrackKind::drums, TrackKind::music, TrackKind::source}) {
            const juce::File file = p.getTrackFile(type, kind);
            if (file != juce::File()) {
                EXPECT_TRUE(file.isAChildOf(loaded.folder)) << file.getFullPathName();
            }
        }
    // The refused name was replaced by the default one, so the path is valid even though no such
    // file exists.
    EXPECT_EQ(p.getSourceFile(), loaded.folder.getChildFile("Resources/source.wav"));
    // The source file does not exist inside the folder, so nothing was loaded from outside it.
    EXPECT_EQ(p.currentAlgorithm, AlgorithmType::none);
    // The file asks for algorithm 0, the source, but a result whose audio is missing is not made
    // current and puts nothing in the mixer.
    EXPECT_EQ(p.getMixer().getActiveTrackCount(), 0);
    EXPECT_FALSE(p.getMixer().getTrack(0).isLoaded());
    const auto* source = p.getAlgorithm(AlgorithmType::source)->tracks[0].get();
    EXPECT_FLOAT_EQ(source->gain, 1.0f);
    EXPECT_FLOAT_EQ(source->pan, 0.5f);
    EXPECT_FLOAT_EQ(source->balance, 0.0f);
    EXPECT_EQ(source->quality, 0);
    // This file lies beside the loaded project's folder, not in it, so the destructor of
    // LoadedProject would leave it behind.
    outside.deleteFile();
}

TEST(ProjectFile, RefusedFilesLeaveTheProjectAsItWas) {
    const juce::File folder = testenv::root().getChildFile("refused");
    folder.createDirectory();
    const juce::File big = folder.getChildFile("big.varnu");
    {
        // The block closes the stream, so the whole file is on disk before it is loaded.
        juce::FileOutputStream out(big);
        // 1 MiB of spaces, written nine times below. The result is well-formed XML, so its size is
        // the only ground for refusing it.
        const juce::String filler = juce::String::repeatedString(" ", 1 << 20);
        out << "<varnu_stems>";
        for (int i = 0; i < 9; ++i)
            out << filler;
        out << "</varnu_stems>";
    }
    // Malformed UTF-8 made the XML parser loop for ever; a NUL would cut the text short.
    const juce::File malformed = folder.getChildFile("malformed.varnu");
    // The byte C2 starts a two-byte character and needs a continuation byte after it; here another
    // C2 or a plain letter follows. The size is taken less one to leave out the terminator.
    const char malformedText[] = "<varnu_stems><al\xc2\xc2\xc2\xc2gorithm type=\"0\"/></varnu_stems>";
    malformed.replaceWithData(malformedText, sizeof(malformedText) - 1);
    const juce::File withNul = folder.getChildFile("nul.varnu");
    const char nulText[] = "<varnu_stems gain=\"2\"/>\0<x/>";
    // sizeof counts past the NUL inside the text, where a string length would stop and leave a
    // perfectly valid file.
    withNul.replaceWithData(nulText, sizeof(nulText) - 1);
    const juce::File missing = folder.getChildFile("missing.varnu");
    const juce::File broken = folder.getChildFile("broken.varnu");
    broken.replaceWithText("<varnu_stems file_version=\"1\"><algorithm type=\"0\"");
    // Opening a FIFO for reading waits for a writer: refused instead.
    const juce::File pipe = folder.getChildFile("pipe.varnu");
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);

    VarnuProject project;
    const juce::File original = project.getProjectFolder();
    // Serves as a marker: a load that cleared the project before checking the file would lose this
    // result.
    project.setAlgorithm(AlgorithmType::genericHQ, std::make_unique<Algorithm>(AlgorithmType::genericHQ));
    // One project goes through all the files, so what it held at the start must survive each
    // refusal in turn.
    for (const auto& [file, error] :
         {std::pair{big, "The project file is too large."}, std::pair{missing, "The project file does not exist."},
          std::pair{malformed, "The project file is not UTF-8 text."},
          std::pair{withNul, "The project file is not UTF-8 text."}, std::pair{broken, ""},
          std::pair{pipe, "The project file could not be read."}}) {
        PersistenceContext context;
        EXPECT_FALSE(project.load(file, context)) << file.getFileName();
        // A refused file gives exactly one error, and the assertion also guards the access to the
        // first entry below.
        ASSERT_EQ(context.errors.size(), 1);
        if (juce::String(error).isNotEmpty()) {
            EXPECT_EQ(context.errors[0], error);
        }
        EXPECT_EQ(project.getProjectFolder(), original);
        EXPECT_NE(project.getAlgorithm(AlgorithmType::genericHQ), nullptr);
    }
    folder.deleteRecursively();
}

} // namespace
