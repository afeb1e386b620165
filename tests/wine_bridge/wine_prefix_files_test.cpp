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
#include "platform/linux/wine/wine_session_rest.hpp"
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
    auto rest = std::make_shared<WineSessionRest>(secondBridge, files, true);
    WineBridgeSystem system(secondBridge, rest);
    WineBridgeFile account(secondBridge, rest);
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

// The page's looks with nothing of the launcher's running let the bridge rest and Wine's session
// end; an app started outside the launcher brings the bridge back, and a program of the
// session's own keeps it.
TEST_F(WinePrefixFilesTest, AnIdleBridgeLetsTheSessionEndUntilAProgramOfThePrefixRuns) {
    const WinePrefixFiles files(prefix);
    auto wineBridge = bridge();
    auto rest = std::make_shared<WineSessionRest>(wineBridge, files, false,
                                                  WineRestOptions{.quiet = 0s, .windDown = 5s});
    WineBridgeSystem system(wineBridge, rest);
    const fs::path folder = scratch.path() / "Apps" / "Echo";
    const fs::path app = copyFixture("winsys_echo_app.exe", folder / "echo.exe");
    const fs::path other = copyFixture("winsys_echo_app.exe", scratch.path() / "Other" / "o.exe");
    const std::string directories[] = {folder.string()};
    const std::vector<bool> idle = {false};
    const std::vector<bool> runs = {true};

    EXPECT_EQ(system.RunningEach(directories), idle);
    EXPECT_EQ(wineBridge->processId(), -1) << "the bridge did not rest";
    ASSERT_TRUE(eventually([&] { return !files.sessionRunning(); }, 60s))
        << "the session outlived the bridge";
    EXPECT_EQ(system.RunningEach(directories), idle);
    EXPECT_EQ(wineBridge->processId(), -1) << "asked Wine while no session ran";

    {
        // Started from the desktop, as Wine's menu entries do; killed at the end of the block.
        launcher_test::ChildProgram outside({"wine", app.string(), "--sleep=600000"}, wine());
        ASSERT_TRUE(eventually([&] { return report(app).has_value(); }));
        EXPECT_TRUE(eventually([&] { return system.RunningEach(directories) == runs; }, 60s))
            << "the app started outside the launcher was never seen";
        EXPECT_EQ(system.RunningEach(directories), runs);
        EXPECT_GT(wineBridge->processId(), 0) << "rested while the app ran";
    }
    EXPECT_TRUE(eventually([&] { return system.RunningEach(directories) == idle; }, 60s));
    EXPECT_TRUE(eventually([&] { return !files.sessionRunning(); }, 60s))
        << "the bridge did not rest once the app had ended";

    // A program that is not the launcher's keeps the session up after the bridge rests: the
    // bridge comes back once the session has had its time to end, and stays.
    launcher_test::ChildProgram foreign({"wine", other.string(), "--sleep=600000"}, wine());
    ASSERT_TRUE(eventually([&] { return report(other).has_value(); }));
    // Twice in a row, since the bridge also answers once, briefly, as it first comes back for
    // the new session, before a look rests it.
    int answeredInARow = 0;
    ASSERT_TRUE(eventually(
        [&] {
            (void)system.RunningEach(directories);
            answeredInARow = wineBridge->answered() ? answeredInARow + 1 : 0;
            return answeredInARow >= 2;
        },
        60s))
        << "the bridge never came back for the foreign program's session";
    const pid_t kept = wineBridge->processId();
    for (int look = 0; look < 3; ++look) {
        EXPECT_EQ(system.RunningEach(directories), idle);
    }
    EXPECT_EQ(wineBridge->processId(), kept) << "rested again while the session's program ran";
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
