/*
 * Checks how a registered program is read back from the Windows uninstall registry keys. One test
 * feeds command strings straight to unquote, which picks the executable out of an UninstallString.
 * The table test writes entries with UninstallEntry under the current user or the local machine,
 * asks Installed for the same app id and compares the version, location and uninstall path. The
 * last test lets a fixture installer create the entry, then runs the path read from it to remove
 * the entry again.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/windows/winsys/command_text.hpp"
#include "platform/windows/winsys/winsys_windows.hpp"
#include "winsys_test_support.hpp"

namespace lumivox::winsys_test {
namespace {

using Value = UninstallEntry::Value;

// A leading quote with a partner yields the text between the two, even when that is empty.
// Otherwise the text is cut after its first ".exe" in any letter case, and with no ".exe" the
// whole text stays, trimmed of surrounding white space.
TEST(Unquote, TakesTheExecutableOutOfARegisteredCommand) {
    struct Case {
        std::string command;
        std::string expected;
    };
    // The first ".exe" wins even inside a folder name: C:\a.exe.d\b.exe gives C:\a.exe. Without
    // ".exe" there is nothing to cut at, so "uninstall --all" keeps its argument.
    const std::vector<Case> cases = {
        {R"("C:\Program Files\Foo\unins000.exe" /SILENT)", R"(C:\Program Files\Foo\unins000.exe)"},
        {"  \t\"C:\\Foo\\unins000.exe\"  \r\n", R"(C:\Foo\unins000.exe)"},
        {R"(C:\Foo\UNINS000.EXE /SILENT /NORESTART)", R"(C:\Foo\UNINS000.EXE)"},
        {R"(C:\Foo\Setup.Exe)", R"(C:\Foo\Setup.Exe)"},
        {R"(C:\a.exe.d\b.exe)", R"(C:\a.exe)"},
        {"  C:\\Foo\\uninstall --all  ", R"(C:\Foo\uninstall --all)"},
        {"", ""},
        {"   ", ""},
        // An opening quote without its closing one stays part of the text.
        {R"("C:\Foo\unins000.exe /SILENT)", R"("C:\Foo\unins000.exe)"},
        {R"("C:\Foo\uninstall)", R"("C:\Foo\uninstall)"},
        {R"("" C:\Foo\unins000.exe)", ""},
        {R"(C:\ユーザー\くおるべ\unins000.EXE /x)", R"(C:\ユーザー\くおるべ\unins000.EXE)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(winsys::unquote(c.command), c.expected) << c.command;
    }
}

// For either root, nullopt means that no key is created, while an empty vector creates a key
// without values. The two differ in the result: the first is not found, the second is found with
// three empty fields.
struct InstalledCase {
    const char* name;
    std::optional<std::vector<Value>> currentUser;
    std::optional<std::vector<Value>> localMachine;
    bool found;
    Installed expected;
    RegistryView view = RegistryView::native64;
};

// Stores the characters alone, without the terminator that UninstallEntry::text adds. The view's
// length decides the size, so a view built with an explicit 9 carries the NULs inside
// "3.1\0junk\0" along, as 18 bytes.
std::vector<BYTE> rawText(std::wstring_view text) {
    const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(bytes, bytes + text.size() * sizeof(wchar_t));
}

TEST(Installed, ReadsTheUninstallEntryAsStored) {
    const std::vector<Value> complete = {
        UninstallEntry::text(L"DisplayVersion", L"1.4.2"),
        UninstallEntry::text(L"InstallLocation", L"C:\\Apps\\Foo\\"),
        UninstallEntry::text(L"UninstallString", L"\"C:\\Apps\\Foo\\unins000.exe\" /SILENT"),
    };
    // The location keeps its trailing backslash as stored, but the uninstall command loses its
    // quotes and /SILENT, since only the executable is reported.
    const Installed completeRecord{"1.4.2", "C:\\Apps\\Foo\\", "C:\\Apps\\Foo\\unins000.exe"};

    // The roots are not merged value by value. With both present, the current user's entry holds
    // just a version, and the location and uninstall path stay empty although the local machine's
    // entry has them.
    const std::vector<InstalledCase> cases = {
        {"current user only", complete, std::nullopt, true, completeRecord},
        {"local machine only", std::nullopt, complete, true, completeRecord},
        {"both roots: the current user's entry, all of it",
         std::vector<Value>{UninstallEntry::text(L"DisplayVersion", L"2.0.0")},
         complete,
         true,
         {"2.0.0", "", ""}},
        {"without UninstallString",
         std::vector<Value>{UninstallEntry::text(L"DisplayVersion", L"1.0"),
                            UninstallEntry::text(L"InstallLocation", L"C:\\Apps\\Bar")},
         std::nullopt,
         true,
         {"1.0", "C:\\Apps\\Bar", ""}},
        {"no values at all", std::vector<Value>{}, std::nullopt, true, {}},
        {"expandable strings stay unexpanded",
         std::vector<Value>{
             UninstallEntry::text(L"InstallLocation", L"%LOCALAPPDATA%\\Programs\\Foo",
                                  REG_EXPAND_SZ),
             UninstallEntry::text(L"UninstallString",
                                  L"%LOCALAPPDATA%\\Programs\\Foo\\unins000.exe /LOG",
                                  REG_EXPAND_SZ)},
         std::nullopt,
         true,
         {"", "%LOCALAPPDATA%\\Programs\\Foo", "%LOCALAPPDATA%\\Programs\\Foo\\unins000.exe"}},
        {"text ends at the first NUL, and needs none at the end",
         std::vector<Value>{
             Value{L"DisplayVersion", REG_SZ, rawText(std::wstring_view(L"3.1\0junk\0", 9))},
             Value{L"InstallLocation", REG_SZ, rawText(L"C:\\NoTerminator")}},
         std::nullopt,
         true,
         {"3.1", "C:\\NoTerminator", ""}},
        {"values of other types are empty",
         std::vector<Value>{Value{L"DisplayVersion", REG_DWORD, {1, 0, 0, 0}},
                            Value{L"InstallLocation", REG_MULTI_SZ, rawText(L"C:\\A\0\0")},
                            Value{L"UninstallString", REG_BINARY, rawText(L"C:\\x.exe")}},
         std::nullopt,
         true,
         {}},
        {"text beyond ASCII arrives as UTF-8",
         std::vector<Value>{
             UninstallEntry::text(L"DisplayVersion", L"1.0 ベータ"),
             UninstallEntry::text(L"InstallLocation", L"C:\\ユーザー\\くおるべ"),
             UninstallEntry::text(L"UninstallString", L"C:\\ユーザー\\くおるべ\\unins000.exe /x")},
         std::nullopt,
         true,
         {"1.0 ベータ", "C:\\ユーザー\\くおるべ", "C:\\ユーザー\\くおるべ\\unins000.exe"}},
        {"a long value",
         std::vector<Value>{UninstallEntry::text(L"InstallLocation", std::wstring(3000, L'x'))},
         std::nullopt,
         true,
         {"", std::string(3000, 'x'), ""}},
        {"no entry", std::nullopt, std::nullopt, false, {}},
        {"only in the 32-bit view", std::nullopt, complete, false, {}, RegistryView::wow32},
    };

    auto system = winsys::New();
    for (const InstalledCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh id for each case keeps entries already on the machine, and those of other cases,
        // from being found.
        const std::string appId = newGuid();
        // Declared outside the ifs so that the keys outlive the lookup; they are deleted at the
        // end of each pass. The local machine cases need the right to write under
        // HKEY_LOCAL_MACHINE, or the constructor throws.
        std::optional<UninstallEntry> user, machine;
        if (c.currentUser) {
            user.emplace(HKEY_CURRENT_USER, appId, *c.currentUser, c.view);
        }
        if (c.localMachine) {
            machine.emplace(HKEY_LOCAL_MACHINE, appId, *c.localMachine, c.view);
        }
        auto [installed, found] = system->Installed(appId);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(installed.Version, c.expected.Version);
        EXPECT_EQ(installed.Location, c.expected.Location);
        EXPECT_EQ(installed.Uninstall, c.expected.Uninstall);
    }
}

// The entry is written by a separate process here, so the lookup is tested against an installer's
// own output instead of values laid down by the test.
TEST(Installed, FollowsAnInstallerAndItsUninstaller) {
    ScratchFolder scratch;
    const auto installer = scratch.copyFixture("winsys_fake_installer.exe", L"setup.exe");
    scratch.copyFixture("winsys_fake_uninstaller.exe", L"winsys_fake_uninstaller.exe");
    const std::string appId = newGuid();
    const auto folder = scratch.path() / L"Programs" / L"Foo App";
    auto system = winsys::New();
    Context never = Context::background();

    // The folder name contains a space, so /DIR= arrives whole only if Run quotes its arguments.
    auto installed =
        system->Run(never, utf8(installer),
                    {"/VERYSILENT", "/APPID=" + appId, "/VERSION=2.5.0", "/DIR=" + utf8(folder)});
    ASSERT_TRUE(installed.has_value()) << installed.error().text();
    EXPECT_EQ(*installed, 0);
    auto [record, found] = system->Installed(appId);
    ASSERT_TRUE(found);
    EXPECT_EQ(record.Version, "2.5.0");
    EXPECT_EQ(record.Location, utf8(folder));
    EXPECT_EQ(record.Uninstall, utf8(folder / L"unins000.exe"));

    // The path from the record goes to Run unchanged, which works only because it is a bare
    // program path with no quotes or arguments left in it.
    auto removed = system->Run(never, record.Uninstall, {"/VERYSILENT", "/NORESTART"});
    ASSERT_TRUE(removed.has_value()) << removed.error().text();
    EXPECT_EQ(*removed, 0);
    EXPECT_FALSE(system->Installed(appId).second);
    removeUninstallEntry(appId);
}

}  // namespace
}  // namespace lumivox::winsys_test
