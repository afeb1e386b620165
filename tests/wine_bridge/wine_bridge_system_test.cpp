/*
 * Drives WineBridgeSystem and WineBridgeFile through a real bridge, with small Windows programs as
 * the other end, and checks that callers deal in host paths while the programs see Windows ones. A
 * test copies fixture programs into its scratch directory, runs them through the system and
 * compares exit codes, errors and the arguments or working directory a program reported. Programs
 * that must stay up are held by RunInBackground, and the tests wait for their report before asking
 * what is running, since a start and a query would otherwise race.
 */
#include "platform/linux/wine/wine_bridge_system.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_directory.hpp"
#include "wine_bridge_test_support.hpp"

namespace lumivox::wine_bridge_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A missing report becomes a one-element list, so the caller's comparison fails with readable text
// instead of dereferencing an empty result.
std::vector<std::string> reportedArguments(const fs::path& program) {
    auto reported = report(program);
    if (!reported) {
        return {"(no report)"};
    }
    return reported->at("arguments").get<std::vector<std::string>>();
}

// Binary mode and an explicit length keep every byte of the content, including ones that are not
// text.
void writeFile(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A program run through System::Run on a thread of its own, until end() or destruction.
class RunInBackground {
  public:
    // The thread holds the system by reference, so the system must outlive this object; the
    // context, program path and arguments are copied into the task and may go out of scope at the
    // caller.
    RunInBackground(System& system, const fs::path& program, std::vector<std::string> arguments) {
        auto [context, cancel] = Context::withCancel(Context::background());
        cancel_ = cancel;
        result_ = std::async(std::launch::async, [&system, context, program, arguments] {
            return system.Run(context, program.string(), arguments);
        });
    }
    // A failed ASSERT leaves the test early, and this still cancels the run. Without the cancel,
    // the future from std::async would block here until the program ended by itself.
    ~RunInBackground() { end(); }
    RunInBackground(const RunInBackground&) = delete;
    RunInBackground& operator=(const RunInBackground&) = delete;

    // Cancels, then waits for Run to return, so its outcome is settled when this comes back. get()
    // empties the future, which is why a second call, such as the destructor's after an explicit
    // end(), takes the failure branch instead of calling get() again.
    Result<std::int64_t> end() {
        cancel_();
        if (!result_.valid()) {
            return failure("already ended");
        }
        return result_.get();
    }

  private:
    CancelFunction cancel_;
    std::future<Result<std::int64_t>> result_;
};

class WineBridgeSystemTest : public testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so absent programs show up as this
    // one failure.
    void SetUp() override { ASSERT_TRUE(windowsProgramsPresent()); }

    // Declared first, so it goes last: the bridge has ended what it started from there.
    test_support::ScratchDirectory scratch;
    std::shared_ptr<WineBridge> bridge = realBridge();
    // Built from the bridge, so it has to be declared after it.
    WineBridgeSystem system{bridge};
};

TEST_F(WineBridgeSystemTest, InstalledAppsComeBackWithHostPaths) {
    const fs::path downloads = scratch.path() / "Downloads";
    const auto setup = copyFixture("winsys_fake_installer.exe", downloads / "setup.exe");
    copyFixture("winsys_fake_uninstaller.exe", downloads / "winsys_fake_uninstaller.exe");

    struct Case {
        const char* name;
        std::vector<std::string> switches;
        fs::path expectedLocation;  // empty: the installer's default, inside the Wine prefix
    };
    const fs::path chosen = scratch.path() / "Apps" / "Foo Bar";
    const Case cases[] = {
        {"folder chosen by /DIR", {"/DIR=" + chosen.string()}, chosen},
        {"default folder on drive C", {}, {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // A fresh id for each case keeps an entry left by one from answering the lookup of
        // another.
        const std::string appId = newGuid();
        std::vector<std::string> switches = {"/VERYSILENT", "/APPID=" + appId, "/VERSION=2.3.4"};
        switches.insert(switches.end(), each.switches.begin(), each.switches.end());
        auto installed = system.Run(Context::background(), setup.string(), switches);
        ASSERT_TRUE(installed) << installed.error().text();
        ASSERT_EQ(*installed, 0);

        auto [entry, found] = system.Installed(appId);
        ASSERT_TRUE(found);
        EXPECT_EQ(entry.Version, "2.3.4");
        if (!each.expectedLocation.empty()) {
            EXPECT_EQ(entry.Location, each.expectedLocation.string());
        } else {
            // The exact default folder depends on the Wine prefix, so only its shape is checked: a
            // host path, not one starting with C:, whose last part is the app id.
            EXPECT_TRUE(entry.Location.starts_with('/')) << entry.Location;
            EXPECT_TRUE(entry.Location.ends_with("/" + appId)) << entry.Location;
        }
        EXPECT_TRUE(fs::is_directory(entry.Location)) << entry.Location;
        EXPECT_EQ(entry.Uninstall, (fs::path(entry.Location) / "unins000.exe").string());
        EXPECT_TRUE(fs::is_regular_file(entry.Uninstall)) << entry.Uninstall;

        // The app's processes are found by the folder the launcher was given.
        const auto app = copyFixture("winsys_echo_app.exe", fs::path(entry.Location) / "app.exe");
        {
            // The inner block sets the program's lifetime: leaving it cancels the run and waits,
            // so the check after the block sees the folder idle.
            RunInBackground running(system, app, {"--sleep=600000"});
            ASSERT_TRUE(eventually([&] { return report(app).has_value(); }));
            EXPECT_TRUE(system.Running(entry.Location));
        }
        EXPECT_FALSE(system.Running(entry.Location));

        auto removed = system.Run(Context::background(), entry.Uninstall, {"/VERYSILENT"});
        ASSERT_TRUE(removed) << removed.error().text();
        EXPECT_EQ(*removed, 0);
        EXPECT_FALSE(system.Installed(appId).second);
        // The default folder lies in the Wine prefix, outside the scratch directory, so whatever
        // the uninstaller left there is removed by hand.
        if (each.expectedLocation.empty()) {
            fs::remove_all(entry.Location);
        }
    }
    auto [nothing, found] = system.Installed(newGuid());
    EXPECT_FALSE(found);
    EXPECT_EQ(nothing.Location, "");
}

TEST_F(WineBridgeSystemTest, RunsAProgramWithItsSwitchesAndReportsItsExitCode) {
    const auto setup =
        copyFixture("winsys_echo_app.exe", scratch.path() / "Setup Folder" / "setup.exe");
    const fs::path folder = scratch.path() / "Apps" / "Foo";
    struct Case {
        std::string given;
        std::string received;
    };
    // Only a directory switch with a host folder carries a path the program must understand.
    const std::vector<Case> cases = {
        {"/DIR=" + folder.string(), "/DIR=" + onDriveZ(folder)},
        {"/dir=" + folder.string(), "/dir=" + onDriveZ(folder)},
        {"/DIR=C:\\Apps\\Foo", "/DIR=C:\\Apps\\Foo"},
        {"/DIR=", "/DIR="},
        {"--dir=" + folder.string(), "--dir=" + folder.string()},
        {"/COMPONENTS=manager,desktop", "/COMPONENTS=manager,desktop"},
        {"two words", "two words"},
        {"", ""},
        {"--exit=0xC0000005", "--exit=0xC0000005"},
    };
    // All nine cases travel in a single command line, so the comparison also covers their order,
    // the space inside "two words" and the empty argument, which must arrive as an argument of its
    // own.
    std::vector<std::string> given;
    std::vector<std::string> received;
    for (const Case& each : cases) {
        given.push_back(each.given);
        received.push_back(each.received);
    }
    auto code = system.Run(Context::background(), setup.string(), given);
    ASSERT_TRUE(code) << code.error().text();
    // 0xC0000005 is 3221225477, above the signed 32-bit maximum of 2147483647. Narrowed to such a
    // type it would come back as -1073741819, so the exit code has to stay unsigned or wider.
    EXPECT_EQ(*code, 3221225477);
    EXPECT_EQ(reportedArguments(setup), received);
    // Run is given no working directory; the program is expected to find itself in its own folder.
    EXPECT_EQ(report(setup)->value("workingDirectory", ""), onDriveZ(setup.parent_path()));

    // A program that is not there gives a failure, not an exit code.
    auto missing = system.Run(Context::background(), (scratch.path() / "missing.exe").string(), {});
    EXPECT_FALSE(missing);
}

TEST_F(WineBridgeSystemTest, StartsAndSpawnsProgramsByTheirHostPaths) {
    // The program sits in bin while App is passed as the working directory, so the report tells
    // the folder asked for from the program's own.
    const auto app = copyFixture("winsys_echo_app.exe", scratch.path() / "App" / "bin" / "app.exe");
    ASSERT_TRUE(system.Start(app.string(), (scratch.path() / "App").string()));
    ASSERT_TRUE(eventually([&] { return report(app).has_value(); }));
    EXPECT_EQ(report(app)->value("workingDirectory", ""), onDriveZ(scratch.path() / "App"));

    auto missing = system.Start((scratch.path() / "App" / "missing.exe").string(),
                                (scratch.path() / "App").string());
    ASSERT_FALSE(missing);
    // The text says that the app could not be started.
    EXPECT_EQ(missing.error().text(), "アプリを起動できませんでした");

    const auto setup = copyFixture("winsys_echo_app.exe", scratch.path() / "Self" / "setup.exe");
    ASSERT_TRUE(system.Spawn(setup.string(), {"/SILENT", "/SP-"}));
    // Spawn hands back no exit code to wait on here, so the report is what shows that the program
    // ran.
    ASSERT_TRUE(eventually([&] { return report(setup).has_value(); }));
    EXPECT_EQ(reportedArguments(setup), (std::vector<std::string>{"/SILENT", "/SP-"}));
}

TEST_F(WineBridgeSystemTest, LongOperationsEndWithTheirContext) {
    const fs::path folder = scratch.path() / "Busy";
    const auto busy = copyFixture("winsys_echo_app.exe", folder / "busy.exe");
    RunInBackground running(system, busy, {"--sleep=600000"});
    ASSERT_TRUE(eventually([&] { return report(busy).has_value(); }));
    EXPECT_TRUE(system.Running(folder.string()));
    // "Bus" is a textual prefix of "Busy" but a different folder: matching has to stop at whole
    // path components.
    EXPECT_FALSE(system.Running((scratch.path() / "Bus").string()));

    // A windowless program: nothing can ask it to end, so closing waits for the deadline.
    auto [closeContext, stopClose] = Context::withTimeout(Context::background(), 500ms);
    auto closed = system.Close(closeContext, folder.string(), "busy.exe");
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().is(ErrorIdentity::deadline)) << closed.error().text();
    EXPECT_TRUE(system.Running(folder.string())) << "closing never ends a program by force";

    // The error must be the cancellation, as distinct from the deadline that ended Close above.
    auto ran = running.end();
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().is(ErrorIdentity::cancelled)) << ran.error().text();
    EXPECT_FALSE(system.Running(folder.string())) << "a cancelled run ends its program";

    // With nothing left running in the folder, closing succeeds. This context has no deadline, so
    // a Close that still waited for a program would hang the test.
    EXPECT_TRUE(system.Close(Context::background(), folder.string(), "busy.exe"));
    // Every host path lies under the root, so it is refused as an application folder even though
    // nothing named busy.exe is running.
    auto root = system.Close(Context::background(), "/", "busy.exe");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().text(), "invalid application directory");
}

TEST_F(WineBridgeSystemTest, AnswersForSeveralFoldersAtOnceAsOneByOne) {
    const fs::path first = scratch.path() / "Apps" / "First";
    const fs::path second = scratch.path() / "Apps" / "Second App";
    const auto firstApp = copyFixture("winsys_echo_app.exe", first / "first.exe");
    const auto secondApp = copyFixture("winsys_echo_app.exe", second / "bin" / "second.exe");
    // Held in an optional so that it can be destroyed halfway through the test, and built in place
    // because the class cannot be copied or moved.
    std::optional<RunInBackground> firstRuns(std::in_place, system, firstApp,
                                             std::vector<std::string>{"--sleep=600000"});
    RunInBackground secondRuns(system, secondApp, {"--sleep=600000"});
    ASSERT_TRUE(eventually([&] { return report(firstApp).has_value(); }));
    ASSERT_TRUE(eventually([&] { return report(secondApp).has_value(); }));

    // Host paths, a Windows path as the adapter gives one back, and paths that match nothing.
    const std::vector<std::string> directories = {first.string(),
                                                  (scratch.path() / "Apps" / "Idle").string(),
                                                  onDriveZ(second),
                                                  (second / "bin" / "second.exe").string(),
                                                  "",
                                                  (scratch.path() / "Apps" / "Firs").string(),
                                                  second.string()};
    auto oneByOne = [&] {
        std::vector<bool> running;
        for (const std::string& directory : directories) {
            running.push_back(system.Running(directory));
        }
        return running;
    };
    // Answers go by position. The second folder appears twice, as a Windows path at index 2 and a
    // host path at index 6, and both are true although its program sits deeper, in bin. The path
    // of the program file itself, the empty string and the prefix "Firs" are false.
    const std::vector<bool> bothRun = {true, false, true, false, false, false, true};
    EXPECT_EQ(system.RunningEach(directories), bothRun);
    EXPECT_EQ(oneByOne(), bothRun);

    // The first stops between two looks: the next shows it, and only it.
    ASSERT_FALSE(firstRuns->end());
    firstRuns.reset();
    const std::vector<bool> secondRunsOnly = {false, false, true, false, false, false, true};
    EXPECT_EQ(system.RunningEach(directories), secondRunsOnly);
    EXPECT_EQ(oneByOne(), secondRunsOnly);
    EXPECT_TRUE(system.RunningEach({}).empty());
}

TEST_F(WineBridgeSystemTest, ReadsTheCompanionsBridgeFile) {
    // Bytes of any kind cross the bridge unchanged: the companion's file need not be UTF-8.
    const std::string record = "{\"host\":\"127.0.0.1:4000\",\"token\":\"\xff\xfe-token\"}";
    writeFile(scratch.path() / "plain.txt", record);
    // Placed beside plain.txt, since the cases name that file without a folder and Run starts a
    // program in its own directory.
    const auto seal = copyFixture("winsys_protect_bridge.exe", scratch.path() / "seal.exe");
    struct Case {
        const char* name;
        std::vector<std::string> sealArguments;  // none: no file
        Result<std::string> expected;
    };
    const Case cases[] = {
        {"sealed for this user", {"plain.txt"}, record},
        {"missing", {}, failure("連携対応版のCorvantis Desktopを起動してください")},
        {"sealed with other entropy",
         {"plain.txt", "other"},
         failure("ログイン連携を確認できません")},
    };
    int number = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Local0, Local1 and Local2 keep the cases apart: the one without a file must not find
        // what the first one sealed.
        const fs::path local = scratch.path() / ("Local" + std::to_string(number++));
        // Created for the missing case too, so there the file alone is absent, not its folder.
        fs::create_directories(local / "CorvantisDesktop");
        if (!each.sealArguments.empty()) {
            // The output path goes in second, before any further arguments: {"plain.txt", "other"}
            // becomes plain.txt, the output file, other.
            std::vector<std::string> arguments = {
                each.sealArguments[0],
                onDriveZ(local / "CorvantisDesktop" / "launcher-bridge.dpapi")};
            arguments.insert(arguments.end(), each.sealArguments.begin() + 1,
                             each.sealArguments.end());
            auto sealed = system.Run(Context::background(), seal.string(), arguments);
            ASSERT_TRUE(sealed) << sealed.error().text();
            ASSERT_EQ(*sealed, 0);
        }
        WineBridgeFile file(realBridgeWithLocalAppData(local));
        auto plaintext = file.readPlaintext();
        // Stops the test on a mismatch, because the branches below dereference the expected value
        // or its error according to which kind the actual result is.
        ASSERT_EQ(plaintext.has_value(), each.expected.has_value())
            << (plaintext ? *plaintext : plaintext.error().text());
        if (plaintext) {
            EXPECT_EQ(*plaintext, *each.expected);
        } else {
            EXPECT_EQ(plaintext.error().text(), each.expected.error().text());
        }
    }
}

}  // namespace
}  // namespace lumivox::wine_bridge_test
