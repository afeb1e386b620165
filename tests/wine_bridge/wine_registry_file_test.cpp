/*
 * Checks the reading of Wine's registry text on an in-memory sample, with no Wine running.
 * readWineRegistryKey picks one key's section out of the text, and registryString then looks up a
 * value in the result. An absent key gives no result at all, while an absent value gives an empty
 * string.
 */
#include "platform/linux/wine/wine_registry_file.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivox {
namespace {

// As Wine writes user.reg: escaped names, a timestamp after each key, comments, values of
// other types, and characters outside ASCII as UTF-16 code units.
constexpr std::string_view kUserReg = R"(WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{AAA}_is1] 1797334601
#time=1dd8c888d9df144
"DisplayVersion"="1.2.3"
"InstallLocation"="C:\\Program Files\\Lumivox \"Ovidra\"\\"
"NoModify"=dword:00000001
"UninstallString"=str(2):"\"C:\\Program Files\\Ovidra\\unins000.exe\""
"Publisher"="\x30e9\x30a4\x30c8 \xd83d\xde00"
"Tabbed"="a\tb"
@="default"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{AAA}_is1\\Sub] 1797334601
"DisplayVersion"="9.9.9"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{BBB}_is1] 1797334601
"DisplayVersion"="4.5.6"

[Software\\\x30e9\x30a4\x30c8] 1797334601
"Name"="katakana"

[Software\\Odd \[1\]] 1797334601
"Name"="brackets"
)";

// The key is asked for in different letter case than the sample has it, so a match must ignore
// case. The sample is a raw string, so its escapes reach the parser undecoded: the pair
// \xd83d\xde00 must join into the single character U+1F600, and \t must turn into a real tab.
// InstallLocation ends in an escaped backslash right before its closing quote, which must not be
// taken for an escaped quote.
TEST(WineRegistryFile, ReadsTheStringValuesOfOneKey) {
    auto values = readWineRegistryKey(
        kUserReg, "software\\MICROSOFT\\Windows\\CurrentVersion\\Uninstall\\{aaa}_IS1");
    ASSERT_TRUE(values.has_value());
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"DisplayVersion", "1.2.3"},
        {"displayversion", "1.2.3"},
        {"InstallLocation", "C:\\Program Files\\Lumivox \"Ovidra\"\\"},
        {"UninstallString", "\"C:\\Program Files\\Ovidra\\unins000.exe\""},
        {"Publisher", "ライト 😀"},
        {"Tabbed", "a\tb"},
        {"NoModify", ""},  // not a string
        {"Missing", ""},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(registryString(*values, each.name), each.expected) << each.name;
    }
}

TEST(WineRegistryFile, KeysEndWhereTheNextBegins) {
    auto other = readWineRegistryKey(
        kUserReg, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{BBB}_is1");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(registryString(*other, "DisplayVersion"), "4.5.6");
    // Only the {AAA} key has this value, so an empty answer shows nothing leaked in from an
    // earlier section.
    EXPECT_EQ(registryString(*other, "InstallLocation"), "");

    auto sub = readWineRegistryKey(
        kUserReg, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{AAA}_is1\\Sub");
    ASSERT_TRUE(sub.has_value());
    EXPECT_EQ(registryString(*sub, "DisplayVersion"), "9.9.9");

    EXPECT_FALSE(readWineRegistryKey(
        kUserReg, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{CCC}_is1"));
    // Uninstall appears only as the leading part of longer key names and has no section of its
    // own, so a prefix match must not count.
    EXPECT_FALSE(
        readWineRegistryKey(kUserReg, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
    EXPECT_FALSE(readWineRegistryKey("", "Software"));

    // Names outside ASCII and the brackets, as Wine escapes them.
    struct Case {
        const char* key;
        const char* name;
    };
    // Callers pass plain names; the sample holds the same ones as \x30e9\x30a4\x30c8 and \[1\].
    for (const Case& each :
         {Case{"software\\ライト", "katakana"}, Case{"Software\\odd [1]", "brackets"}}) {
        auto values = readWineRegistryKey(kUserReg, each.key);
        ASSERT_TRUE(values.has_value()) << each.key;
        EXPECT_EQ(registryString(*values, "Name"), each.name);
    }
}

TEST(WineRegistryFile, AKeyWithNoStringsIsStillFound) {
    auto empty = readWineRegistryKey("[Software\\\\Empty] 1\n#time=1\n\"Flag\"=dword:00000001\n",
                                     "Software\\Empty");
    // Found but empty differs from not found: the dword is left out of the values, yet the key
    // still counts as present.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace lumivox
