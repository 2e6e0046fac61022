/*
 * Checks the plain text logic behind an update, with no network or window: how versions are read
 * and compared, how a feed is judged against the running version, and which file name is proposed
 * for an address. Nearly all of it is tables of cases run through the same assertions, with
 * SCOPED_TRACE naming the case that failed. The feed cases build their XML with feed() and compare
 * it with running version 2.2.1, so a new case must be chosen relative to that number.
 */
#include <updates/Feed.h>
#include <updates/Version.h>

#include <gtest/gtest.h>

namespace {

using updates::FeedCheck;
using updates::Version;

// Shared by both version tables. In the table of equal versions the two fields are simply the left
// and right side.
struct Comparison {
    const char* lower;
    const char* higher;
};

// Each pair is tested in both directions and for equality, so exactly one of less, equal and
// greater may hold. In 2.2.1 and 2.10.0 the second numbers decide, 2 < 10, although as text
// "2.10.0" would sort first. The oversized number must still come out above 2147483646, one below
// the largest signed 32-bit value.
TEST(Version, OrdersByTheFourNumbersInTurn) {
    const Comparison cases[] = {
        {"0.9.5", "0.9.6"},
        {"0.9.6", "0.9.6.1"},
        {"0.9.5", "0.9.6.1"},
        {"1.5.0", "2.0.0"},
        {"1.9.9.9", "2.0"},
        {"2.2.1", "2.10.0"},                    // numbers, not text
        {"1", "1.0.0.1"},                       // missing pieces are 0
        {"-1.0", "0.0"},                        // a sign is read
        {"1.2.3.4", "1.2.3.5.0"},               // a fifth piece is ignored, the fourth counts
        {"1.0.0", "1.0.0b.2"},                  // "0b" reads as 0, the build as 2
        {"2147483646", "99999999999999999999"}, // clamped, not wrapped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
        EXPECT_TRUE(Version::parse(c.lower) < Version::parse(c.higher));
        EXPECT_FALSE(Version::parse(c.higher) < Version::parse(c.lower));
        EXPECT_FALSE(Version::parse(c.lower) == Version::parse(c.higher));
    }
}

// Equality looks at the numbers, not the text: a leading space or zero does not count, "3-beta"
// reads as 3, and pieces without digits, or an empty text, read as 0. The fifth pieces 5 and 9
// differ but are ignored.
TEST(Version, EqualWhenTheNumbersAreEqual) {
    const Comparison cases[] = {
        {"0.9.5", "0.9.5"}, {"1", "1.0.0.0"},        {" 1.02.3", "1.2.3"}, {"1.2.3.4.5", "1.2.3.4.9"},
        {"x.y", "0.0.0.0"}, {"1.2.3-beta", "1.2.3"}, {"", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lower) + " == " + c.higher);
        EXPECT_TRUE(Version::parse(c.lower) == Version::parse(c.higher));
        EXPECT_FALSE(Version::parse(c.lower) < Version::parse(c.higher));
        EXPECT_FALSE(Version::parse(c.higher) < Version::parse(c.lower));
    }
}

// The text stays as it was given and is not filled up to four numbers. The address is optional and
// empty by default.
TEST(Version, KeepsItsTextAndAddress) {
    const Version v = Version::parse("1.0.0");
    EXPECT_EQ(v.text, "1.0.0");
    EXPECT_TRUE(v.url.isEmpty());
    EXPECT_EQ(Version::parse("1.0", "https://x/y").url, "https://x/y");
}

// Wraps the entries in a root element without escaping them, so a case can pass any markup, and
// can swap the root to test its name.
juce::String feed(const juce::String& entries, const juce::String& root = "varnu_stems_update") {
    return "<?xml version=\"1.0\"?><" + root + ">" + entries + "</" + root + ">";
}

// 64 hex digits, the length of a SHA-256, in both cases on purpose: either is accepted.
const juce::String goodSha = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

TEST(Feed, Outcomes) {
    using O = FeedCheck::Outcome;
    const juce::String url = "https://host.example/inst/varnu-stems-3.0.0-linux.sh";
    struct Case {
        const char* name;
        juce::String text;
        O outcome;
    };
    // Element names match in any case, attribute names do not. An entry that cannot be used gives
    // an error, never "up to date". The cut-off case ends inside the url value, after
    // "varnu-stems-3.0.0", so the XML is incomplete. In the non-hex checksum one digit is replaced
    // by "g", which keeps the length at 64 and leaves the digit as the only fault.
    const Case cases[] = {
        {"newer", feed("<linux version=\"2.2.2\" url=\"" + url + "\"/>"), O::update},
        {"newer build", feed("<linux version=\"2.2.1.1\" url=\"" + url + "\"/>"), O::update},
        {"same", feed("<linux version=\"2.2.1\" url=\"" + url + "\"/>"), O::upToDate},
        {"older", feed("<linux version=\"2.1.9\" url=\"" + url + "\"/>"), O::upToDate},
        {"root and entry in other case", feed("<Linux version=\"3.0\" url=\"" + url + "\"/>", "VARNU_Stems_Update"),
         O::update},
        {"first entry counts",
         feed("<linux version=\"1.0\" url=\"" + url + "\"/><linux version=\"9.0\" url=\"" + url + "\"/>"), O::upToDate},
        {"other elements ignored", feed("<notes/><linux version=\"3.0\" url=\"" + url + "\" extra=\"1\"/>"), O::update},
        {"checksum given", feed("<linux version=\"3.0\" url=\"" + url + "\" sha256=\"" + goodSha + "\"/>"), O::update},
        {"not XML", "this is no feed", O::error},
        {"empty", "", O::error},
        {"cut off in the entry",
         feed("<linux version=\"3.0\" url=\"" + url + "\"/>").upToFirstOccurrenceOf("-linux", false, false), O::error},
        {"wrong root", feed("<linux version=\"3.0\" url=\"" + url + "\"/>", "other_update"), O::error},
        {"only other systems",
         feed("<windows version=\"3.0\" url=\"" + url + "\"/><macOs version=\"3.0\" url=\"" + url + "\"/>"), O::error},
        {"no version", feed("<linux url=\"" + url + "\"/>"), O::error},
        {"empty version", feed("<linux version=\"\" url=\"" + url + "\"/>"), O::error},
        {"no url", feed("<linux version=\"3.0\"/>"), O::error},
        {"attribute name case", feed("<linux Version=\"3.0\" URL=\"" + url + "\"/>"), O::error},
        {"http address", feed("<linux version=\"3.0\" url=\"http://host.example/i.sh\"/>"), O::error},
        {"file address", feed("<linux version=\"3.0\" url=\"file:///tmp/i.sh\"/>"), O::error},
        {"no host", feed("<linux version=\"3.0\" url=\"https://\"/>"), O::error},
        {"short checksum", feed("<linux version=\"3.0\" url=\"" + url + "\" sha256=\"abc\"/>"), O::error},
        {"checksum not hex",
         feed("<linux version=\"3.0\" url=\"" + url + "\" sha256=\"" + goodSha.replaceSection(0, 1, "g") + "\"/>"),
         O::error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FeedCheck check = updates::checkFeed(c.text, "2.2.1");
        EXPECT_EQ(check.outcome, c.outcome);
        // The offer is compared only for an update; for the other outcomes this test expects
        // nothing of its contents.
        if (c.outcome == O::update) {
            EXPECT_EQ(check.offered.url, url);
        }
    }
}

TEST(Feed, UpdateCarriesTheOfferAndItsChecksum) {
    const juce::String url = "https://host.example/varnu.sh";
    const FeedCheck plain = updates::checkFeed(feed("<linux version=\"3.0.1\" url=\"" + url + "\"/>"), "2.2.1");
    EXPECT_EQ(plain.offered.text, "3.0.1");
    // A feed without a checksum is still an update; the empty text tells that none was given.
    EXPECT_TRUE(plain.sha256.isEmpty());
    const FeedCheck checked =
        updates::checkFeed(feed("<linux version=\"3.0.1\" url=\"" + url + "\" sha256=\" " + goodSha + "\"/>"), "2.2.1");
    // The attribute was written with a leading space and some capitals, and has to come back
    // trimmed and in lower case.
    EXPECT_EQ(checked.sha256, goodSha.toLowerCase());
}

// The query and fragment go first: in "c.tar.gz?token=1/2#x/y" the last slash would otherwise give
// "y". Leading dots are dropped, and a name with nothing left becomes "varnu-stems-update".
// Percent signs are not decoded but replaced like other unsuitable characters, so "..%2F..%2Fetc"
// turns into "_2F.._2Fetc" and stays a single name.
TEST(Feed, ProposedFileNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/inst/varnu-stems-3.0.0-linux.sh", "varnu-stems-3.0.0-linux.sh"},
        {"https://h/a/b/c.tar.gz?token=1/2#x/y", "c.tar.gz"},
        {"https://h/inst/..", "varnu-stems-update"},
        {"https://h/inst/.bashrc", "bashrc"},
        {"https://h/inst/...profile", "profile"},
        {"https://h/inst/", "varnu-stems-update"},
        {"https://h/inst/..%2F..%2Fetc%2Fpasswd", "_2F.._2Fetc_2Fpasswd"},
        {"https://h/inst/a\\..\\b c.sh", "a_.._b_c.sh"},
        {"https://h/inst/$(rm -rf ~);.sh", "__rm_-rf____.sh"},
        {"https://h/inst/caf\xc3\xa9.sh", "caf_.sh"},
    };
    for (const auto& [url, name] : cases) {
        SCOPED_TRACE(url);
        // Read as UTF-8, the two bytes of the accented letter are one character and give one
        // underscore.
        EXPECT_EQ(updates::proposedFileName(juce::String::fromUTF8(url)), name);
    }
    // Long names are cut to 200 characters.
    EXPECT_EQ(updates::proposedFileName("https://h/" + juce::String::repeatedString("a", 500)).length(), 200);
}

} // namespace
