/*
 * Checks the rules for catalog text with tables of strings and expected answers. The pattern tests
 * hand a predicate and its table to expectPattern, with cases placed on both sides of each limit.
 * The version tests then tie the two halves together: text that isVersion refuses must also sort
 * below every valid version in CompareVersions. The last test runs the built-in app list through
 * the same predicates.
 */
#include "catalog/version_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivox {
namespace {

// Holds a std::string, so cases can be built by repetition to an exact length.
struct PatternCase {
    std::string text;
    bool accepted;
};

// Takes a plain function pointer, which any predicate over a string_view fits. EXPECT lets the
// remaining cases run after a failure, and the quotes in the message make empty text and stray
// spaces visible.
void expectPattern(bool (*pattern)(std::string_view), const std::vector<PatternCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(pattern(c.text), c.accepted) << "\"" << c.text << "\"";
    }
}

TEST(Patterns, Version) {
    // Three parts of one to nine digits, with no leading zero unless the part is just "0". The
    // whole text has to match, so a trailing newline or leading space is refused.
    expectPattern(isVersion, {
                                 {"0.0.0", true},
                                 {"1.10.0", true},
                                 {"999999999.0.123456789", true},
                                 {"1000000000.0.0", false},  // ten digits
                                 {"01.0.0", false},
                                 {"1.0", false},
                                 {"1.2.3.4", false},
                                 {"1.2.3\n", false},
                                 {" 1.2.3", false},
                                 {"1..3", false},
                                 {"a.b.c", false},
                                 {"", false},
                             });
}

// The same form with a tighter limit of five digits a part: 99999 passes and 100000 does not.
TEST(Patterns, CorvantisVersion) {
    expectPattern(isCorvantisVersion, {
                                          {"0.0.0", true},
                                          {"99999.99999.99999", true},
                                          {"1.02.3", false},
                                          {"100000.0.0", false},
                                      });
}

TEST(Patterns, VersionPartsTooLongForAnIntegerAreRefusedInEveryPosition) {
    // 18 digits fit a 64-bit integer; 19 may not (the largest is 9223372036854775807); 20 never
    // do. Each is refused by its length, whatever its value, so none may be computed first.
    const std::vector<std::string> parts = {
        "999999999999999999",   "3720368533755160995", "9223372036854775807",
        "9223372036854775808",  "9999999999999999999", "37203685337551609950",
        "99999999999999999999", std::string(60, '9'),
    };
    // The other two parts are always "0", so the long one is the only reason for a refusal. Trying
    // it in each position covers the parsing of all three parts.
    for (const auto& part : parts) {
        for (const auto& text : {part + ".0.0", "0." + part + ".0", "0.0." + part}) {
            EXPECT_FALSE(isVersion(text)) << text;
            EXPECT_FALSE(isCorvantisVersion(text)) << text;
            // Invalid text orders before every valid version.
            EXPECT_LT(CompareVersions(text, "0.0.0"), 0) << text;
            // The same comparison with the operands swapped, against the highest valid version, so
            // a huge invalid number cannot win from either side.
            EXPECT_GT(CompareVersions("999999999.999999999.999999999", text), 0) << text;
        }
    }
    // The bounds themselves.
    EXPECT_TRUE(isVersion("999999999.999999999.999999999"));
    EXPECT_FALSE(isVersion("0.0.1000000000"));
    EXPECT_TRUE(isCorvantisVersion("99999.99999.99999"));
    EXPECT_FALSE(isCorvantisVersion("0.0.100000"));
}

// Exactly 64 hex digits in either letter case; the cases miss by one character in length, by one
// letter outside the hex range and by a newline.
TEST(Patterns, Digest) {
    std::string lower(64, 'a');
    std::string upper(64, 'F');
    expectPattern(isDigest, {
                                {lower, true},
                                {upper, true},
                                {std::string(63, 'a'), false},
                                {std::string(65, 'a'), false},
                                {std::string(63, 'a') + "g", false},
                                {lower + "\n", false},
                            });
}

// An id starts with a lower-case letter, may go on with digits and hyphens, and ends at 32
// characters.
TEST(Patterns, CatalogId) {
    expectPattern(isCatalogId, {
                                   {"a", true},
                                   {"ovidra", true},
                                   {"a-1-b", true},
                                   {std::string(32, 'x'), true},
                                   {std::string(33, 'x'), false},
                                   {"1app", false},
                                   {"App", false},
                                   {"my_app", false},
                                   {"", false},
                               });
}

TEST(Patterns, InstallerAppId) {
    // Braces and capital hex digits are required. The last case moves the first hyphen one place
    // to the right and keeps the total length, so counting characters alone would not catch it.
    expectPattern(isInstallerAppId, {
                                        {"{5E0A7C93-2B4D-4F61-8A3E-91C7D2B60F14}", true},
                                        {"{5e0a7c93-2b4d-4f61-8a3e-91c7d2b60f14}", false},
                                        {"5E0A7C93-2B4D-4F61-8A3E-91C7D2B60F14", false},
                                        {"{5E0A7C93-2B4D-4F61-8A3E-91C7D2B60F1}", false},
                                        {"{5E0A7C932-B4D-4F61-8A3E-91C7D2B60F14}", false},
                                    });
}

TEST(Patterns, ExecutableName) {
    // The limit of 120 applies to the name before ".exe": 120 characters plus the extension pass,
    // and 121 do not.
    std::string name120(120, 'n');
    // 120 code points of a three-byte character: the limit counts characters, not bytes.
    std::string wide120;
    // Gives 360 bytes for 120 characters, so a limit counted in bytes would refuse it.
    for (int i = 0; i < 120; ++i) {
        wide120 += "\xe3\x81\x82";  // あ
    }
    // The extension must be in lower case with something before it, and path separators, a colon
    // and control characters are refused. A hex escape takes in every hex digit after it; here the
    // next character is "p" or ".", which ends it.
    expectPattern(isExecutableName, {
                                        {"Quorvale Ovidra 2.exe", true},
                                        {"くおるべv4 Agent.exe", true},
                                        {"a.b.exe", true},
                                        {name120 + ".exe", true},
                                        {wide120 + ".exe", true},
                                        {name120 + "n.exe", false},
                                        {wide120 + "\xe3\x81\x82.exe", false},
                                        {".exe", false},
                                        {"App.EXE", false},
                                        {"App.exe\n", false},
                                        {"dir\\App.exe", false},
                                        {"dir/App.exe", false},
                                        {"C:App.exe", false},
                                        {"App?.exe", false},
                                        {"App|.exe", false},
                                        {"App\".exe", false},
                                        {std::string("A\x01pp.exe"), false},
                                        {std::string("A\tpp.exe"), false},
                                        // An overlong NUL is an invalid byte pair, not a NUL.
                                        {std::string("A\xc0\x80.exe"), true},
                                    });
}

TEST(CompareVersions, Table) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Parts compare as numbers, so 1.10.0 is above 1.9.9 although "1" sorts before "9" as text.
    // Invalid text is below any valid version, and two invalid texts are equal, as with "abc" and
    // "1.0". That is why 1234567890.0.0, with ten digits in its first part, loses to
    // 123456789.0.0.
    const Case cases[] = {
        {"1.10.0", "1.9.9", 1},
        {"1.2.3", "1.2.3", 0},
        {"0.9.9", "1.0.0", -1},
        {"", "0.0.0", -1},
        {"abc", "1.0", 0},
        {"01.0.0", "1.0.0", -1},
        {"1234567890.0.0", "123456789.0.0", -1},
        {"1.2.3.4", "0.0.1", -1},
        {"2.0.0", "2.0.1", -1},
        {"2.1.0", "2.0.9", 1},
        {"999999999.999999999.999999999", "999999999.999999999.999999998", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the operands has to flip the sign. The results are compared with exactly -1, 0
        // and 1, not just by sign.
        EXPECT_EQ(CompareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(SuiteApps, FreshCopiesInFixedOrder) {
    auto apps = suiteApps();
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].ID, "ovidra");
    EXPECT_EQ(apps[1].ID, "pellin");
    EXPECT_EQ(apps[2].ID, "mirelo");
    for (const App& app : apps) {
        EXPECT_TRUE(isCatalogId(app.ID));
        EXPECT_TRUE(isInstallerAppId(app.AppID)) << app.AppID;
        EXPECT_TRUE(isExecutableName(app.Executable));
        // The built-in entries identify the apps but carry neither a version nor a download
        // address.
        EXPECT_TRUE(app.Latest.empty());
        EXPECT_TRUE(app.InstallerURL.empty());
    }
    // Changes this copy and then asks again; a list shared between callers would show the new
    // name.
    apps[0].Name = "changed";
    EXPECT_EQ(suiteApps()[0].Name, "Lumivox Ovidra");
}

}  // namespace
}  // namespace lumivox
