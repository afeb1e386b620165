// The launcher's first answers from a Wine prefix's files, checked against what the bridge
// itself answers for the same prefix. The test makes a prefix of its own, since it ends the
// prefix's Wine session, which other tests' bridges would share.

#include "platform/linux/wine/wine_prefix_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "launcher/child_program.hpp"
#include "launcher/wine_prefix.hpp"
#include "platform/linux/wine/wine_bridge_system.hpp"
#include "support/scratch_directory.hpp"
#include "wine_bridge_test_support.hpp"

namespace lumivox::wine_bridge_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class WinePrefixFilesTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(windowsProgramsPresent());
        const std::string failed = launcher_test::makeWinePrefix(prefix, wine(), 600s);
        ASSERT_TRUE(failed.empty()) << failed;
    }
    void TearDown() override { endSession(); }

    launcher_test::EnvironmentChanges wine() const {
        return {{"WINEPREFIX", prefix.string()},
                {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                {"WINEDEBUG", "-all"}};
    }
    // Waits for the session to end, which writes the registry back to its files.
    void endSession() const { launcher_test::runProgram({"wineserver", "-w"}, wine(), 120s); }

    std::shared_ptr<WineBridge> bridge() const {
        WineBridgeOptions options = realBridgeOptions();
        options.environment.emplace_back("WINEPREFIX", prefix.string());
        options.environment.emplace_back("WINEDLLOVERRIDES", "mscoree,mshtml=");
        return std::make_shared<WineBridge>(options);
    }

    test_support::ScratchDirectory scratch;
    const fs::path prefix = scratch.path() / "prefix";
};

TEST_F(WinePrefixFilesTest, AnswersAsTheBridgeDoesUntilWineIsUp) {
    const WinePrefixFiles files(prefix);
    const std::string appId = newGuid();
    Installed expected;
    {
        auto firstBridge = bridge();
        WineBridgeSystem system(firstBridge);
        const auto setup = copyFixture("winsys_fake_installer.exe", scratch.path() / "setup.exe");
        copyFixture("winsys_fake_uninstaller.exe", scratch.path() / "winsys_fake_uninstaller.exe");
        auto installed = system.Run(Context::background(), setup.string(),
                                    {"/VERYSILENT", "/APPID=" + appId, "/VERSION=3.1.4"});
        ASSERT_TRUE(installed) << installed.error().text();
        ASSERT_EQ(*installed, 0);
        bool found = false;
        std::tie(expected, found) = system.Installed(appId);
        ASSERT_TRUE(found);
        EXPECT_TRUE(files.sessionRunning());
    }
    endSession();
    EXPECT_FALSE(files.sessionRunning());

    // The files alone, with no Wine running: the same entry, the same files.
    auto fromFiles = files.installed(appId);
    ASSERT_TRUE(fromFiles.has_value());
    ASSERT_TRUE(fromFiles->second);
    EXPECT_EQ(fromFiles->first.Version, "3.1.4");
    EXPECT_TRUE(fs::equivalent(fromFiles->first.Location, expected.Location))
        << fromFiles->first.Location << " / " << expected.Location;
    EXPECT_TRUE(fs::equivalent(fromFiles->first.Uninstall, expected.Uninstall))
        << fromFiles->first.Uninstall << " / " << expected.Uninstall;
    EXPECT_FALSE(files.installed(newGuid())->second);

    // The System answers from them without starting Wine...
    auto secondBridge = bridge();
    WineBridgeSystem system(secondBridge, files);
    WineBridgeFile account(secondBridge, files);
    auto [early, found] = system.Installed(appId);
    ASSERT_TRUE(found);
    EXPECT_EQ(early.Version, "3.1.4");
    EXPECT_EQ(early.Location, fromFiles->first.Location);
    EXPECT_FALSE(system.Running(early.Location));
    auto noFile = account.readPlaintext();
    ASSERT_FALSE(noFile);
    EXPECT_EQ(noFile.error().text(), "連携対応版のCorvantis Desktopを起動してください");
    EXPECT_EQ(secondBridge->processId(), -1) << "nothing was asked of Wine";

    // ...and from the bridge once Wine has answered.
    ASSERT_TRUE(secondBridge->request({{"op", "windowsPath"}, {"path", "/"}}));
    auto [late, stillFound] = system.Installed(appId);
    ASSERT_TRUE(stillFound);
    EXPECT_EQ(late.Version, "3.1.4");
    EXPECT_EQ(late.Location, expected.Location);
}

TEST(WinePrefixFiles, WithNoPrefixYetNothingIsInstalled) {
    test_support::ScratchDirectory scratch;
    const WinePrefixFiles none(scratch.path() / "no-prefix");
    EXPECT_FALSE(none.sessionRunning());
    auto answer = none.installed(newGuid());
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->second);
    EXPECT_FALSE(none.localAppData().has_value());
}

TEST(WinePrefixFiles, DrivePathsFindTheirFilesIgnoringCase) {
    // A prefix's drive C as Wine lays it out.
    test_support::ScratchDirectory scratch;
    const fs::path prefix = scratch.path() / "prefix";
    const fs::path folder = prefix / "drive_c" / "Program Files" / "Mixed Case";
    fs::create_directories(folder);
    fs::create_directories(prefix / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    const WinePrefixFiles files(prefix);
    for (const char* windowsPath :
         {"C:\\Program Files\\Mixed Case", "c:\\PROGRAM FILES\\mixed case\\",
          "C:/Program Files/Mixed Case"}) {
        const std::string host = files.hostPath(windowsPath);
        EXPECT_TRUE(fs::equivalent(host, folder)) << windowsPath << " -> " << host;
    }
    // A missing part stays as written; what is not a drive path is not translated.
    EXPECT_EQ(files.hostPath("C:\\Program Files\\Nope\\x.exe"),
              (prefix / "dosdevices" / "c:" / "Program Files" / "Nope" / "x.exe").string());
    EXPECT_EQ(files.hostPath("\\\\server\\share\\x"), "\\\\server\\share\\x");
    EXPECT_EQ(files.hostPath("relative\\x"), "relative\\x");
}

TEST(WinePrefixFiles, DotDotStopsAtTheDriveRootAsOnWindows) {
    test_support::ScratchDirectory scratch;
    const fs::path prefix = scratch.path() / "prefix";
    fs::create_directories(prefix / "drive_c" / "Users" / "me");
    fs::create_directories(prefix / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    const WinePrefixFiles files(prefix);
    const fs::path c = prefix / "dosdevices" / "c:";
    const struct {
        const char* windowsPath;
        fs::path host;
    } cases[] = {
        {"C:\\..", c},
        {"C:\\..\\..\\etc", c / "etc"},
        {"C:\\..\\..\\..\\..\\etc\\passwd", c / "etc" / "passwd"},
        {"C:/../../etc", c / "etc"},
        {"C:\\Users\\..\\..\\..\\x", c / "x"},
        {"C:\\Users\\me\\..\\you", c / "Users" / "you"},
        {"C:\\Users\\.\\me\\..\\..\\Users", c / "Users"},
        {"C:\\missing\\..\\users", c / "Users"},  // found ignoring case once back
        {"C:\\missing\\deeper\\..\\..\\..\\..\\y", c / "y"},
        {"C:\\Users\\..", c},
        {"C:\\...\\x", c / "..." / "x"},  // a name of three dots, not a step up
        {"C:\\a..\\x", c / "a.." / "x"},
    };
    for (const auto& [windowsPath, host] : cases) {
        EXPECT_EQ(files.hostPath(windowsPath), host.string()) << windowsPath;
    }
}

}  // namespace
}  // namespace lumivox::wine_bridge_test
