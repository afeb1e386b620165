// The companion's install profile, read from real files: components, the desktop part, the
// installer's extra switches and the check after installing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "manager/manager.hpp"
#include "support/scratch_directory.hpp"

namespace lumivox {
namespace {

namespace fs = std::filesystem;

// Checks how an install profile is read and used, by running the manager's functions against real
// files in a scratch folder. The fixture creates the install folder. Each test then puts a
// profile, program files or both there, calls one function and compares the value or the exact
// error text. The tests are mostly tables whose rows reuse the same folder, so the loops overwrite
// or delete what the previous row left before the call. The component list links the tests: it is
// read from the profile, decides whether the desktop part is needed, is passed on to the installer
// and is read again when the installed programs are verified.
constexpr std::string_view kBadProfile =
    "Corvantisのインストール構成を確認できません。公式インストーラーで修復してください。";
constexpr std::string_view kAppId = "5E0A7C93-2B4D-4F61-8A3E-91C7D2B60F14";
// Stands in for the program's bytes. The last test puts its hash in the release as AppSHA256, so a
// file holding exactly this text matches and one with a suffix does not.
const std::string kAgent = "the agent program, build 1.4.0";

// Replaces any earlier content, since an output stream truncates by default; a short profile
// written after a long one keeps no tail. The stream closes on return, so the bytes can be read
// straight away.
void writeFile(const fs::path& path, std::string_view content) {
    // Binary mode keeps "\n" as one byte on every platform; the size-limit and UTF-16 cases depend
    // on exact bytes.
    std::ofstream file(path, std::ios::binary);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Puts the list in unchecked, so callers can also build broken profiles such as "manager,". The
// text ends with a newline, so a caller can append a further line directly.
std::string profile(std::string_view components) {
    return "[Install]\nappid=" + std::string(kAppId) + "\ncomponents=" + std::string(components) +
           "\n";
}

// UTF-8 text as UTF-16 little-endian bytes with a byte-order mark; `extraUnits` are appended
// as they are (for unpaired surrogates).
std::string utf16le(std::string_view ascii, const std::vector<char16_t>& extraUnits = {}) {
    std::string bytes = "\xFF\xFE";
    auto put = [&](char16_t unit) {
        // Low byte first: 0xD800 is written as 00 D8.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    };
    for (char c : ascii) {
        // Each input byte becomes one unit, which is correct only for ASCII text. Going through
        // unsigned char stops a negative char from being sign-extended.
        put(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    for (char16_t unit : extraUnits) {
        put(unit);
    }
    return bytes;
}

// `text` followed by a comment line that brings the whole to exactly `size` bytes.
std::string paddedTo(std::string text, std::size_t size) {
    text += ";";
    // The 1 leaves room for the final newline. With the 79-byte "manager,claude" profile and size
    // 8192, the semicolon makes 80, then 8111 fillers and the newline give 8192. `size` must be at
    // least the text's length plus 2, or the unsigned subtraction wraps round.
    text.append(size - text.size() - 1, 'x');
    text += "\n";
    return text;
}

// GoogleTest builds a new fixture for each test, so files carry over between the rows of one table
// but not through this object from one test to the next.
class CorvantisProfile : public ::testing::Test {
  protected:
    fs::path location() const { return scratch.path() / u8"Corvantis Desktop"; }
    // Version stays at 1.3.0 even where the last test verifies against release 1.4.0 and expects
    // success, so that check must not depend on this field.
    Installed installed() const { return {.Version = "1.3.0", .Location = location().string()}; }

    // The folder has to exist before any write, because opening an output file does not create its
    // parent directories.
    void SetUp() override { fs::create_directories(location()); }
    void writeProfile(std::string_view content) {
        writeFile(location() / u8"corvantis-install.ini", content);
    }
    void writePrograms(std::string_view desktop, std::string_view setup) {
        writeFile(location() / u8"CorvantisDesktop.exe", desktop);
        writeFile(location() / u8"CorvantisSetup.exe", setup);
    }

    test_support::ScratchDirectory scratch;
};

// Section and key names match in any letter case, while the id and the component names must match
// exactly. An accepted list comes back as written, with its order kept.
TEST_F(CorvantisProfile, ComponentsAreReadFromTheInstallSection) {
    const std::string id(kAppId);
    struct Case {
        const char* label;
        std::string content;
        std::optional<std::string> components;  // none: the profile is refused
    };
    const std::string braces = "[Install]\nappid={" + id + "}\ncomponents=manager\n";
    std::string lowerId = id;
    for (char& c : lowerId) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Every refusal gives the same message, so a row can only show its own rule if the rest of its
    // profile is valid. When a key is repeated the last line wins, even if it is worse: "manager"
    // followed by "codex" is judged as "codex", which lacks the required manager and is refused.
    const Case cases[] = {
        {"plain UTF-8", profile("manager,desktop"), "manager,desktop"},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + profile("manager,desktop"),
         "manager,desktop"},
        {"carriage returns", "[Install]\r\nappid=" + id + "\r\ncomponents=manager,codex\r\n",
         "manager,codex"},
        {"UTF-16LE with byte-order mark", utf16le(profile("manager,desktop")), "manager,desktop"},
        {"UTF-16LE with an unpaired surrogate in a comment",
         utf16le(profile("manager") + ";", {0xD800, u'\n'}), "manager"},
        {"UTF-16LE of odd length", utf16le(profile("manager,desktop")) + "\n", std::nullopt},
        {"exactly 8,192 bytes", paddedTo(profile("manager,claude"), 8192), "manager,claude"},
        {"8,193 bytes", paddedTo(profile("manager,claude"), 8193), std::nullopt},
        {"header in lower case", "[install]\nappid=" + id + "\ncomponents=manager\n", "manager"},
        {"header with a comment after it",
         "[Install] ; chosen\nappid=" + id + "\ncomponents=manager\n", std::nullopt},
        {"keys before any header", "appid=" + id + "\ncomponents=manager\n[Install]\n",
         std::nullopt},
        {"components in another section",
         "[Install]\nappid=" + id + "\n[Tasks]\ncomponents=manager\n", std::nullopt},
        {"key case and spaces around the equals sign",
         "[Install]\n  AppId = " + id + "  \nComponents\t=\tmanager,desktop\n", "manager,desktop"},
        {"lines without an equals sign are ignored",
         "[Install]\nmanager\nappid=" + id + "\ncomponents=manager\n", "manager"},
        {"id in braces", braces, std::nullopt},
        {"id in lower case", "[Install]\nappid=" + lowerId + "\ncomponents=manager\n",
         std::nullopt},
        {"no id", "[Install]\ncomponents=manager\n", std::nullopt},
        {"order and letters kept", profile("claude,desktop,manager,codex"),
         "claude,desktop,manager,codex"},
        {"space after a comma", profile("manager, desktop"), std::nullopt},
        {"repeated component", profile("manager,manager"), std::nullopt},
        {"no manager", profile("desktop"), std::nullopt},
        {"trailing comma", profile("manager,desktop,"), std::nullopt},
        {"unknown component", profile("manager,agent"), std::nullopt},
        {"capitalised component", profile("Manager"), std::nullopt},
        {"no components line", "[Install]\nappid=" + id + "\n", std::nullopt},
        {"the later components line counts",
         "[Install]\nappid=" + id + "\ncomponents=manager\ncomponents=manager,codex\n",
         "manager,codex"},
        {"a later broken components line counts too",
         "[Install]\nappid=" + id + "\ncomponents=manager\ncomponents=codex\n", std::nullopt},
    };
    for (const Case& c : cases) {
        writeProfile(c.content);
        auto components = corvantisComponents(installed());
        if (c.components) {
            // The streamed part is evaluated only when the assertion fails, so error() is not
            // called on a successful result. ASSERT also leaves the test before the next line
            // could dereference a missing value.
            ASSERT_TRUE(components) << c.label << ": " << components.error().text();
            EXPECT_EQ(*components, *c.components) << c.label;
        } else {
            ASSERT_FALSE(components) << c.label << ": read " << *components;
            EXPECT_EQ(components.error().text(), kBadProfile) << c.label;
        }
    }
}

TEST_F(CorvantisProfile, LocationMustBeAnAbsoluteFolderBelowARootWithTheFile) {
    // The profile in the real folder is valid, so the refusals below come from the location alone.
    writeProfile(profile("manager,desktop"));
    // This folder exists but holds no profile, which separates a missing file from a missing
    // folder.
    fs::create_directories(scratch.path() / u8"elsewhere");
    // The long chain of ".." climbs from the install folder towards the root. Surplus steps at the
    // root stay there, so the chain may be longer than the path is deep.
    const std::string cases[] = {
        "",
        "relative/Corvantis Desktop",
        "/",
        (location() / u8"..").string() + "/../../../../../../../../..",
        (scratch.path() / u8"elsewhere").string(),
    };
    for (const std::string& where : cases) {
        auto components = corvantisComponents({.Version = "1.3.0", .Location = where});
        ASSERT_FALSE(components) << where;
        EXPECT_EQ(components.error().text(), kBadProfile) << where;
    }
    // A "." step and a trailing separator still name the same folder and must be accepted, so the
    // check cannot be a plain comparison of path text.
    EXPECT_TRUE(corvantisComponents(
        {.Version = "1.3.0", .Location = (location() / u8"." / u8"").string()}));
}

// The component list is passed in directly and no profile is written, so the answer rests on that
// list and on what stands at the program's path. The "desktops" row rules out a plain substring
// search.
TEST_F(CorvantisProfile, DesktopIsMissingUnlessListedAndPresentAsARegularFile) {
    struct Case {
        const char* label;
        std::string components;
        std::function<void(const fs::path&)> program;
        bool needsDesktop;
    };
    auto file = [](const fs::path& path) { writeFile(path, kAgent); };
    auto folder = [](const fs::path& path) { fs::create_directories(path); };
    auto none = [](const fs::path&) {};
    const Case cases[] = {
        {"listed and present", "manager,desktop", file, false},
        {"listed last among others", "manager,codex,desktop", file, false},
        {"listed but absent", "manager,desktop", none, true},
        {"listed but a folder of that name", "manager,desktop", folder, true},
        {"not listed though present", "manager,codex", file, true},
        {"only a longer name listed", "manager,desktops", file, true},
    };
    for (const Case& c : cases) {
        // An earlier row may have left a file or a folder under this name. A leftover folder would
        // keep the next row's file from being written, and a leftover file would spoil the absent
        // case.
        fs::remove_all(location() / u8"CorvantisDesktop.exe");
        c.program(location() / u8"CorvantisDesktop.exe");
        EXPECT_EQ(corvantisNeedsDesktop(installed(), c.components), c.needsDesktop) << c.label;
    }
}

TEST_F(CorvantisProfile, InstallerSwitchesKeepTheChosenComponentsAndTheFolder) {
    struct Case {
        const char* label;
        std::optional<std::string> components;  // written to the profile; none: no profile
        bool found;
        std::optional<std::vector<std::string>> switches;  // none: refused
    };
    // The path contains a space, yet the switch is expected as one list element without quotes.
    const std::string folder = "/DIR=" + location().string();
    // A fresh install takes the default pair and gets no /DIR. An update keeps the listed order
    // and adds desktop at the end only if it is absent: "manager,codex" becomes
    // "manager,codex,desktop", while "claude,manager,desktop" stays as it is. An update whose
    // profile cannot be read is refused and does not fall back to the defaults.
    const Case cases[] = {
        {"fresh install", std::nullopt, false,
         std::vector<std::string>{"/TYPE=custom", "/COMPONENTS=manager,desktop"}},
        {"update without the desktop part", "manager,codex", true,
         std::vector<std::string>{"/TYPE=custom", folder, "/COMPONENTS=manager,codex,desktop"}},
        {"update keeping every choice", "claude,manager,desktop", true,
         std::vector<std::string>{"/TYPE=custom", folder, "/COMPONENTS=claude,manager,desktop"}},
        {"update with a broken profile", "manager,", true, std::nullopt},
        {"update without a profile", std::nullopt, true, std::nullopt},
    };
    for (const Case& c : cases) {
        // Without this, the last row would find the broken profile of the row before it and be
        // refused for the wrong reason. Removing a file that does not exist is not an error.
        fs::remove(location() / u8"corvantis-install.ini");
        if (c.components) {
            writeProfile(profile(*c.components));
        }
        auto switches = corvantisInstallerArguments(installed(), c.found);
        if (c.switches) {
            ASSERT_TRUE(switches) << c.label << ": " << switches.error().text();
            EXPECT_EQ(*switches, *c.switches) << c.label;
        } else {
            ASSERT_FALSE(switches) << c.label;
            EXPECT_EQ(switches.error().text(), kBadProfile) << c.label;
        }
    }
}

TEST_F(CorvantisProfile, InstalledProgramsMustMatchTheSignedRelease) {
    // Only AppSHA256 corresponds to anything the rows write. Size and SHA256 describe an installer
    // file that is not there, so the successful row also shows that they play no part in this
    // check.
    const CorvantisRelease release{.Version = "1.4.0",
                                   .File = "Corvantis-1.4.0-setup.exe",
                                   .Size = 1000,
                                   .SHA256 = sha256Hex("the installer"),
                                   .AppSHA256 = sha256Hex(kAgent)};
    // Expected both when the desktop program is missing and when the profile does not list
    // desktop, even though both files are then present and correct.
    const std::string noAgent = "インストール後にCorvantisのエージェントを確認できません";
    const std::string noProgram = "更新後のCorvantis本体を確認できません";
    const std::string mismatch = "更新後のCorvantis本体が署名付き更新情報と一致しません";
    struct Case {
        const char* label;
        std::string components;
        // Stored as a function so that the files are written inside the loop, after the old ones
        // are removed, and not while the table is being built.
        std::function<void()> programs;
        std::optional<std::string> message;  // none: verified
    };
    const Case cases[] = {
        {"both programs are the signed build", "manager,desktop",
         [&] { writePrograms(kAgent, kAgent); }, std::nullopt},
        {"setup program differs", "manager,desktop",
         [&] { writePrograms(kAgent, kAgent + " (tampered)"); }, mismatch},
        {"desktop program differs", "manager,desktop",
         [&] { writePrograms(kAgent + " (old)", kAgent); }, mismatch},
        {"setup program missing", "manager,desktop",
         [&] { writeFile(location() / u8"CorvantisDesktop.exe", kAgent); }, noProgram},
        {"desktop program missing", "manager,desktop",
         [&] { writeFile(location() / u8"CorvantisSetup.exe", kAgent); }, noAgent},
        {"desktop part not chosen", "manager,codex", [&] { writePrograms(kAgent, kAgent); },
         noAgent},
        {"broken profile", "manager,,desktop", [&] { writePrograms(kAgent, kAgent); },
         std::string(kBadProfile)},
    };
    for (const Case& c : cases) {
        // Both programs go first, because the two "missing" rows write only one file and a
        // leftover from an earlier row would hide the gap.
        fs::remove(location() / u8"CorvantisDesktop.exe");
        fs::remove(location() / u8"CorvantisSetup.exe");
        writeProfile(profile(c.components));
        c.programs();
        auto verified = verifyCorvantisInstalled(installed(), release);
        if (!c.message) {
            EXPECT_TRUE(verified) << c.label << ": " << verified.error().text();
        } else {
            ASSERT_FALSE(verified) << c.label;
            EXPECT_EQ(verified.error().text(), *c.message) << c.label;
        }
    }
}

}  // namespace
}  // namespace lumivox
