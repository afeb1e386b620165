/*
 * Tests how Close ends the programs of a folder, using window programs that log the messages they
 * receive. A test starts copies of that program in a scratch folder, calls Close with a context
 * that limits the wait, and then compares the logs and checks which processes still run. The logs
 * show what was asked, in which order and how often, while the process state shows whether Close
 * waited for the end. Error cases also check whether the failure was a bad directory, a deadline
 * or a cancellation.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/windows/winsys/winsys_windows.hpp"
#include "winsys_test_support.hpp"

namespace lumivox::winsys_test {
namespace {

using namespace std::chrono_literals;

using Lines = std::vector<std::string>;

constexpr std::string_view kInvalidDirectory = "invalid application directory";

// A log that does not exist yet reads as no lines, which lets the WindowApp constructor poll it
// while the program is starting.
Lines linesOf(const std::filesystem::path& log) {
    Lines lines;
    std::istringstream text(readFile(log).value_or(""));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A copy of the window fixture running from `relative` below the scratch folder, its log
// outside the app's folder.
class WindowApp {
  public:
    // Returns only once the program has written its first line, so a test never calls Close on a
    // window that is not there yet. The tick count in the log's name sets runs of the same program
    // apart.
    WindowApp(const ScratchFolder& scratch, const std::filesystem::path& relative,
              std::vector<std::wstring> switches = {})
        : log_(scratch.path() / L"logs" /
               (relative.filename().native() + L"-" + std::to_wstring(GetTickCount64()) + L".log")),
          process_(start(scratch, relative, switches)) {
        if (!eventually([&] { return !linesOf(log_).empty(); })) {
            throw std::runtime_error("the window app did not start");
        }
        // Anything but a single "ready" is a failed start, and its first line becomes the
        // exception's text.
        if (linesOf(log_) != Lines{"ready"}) {
            throw std::runtime_error("the window app failed: " + linesOf(log_).front());
        }
    }

    Lines log() const { return linesOf(log_); }
    const ChildProcess& process() const { return process_; }

  private:
    ChildProcess start(const ScratchFolder& scratch, const std::filesystem::path& relative,
                       std::vector<std::wstring> switches) {
        // The log's folder is made before the program starts, since the program is given a path
        // inside it.
        std::filesystem::create_directories(log_.parent_path());
        switches.push_back(L"--log=" + log_.native());
        return ChildProcess(scratch.copyFixture("winsys_window_app.exe", relative), switches);
    }

    // Must stay declared before `process_`: members are initialised in this order, and start()
    // already reads the log path.
    std::filesystem::path log_;
    ChildProcess process_;
};

Context withTimeout(std::chrono::milliseconds timeout) {
    // The cancel function is dropped on purpose: these contexts end by their deadline.
    return Context::withTimeout(Context::background(), timeout).first;
}

TEST(Close, AsksEveryWindowOfTheFolderToCloseAndWaitsForTheAppsToEnd) {
    ScratchFolder scratch;
    WindowApp app(scratch, L"Foo\\foo.exe", {L"--owned"});
    WindowApp helper(scratch, L"Foo\\bin\\helper.exe");
    // Its folder begins with the same letters as Foo but is a different one. Matching by plain
    // text prefix would wrongly close it.
    WindowApp neighbour(scratch, L"Foobar\\foobar.exe");

    auto system = winsys::New();
    auto closed = system->Close(withTimeout(20s), scratch.text(L"Foo"), "foo.exe");
    // The message after << is evaluated only when the check fails, so error() is not touched on
    // success.
    ASSERT_TRUE(closed.has_value()) << closed.error().text();

    EXPECT_FALSE(system->Running(scratch.text(L"Foo")));
    // A wait of zero means the programs must already have ended when Close returned. The check is
    // whether there is an exit code at all, so code 0 counts as ended too.
    EXPECT_TRUE(app.process().waitForExit(0ms));
    EXPECT_TRUE(helper.process().waitForExit(0ms));
    // The owned window goes with its owner and is never asked on its own.
    EXPECT_EQ(app.log(), (Lines{"ready", "close main"}));
    EXPECT_EQ(helper.log(), (Lines{"ready", "close main"}));
    EXPECT_TRUE(neighbour.process().running());
    EXPECT_EQ(neighbour.log(), Lines{"ready"});
}

TEST(Close, AsksTheCompanionToEndItsSessionAndClosesTheRest) {
    struct Case {
        const wchar_t* file;
        std::string executable;
        Lines companionLog;
    };
    // The second and third cases differ from the file name only in upper and lower case and must
    // still match. In the last one the name fits no program in the folder, so the companion gets
    // the ordinary close request like any other window.
    const std::vector<Case> cases = {
        {L"CorvantisDesktop.exe",
         "CorvantisDesktop.exe",
         {"ready", "queryendsession 0 1", "endsession 1 1"}},
        {L"CorvantisDesktop.exe",
         "corvantisdesktop.EXE",
         {"ready", "queryendsession 0 1", "endsession 1 1"}},
        {L"くおるべv4 Agent.exe",
         "くおるべV4 AGENT.exe",
         {"ready", "queryendsession 0 1", "endsession 1 1"}},
        // Only the executable Close is given gets the shutdown request.
        {L"CorvantisDesktop.exe", "Other.exe", {"ready", "close main"}},
    };
    auto system = winsys::New();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable);
        ScratchFolder scratch;
        WindowApp companion(scratch, std::filesystem::path(L"Corvantis") / c.file);
        // A second program in the same folder, which is asked in the ordinary way in all four
        // cases, whatever the companion receives.
        WindowApp updater(scratch, L"Corvantis\\updater.exe");

        auto closed = system->Close(withTimeout(20s), scratch.text(L"Corvantis"), c.executable);
        ASSERT_TRUE(closed.has_value()) << closed.error().text();
        EXPECT_EQ(companion.log(), c.companionLog);
        EXPECT_EQ(updater.log(), (Lines{"ready", "close main"}));
        EXPECT_FALSE(system->Running(scratch.text(L"Corvantis")));
    }
}

// The program answers the session query with a refusal. Its log must then stop at the query, with
// neither the end of the session nor a plain close following, and Close waits until its 1500 ms
// have run out.
TEST(Close, ACompanionThatRefusesGetsNothingMoreAndKeepsRunning) {
    ScratchFolder scratch;
    WindowApp companion(scratch, L"Corvantis\\CorvantisDesktop.exe", {L"--query-answer=0"});

    auto system = winsys::New();
    auto closed =
        system->Close(withTimeout(1500ms), scratch.text(L"Corvantis"), "CorvantisDesktop.exe");
    ASSERT_FALSE(closed.has_value());
    EXPECT_TRUE(closed.error().is(ErrorIdentity::deadline)) << closed.error().text();
    EXPECT_EQ(companion.log(), (Lines{"ready", "queryendsession 0 1"}));
    EXPECT_TRUE(companion.process().running());
}

// The program logs the request but stays open. A single "close main" after a full second shows
// that Close goes on waiting without asking again.
TEST(Close, AnAppThatStaysOpenIsAskedOnceAndNeverForced) {
    ScratchFolder scratch;
    WindowApp stubborn(scratch, L"Stubborn\\stubborn.exe", {L"--ignore-close"});

    auto system = winsys::New();
    auto closed = system->Close(withTimeout(1000ms), scratch.text(L"Stubborn"), "stubborn.exe");
    ASSERT_FALSE(closed.has_value());
    EXPECT_TRUE(closed.error().is(ErrorIdentity::deadline)) << closed.error().text();
    EXPECT_EQ(stubborn.log(), (Lines{"ready", "close main"}));
    EXPECT_TRUE(stubborn.process().running());
}

TEST(Close, RefusesVolumeRootsWithoutSendingAnything) {
    ScratchFolder scratch;
    WindowApp app(scratch, L"App\\app.exe");
    const std::string folder = scratch.text(L"App");
    // The first two characters are the drive letter and its colon, such as "C:".
    const std::string drive = folder.substr(0, 2);

    auto system = winsys::New();
    // Sixteen steps up are more than the scratch folder is expected to be deep, and further steps
    // at the root stay there. The path begins like an ordinary folder but resolves to the volume
    // root, so it is caught only if it is resolved before the check.
    std::string aboveTheRoot = folder;
    for (int level = 0; level < 16; ++level) {
        aboveTheRoot += "\\..";
    }
    for (const std::string& directory : {drive + "\\", drive + "/", aboveTheRoot, std::string()}) {
        auto closed = system->Close(withTimeout(5s), directory, "app.exe");
        ASSERT_FALSE(closed.has_value()) << directory;
        EXPECT_EQ(closed.error().text(), kInvalidDirectory) << directory;
    }
    // A window message would need a moment to show up in the log. Without this pause the check for
    // an unchanged log could pass too early.
    Sleep(300);
    EXPECT_EQ(app.log(), Lines{"ready"});
    EXPECT_TRUE(app.process().running());
}

// With no program running the work is already done, so Close must succeed without looking at the
// context first. The copied file is never started, which shows that a program merely lying in the
// folder does not count.
TEST(Close, SucceedsAtOnceWhenNothingRunsEvenWithAnEndedContext) {
    ScratchFolder scratch;
    scratch.copyFixture("winsys_window_app.exe", L"Idle\\idle.exe");
    auto [ended, cancel] = Context::withCancel(Context::background());
    cancel();

    auto system = winsys::New();
    auto closed = system->Close(ended, scratch.text(L"Idle"), "idle.exe");
    EXPECT_TRUE(closed.has_value()) << closed.error().text();
}

// The counterpart to the test above: here a program does run, so the ended context decides. The
// error must be the cancellation, not a deadline, and the log must show that no request went out
// before the context was checked.
TEST(Close, WithAnEndedContextSendsNothingAndReportsTheContextsEnd) {
    ScratchFolder scratch;
    WindowApp app(scratch, L"App\\app.exe");
    auto [ended, cancel] = Context::withCancel(Context::background());
    cancel();

    auto system = winsys::New();
    auto closed = system->Close(ended, scratch.text(L"App"), "app.exe");
    ASSERT_FALSE(closed.has_value());
    EXPECT_TRUE(closed.error().is(ErrorIdentity::cancelled)) << closed.error().text();
    Sleep(300);
    EXPECT_EQ(app.log(), Lines{"ready"});
    EXPECT_TRUE(app.process().running());
}

}  // namespace
}  // namespace lumivox::winsys_test
