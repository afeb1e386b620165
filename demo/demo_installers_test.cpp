// The demo's installers, apps and uninstallers under Wine, seen through the launcher's own
// Windows adapter: what it reads from the uninstall entry, finds running, closes, and runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/utf8_path.hpp"
#include "platform/windows/winsys/winsys_windows.hpp"
#include "winsys_test_support.hpp"

namespace lumivox::winsys_test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kOvidraAppId = "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}";
constexpr std::string_view kPellinAppId = "{9F21C6A4-7E03-4B5D-8C19-E4A70B3D62F5}";

// The switches the launcher gives every suite installer, and its uninstallers'.
const std::vector<std::string> kInstallerSwitches = {
    "/VERYSILENT",          "/SUPPRESSMSGBOXES",     "/NORESTART", "/SP-", "/NOCANCEL",
    "/NOCLOSEAPPLICATIONS", "/NORESTARTAPPLICATIONS"};
const std::vector<std::string> kUninstallerSwitches = {"/VERYSILENT", "/SUPPRESSMSGBOXES",
                                                       "/NORESTART"};

std::filesystem::path demoFile(std::string_view relative) {
    return lumivox::utf8Path(LUMIVOX_DEMO_DIR) / lumivox::utf8Path(relative);
}

Context withTimeout(std::chrono::milliseconds timeout) {
    return Context::withTimeout(Context::background(), timeout).first;
}

// Leaves no uninstall entry behind when a test stops half-way.
struct EntryCleanup {
    std::string_view appId;
    ~EntryCleanup() { removeUninstallEntry(appId); }
};

HWND appWindow(const std::wstring& title) {
    return FindWindowW(L"LumivoxDemoApp", title.c_str());
}

class DemoInstallers : public ::testing::Test {
  protected:
    std::int64_t run(const std::filesystem::path& program, std::vector<std::string> arguments) {
        auto exitCode = system->Run(Context::background(), utf8(program), arguments);
        EXPECT_TRUE(exitCode.has_value()) << exitCode.error().text();
        return exitCode.value_or(-1);
    }

    std::int64_t runInstaller(std::string_view relative, const std::filesystem::path& folder) {
        std::vector<std::string> arguments = kInstallerSwitches;
        if (!folder.empty()) {
            arguments.push_back("/DIR=" + utf8(folder));
        }
        return run(demoFile(relative), arguments);
    }

    std::shared_ptr<winsys::WindowsSystem> system = winsys::New();
};

TEST_F(DemoInstallers, InstallStartCloseUpdateAndUninstallAsTheLauncherDoes) {
    EntryCleanup cleanup{kOvidraAppId};
    ScratchFolder scratch;
    const std::filesystem::path folder = scratch.path() / L"Programs" / L"Lumivox Ovidra";
    const std::string location = utf8(folder) + "\\";

    ASSERT_EQ(runInstaller("older/ovidra-1.0.0-setup.exe", folder), 0);
    auto [installed, found] = system->Installed(kOvidraAppId);
    ASSERT_TRUE(found);
    EXPECT_EQ(installed.Version, "1.0.0");
    // As Inno Setup writes it: the folder with a final backslash, the uninstaller quoted.
    EXPECT_EQ(installed.Location, location);
    EXPECT_EQ(installed.Uninstall, utf8(folder / L"unins000.exe"));
    const std::filesystem::path app = folder / L"QuorvaleOvidra.exe";
    ASSERT_TRUE(std::filesystem::exists(app));

    // The app shows a window with its name, and ends when the launcher asks it to close.
    ASSERT_TRUE(system->Start(utf8(app), installed.Location).has_value());
    // The window exists before the app shows it: wait for it shown, not merely made.
    EXPECT_TRUE(eventually([&] {
        HWND window = appWindow(L"Lumivox Ovidra 1.0.0");
        return window != nullptr && IsWindowVisible(window);
    }));
    EXPECT_TRUE(system->Running(installed.Location));
    auto closed = system->Close(withTimeout(20s), installed.Location, "QuorvaleOvidra.exe");
    ASSERT_TRUE(closed.has_value()) << closed.error().text();
    EXPECT_FALSE(system->Running(installed.Location));

    // The newer installer over the older copy.
    ASSERT_EQ(runInstaller("installers/ovidra-" DEMO_OVIDRA_LATEST "-setup.exe", folder), 0);
    std::tie(installed, found) = system->Installed(kOvidraAppId);
    ASSERT_TRUE(found);
    EXPECT_EQ(installed.Version, DEMO_OVIDRA_LATEST);
    EXPECT_EQ(installed.Location, location);

    // The uninstaller ends at once and the entry goes a moment later, with the folder.
    EXPECT_EQ(run(lumivox::utf8Path(installed.Uninstall), kUninstallerSwitches), 0);
    EXPECT_TRUE(eventually([&] { return !system->Installed(kOvidraAppId).second; }));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(DemoInstallers, DefaultFolderIsThePerUserProgramsFolderAndUserFilesStay) {
    EntryCleanup cleanup{kPellinAppId};
    ASSERT_EQ(runInstaller("installers/pellin-2.0.0-setup.exe", {}), 0);
    auto [installed, found] = system->Installed(kPellinAppId);
    ASSERT_TRUE(found);
    wchar_t local[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    const std::filesystem::path folder =
        std::filesystem::path(std::wstring(local, length)) / L"Programs" / L"Lumivox Pellin";
    EXPECT_EQ(installed.Location, utf8(folder) + "\\");
    EXPECT_EQ(installed.Version, "2.0.0");

    const std::filesystem::path notes = folder / L"my notes.txt";
    std::ofstream(notes) << "mine";
    EXPECT_EQ(run(lumivox::utf8Path(installed.Uninstall), kUninstallerSwitches), 0);
    EXPECT_TRUE(eventually([&] { return !system->Installed(kPellinAppId).second; }));
    EXPECT_FALSE(std::filesystem::exists(folder / L"QuorvalePellin.exe"));
    EXPECT_FALSE(std::filesystem::exists(folder / L"unins000.exe"));
    EXPECT_TRUE(std::filesystem::exists(notes));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace lumivox::winsys_test
