#include <i18n/Language.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// The program's translatable texts with where each is written, as scripts/extract-texts finds
// them in the source tree.
struct Extraction {
    std::map<juce::String, juce::String> texts; // text -> first place
    juce::String errors;
    int exitCode = -1;
};

Extraction extract(const juce::File& root) {
    Extraction result;
    juce::ChildProcess process;
    const juce::String script = root.getChildFile("scripts/extract-texts").getFullPathName();
    if (!process.start(juce::StringArray{script, root.getFullPathName()},
                       juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    const juce::String output = process.readAllProcessOutput();
    process.waitForProcessToFinish(60000);
    result.exitCode = static_cast<int>(process.getExitCode());
    for (const auto& line : juce::StringArray::fromLines(output)) {
        const juce::var entry = juce::JSON::parse(line);
        if (entry.isObject())
            result.texts.emplace(entry["text"].toString(), entry["where"].toString());
        else if (line.isNotEmpty())
            result.errors << line << "\n";
    }
    return result;
}

// What a caller replaces or relies on in a text: every placeholder, link tag and line break must
// come through a translation as often as it stands in the English text.
std::map<juce::String, int> placeholders(const juce::String& text) {
    static const char* const marks[] = {"zzzzzz", "ZZZZ",    "ZZZ",       "X.Y.Z",      "A.B.C", "XX",
                                        "<LINK>", "</LINK>", "<MESSAGE>", "</MESSAGE>", "\n"};
    std::map<juce::String, int> counts;
    juce::String rest = text;
    for (const char* mark : marks) {
        int count = 0;
        for (int at = rest.indexOf(mark); at >= 0; at = rest.indexOf(mark)) {
            ++count;
            rest = rest.replaceSection(at, static_cast<int>(strlen(mark)), "\x01");
        }
        if (count > 0)
            counts[mark] = count;
    }
    return counts;
}

juce::String describe(const std::map<juce::String, int>& counts) {
    juce::StringArray parts;
    for (const auto& [mark, count] : counts)
        parts.add(mark.replace("\n", "\\n") + " x" + juce::String(count));
    return "{" + parts.joinIntoString(", ") + "}";
}

const juce::File sourceRoot{VARNU_SOURCE_ROOT};

TEST(Coverage, TheScriptFindsTheProgramsTexts) {
    const Extraction found = extract(sourceRoot);
    ASSERT_EQ(found.exitCode, 0) << found.errors;
    // A few from each way of writing them: a direct lookup, a dialog's own text, the command table,
    // the balance presets, a parameter looked up by its callee, a job's progress text.
    for (const char* text : {"File", "Save before closing?", "Create a new project", "Drum Track", "Continue",
                             "Extracting vocals...", "Unable to import file 'ZZZ'"})
        EXPECT_EQ(found.texts.count(text), 1u) << text;
    // Not user-visible or not ours: the stem tool's messages and the snapshot fixtures.
    EXPECT_EQ(found.texts.count("Please visit <LINK>https://tolvane.com/help</LINK><MESSAGE>our page</MESSAGE> today"),
              0u);
}

TEST(Coverage, TheScriptRefusesALookupItCannotTraceToItsTexts) {
    const juce::File root = juce::File::createTempFile("extract-texts");
    root.getChildFile("scripts").createDirectory();
    ASSERT_TRUE(
        sourceRoot.getChildFile("scripts/extract-texts").copyFileTo(root.getChildFile("scripts/extract-texts")));
    root.getChildFile("scripts/extract-texts").setExecutePermission(true);
    root.getChildFile("ui/views").createDirectory();
    root.getChildFile("ui/views/Sample.cpp")
        .replaceWithText(
            "const char* names[] = {\"One\", \"Two\"};\n"
            "void f(juce::Label& l, int i) { l.setText(TRANS(\"Shown\"), {}); l.setText(TRANS(names[i]), {}); }\n"
            "// TRANS(\"A comment\")\n");
    const Extraction found = extract(root);
    root.deleteRecursively();
    EXPECT_EQ(found.exitCode, 1);
    EXPECT_TRUE(found.errors.contains("ui/views/Sample.cpp:2: TRANS(names[i])")) << found.errors;
    EXPECT_EQ(found.texts.count("Shown"), 1u);
    EXPECT_EQ(found.texts.count("A comment"), 0u);
}

TEST(Coverage, EveryTranslationFileHasEveryTextWithItsPlaceholders) {
    const Extraction found = extract(sourceRoot);
    ASSERT_EQ(found.exitCode, 0) << found.errors;
    ASSERT_GT(found.texts.size(), 150u);
    for (const auto& language : i18n::languages()) {
        if (language.fileName == nullptr)
            continue;
        SCOPED_TRACE(language.fileName);
        const juce::LocalisedStrings strings(i18n::translationFile(language.id), false);
        const juce::StringPairArray& mappings = strings.getMappings();
        for (const auto& [text, where] : found.texts) {
            if (!mappings.containsKey(text)) {
                ADD_FAILURE() << "no translation of \"" << text << "\" (" << where << ")";
                continue;
            }
            const juce::String translation = mappings[text];
            EXPECT_EQ(describe(placeholders(translation)), describe(placeholders(text)))
                << "\"" << text << "\" (" << where << ") -> \"" << translation << "\"";
        }
        // An entry the program no longer shows is a text that was renamed or removed.
        for (const auto& english : mappings.getAllKeys())
            EXPECT_EQ(found.texts.count(english), 1u)
                << "entry for a text the program does not show: \"" << english << "\"";
    }
}

} // namespace
