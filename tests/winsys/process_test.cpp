/*
 * Checks how the Windows adapter finds, runs, starts and spawns programs and hands links to the
 * shell. The programs are copies of an echo app that writes a report beside itself with its
 * arguments, working folder and show state. Tests place their copies in scratch folders of their
 * own, so reports do not mix and folder queries see only their processes. A report proves that a
 * program started; none within a short wait is taken as proof that nothing did.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/winsys/handles.hpp"
#include "platform/windows/winsys/utf16.hpp"
#include "platform/windows/winsys/winsys_windows.hpp"
#include "winsys_test_support.hpp"

namespace lumivox::winsys_test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> reportedArguments(const nlohmann::json& report) {
    return report.at("arguments").get<std::vector<std::string>>();
}

// Changes ASCII letters only, so the bytes of other UTF-8 characters in a scratch path stay
// intact.
std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return text;
}

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

std::string forwardSlashes(std::string text) {
    std::ranges::replace(text, '\\', '/');
    return text;
}

TEST(Running, MatchesProcessesAnywhereInsideTheFolderOnly) {
    ScratchFolder scratch;
    auto system = winsys::New();
    const std::string foo = scratch.text(L"Apps\\Foo");
    const std::string foobar = scratch.text(L"Apps\\Foobar");

    // The neighbour starts first and alone, so a match on plain text prefixes would show up as a
    // wrong yes for Foo.
    const auto neighbour = scratch.copyFixture("winsys_echo_app.exe", L"Apps\\Foobar\\app.exe");
    ChildProcess neighbourProcess(neighbour, {L"--sleep=60000"});
    // The report shows that the process is up; asking earlier could give a no that only means too
    // soon.
    ASSERT_TRUE(waitForReport(neighbour));
    EXPECT_TRUE(system->Running(foobar));
    EXPECT_FALSE(system->Running(foo)) << "C:\\Apps\\Foo must not match C:\\Apps\\Foobar";

    const auto tool = scratch.copyFixture("winsys_echo_app.exe", L"Apps\\Foo\\bin\\tool.exe");
    ChildProcess toolProcess(tool, {L"--sleep=60000"});
    ASSERT_TRUE(waitForReport(tool));

    struct Case {
        std::string directory;
        bool running;
    };
    const std::vector<Case> cases = {
        {foo, true},
        {foo + "\\bin", true},
        {foo + "\\", true},
        {upper(foo), true},
        {lower(foo), true},
        {forwardSlashes(foo), true},
        {foo + "\\bin\\..\\.\\", true},
        {foo + "\\\\bin", true},
        {foo + "\\bin\\tool.exe", false},
        {foo + "\\lib", false},
        {foo.substr(0, foo.size() - 1), false},
        {"", false},
        {"Apps\\Foo", false},
        {std::string("C:\\Apps\\Foo\0", 12), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(system->Running(c.directory), c.running) << c.directory;
    }

    toolProcess.terminate();
    // Polled, since a terminated process can still be listed for a moment.
    EXPECT_TRUE(eventually([&] { return !system->Running(foo); }, 5s));
    EXPECT_TRUE(system->Running(foobar));
}

TEST(RunningEach, AnswersEachFolderAsRunningDoesFromOneLook) {
    ScratchFolder scratch;
    auto system = winsys::New();
    const std::string first = scratch.text(L"Apps\\First");
    const std::string second = scratch.text(L"Apps\\Second");
    const std::string idle = scratch.text(L"Apps\\Idle");
    const auto firstApp = scratch.copyFixture("winsys_echo_app.exe", L"Apps\\First\\first.exe");
    const auto secondApp =
        scratch.copyFixture("winsys_echo_app.exe", L"Apps\\Second\\bin\\second.exe");
    ChildProcess firstProcess(firstApp, {L"--sleep=60000"});
    ChildProcess secondProcess(secondApp, {L"--sleep=60000"});
    ASSERT_TRUE(waitForReport(firstApp));
    ASSERT_TRUE(waitForReport(secondApp));

    // Answers are matched by position, so the list mixes running and idle folders, another
    // spelling, unusable entries and a repeat of the first folder, which must get an answer of its
    // own.
    const std::vector<std::string> directories = {first,
                                                  idle,
                                                  second,
                                                  upper(second),
                                                  second + "\\bin\\second.exe",
                                                  "",
                                                  std::string("C:\\Apps\\First\0", 14),
                                                  first};
    // Asks folder by folder, as the reference that the combined call must agree with.
    auto each = [&] {
        std::vector<bool> running;
        for (const std::string& directory : directories) {
            running.push_back(system->Running(directory));
        }
        return running;
    };
    const std::vector<bool> bothRun = {true, false, true, true, false, false, false, true};
    EXPECT_EQ(each(), bothRun);
    EXPECT_EQ(system->RunningEach(directories), bothRun);
    EXPECT_TRUE(system->RunningEach({}).empty());

    // One app stops between two looks: the next one sees it, and only it.
    firstProcess.terminate();
    // Positions 0 and 7, both the first folder, turn false; 2 and 3, the two spellings of the
    // second, stay true.
    const std::vector<bool> secondRuns = {false, false, true, true, false, false, false, false};
    EXPECT_TRUE(eventually([&] { return system->RunningEach(directories) == secondRuns; }, 5s));
    EXPECT_EQ(each(), secondRuns);
}

TEST(Run, ReportsTheExitCodeAsWindowsGivesIt) {
    ScratchFolder scratch;
    const auto program = scratch.copyFixture("winsys_echo_app.exe", L"setup.exe");
    auto system = winsys::New();
    struct Case {
        std::string code;
        std::int64_t expected;
    };
    // Exit codes are unsigned 32-bit values, and the wider signed result must not turn them
    // negative: 0xFFFFFFFF is 4294967295, not -1.
    const std::vector<Case> cases = {
        {"0", 0},
        {"2", 2},
        {"0xC0000005", 3221225477},
        {"0xFFFFFFFF", 4294967295},
    };
    for (const Case& c : cases) {
        auto result = system->Run(Context::background(), utf8(program), {"--exit=" + c.code});
        ASSERT_TRUE(result.has_value()) << c.code << ": " << result.error().text();
        EXPECT_EQ(*result, c.expected) << c.code;
    }
}

TEST(Run, PassesEachArgumentAsOneHiddenInTheProgramsFolder) {
    ScratchFolder scratch;
    const auto program =
        scratch.copyFixture("winsys_echo_app.exe", L"Program Files\\くおるべ App\\set up.exe");
    const std::vector<std::string> arguments = {
        "/VERYSILENT",
        "/DIR=C:\\Program Files\\くおるべ App",
        "",
        "say \"hi\"",
        "C:\\trailing\\",
        "/DIR=C:\\Program Files\\",
        "two spaced\\\\",
        "C:\\trailing space\\ ",
        "back\\\\\"slash",
        "\\\\server\\share\\",
        "tab\there",
        "\"",
        "a\\b\\c",
    };
    auto system = winsys::New();
    auto result = system->Run(Context::background(), utf8(program), arguments);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(*result, 0);

    // Run returns only after the program has ended, so its report needs no long wait.
    auto report = waitForReport(program, 1s);
    ASSERT_TRUE(report);
    EXPECT_EQ(reportedArguments(*report), arguments);
    EXPECT_EQ(report->at("workingDirectory").get<std::string>(), utf8(program.parent_path()));
    EXPECT_EQ(report->at("showWindow").get<int>(), SW_HIDE);
}

TEST(Run, MissingProgramIsAnError) {
    ScratchFolder scratch;
    auto system = winsys::New();
    auto result =
        system->Run(Context::background(), scratch.text(L"missing\\setup.exe"), {"/VERYSILENT"});
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().text().empty());
    // A program that cannot be started must stay distinguishable from a run that was cancelled.
    EXPECT_FALSE(result.error().isContextEnd());
}

TEST(Run, EndsTheProcessWhenTheContextEnds) {
    ScratchFolder scratch;
    const auto program = scratch.copyFixture("winsys_echo_app.exe", L"App\\setup.exe");
    auto system = winsys::New();
    auto [context, cancel] = Context::withCancel(Context::background());
    // Cancelling only after the report appears makes sure the program is already running, so this
    // tests ending a process and not refusing to start one.
    std::thread canceller([&, cancel = cancel] {
        if (waitForReport(program)) {
            cancel();
        }
    });
    auto result = system->Run(context, utf8(program), {"--sleep=60000"});
    // Joined before the first ASSERT, because an early return with the thread still joinable would
    // end the whole test program.
    canceller.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(ErrorIdentity::cancelled));
    // The error alone does not show that the process was ended; left alone it would sleep for a
    // minute.
    EXPECT_TRUE(eventually([&] { return !system->Running(scratch.text(L"App")); }, 5s));
}

TEST(Run, StartsNothingOnceTheContextHasEnded) {
    ScratchFolder scratch;
    const auto program = scratch.copyFixture("winsys_echo_app.exe", L"setup.exe");
    auto system = winsys::New();
    auto [context, cancel] = Context::withCancel(Context::background());
    cancel();
    auto result = system->Run(context, utf8(program), {});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(ErrorIdentity::cancelled));
    EXPECT_FALSE(waitForReport(program, 500ms));
}

TEST(Start, StartsTheAppShownInTheGivenFolder) {
    ScratchFolder scratch;
    const auto program = scratch.copyFixture("winsys_echo_app.exe", L"App\\bin\\app.exe");
    auto system = winsys::New();
    // The given folder is the parent of the program's own, so the report can tell which of the two
    // became the working folder.
    auto started = system->Start(utf8(program), scratch.text(L"App"));
    ASSERT_TRUE(started.has_value()) << started.error().text();

    auto report = waitForReport(program);
    ASSERT_TRUE(report);
    EXPECT_TRUE(reportedArguments(*report).empty());
    EXPECT_EQ(report->at("workingDirectory").get<std::string>(), scratch.text(L"App"));
    EXPECT_EQ(report->at("showWindow").get<int>(), SW_SHOWNORMAL);
}

TEST(Start, FailureIsTheMessageForTheUser) {
    ScratchFolder scratch;
    const auto program = scratch.copyFixture("winsys_echo_app.exe", L"App\\app.exe");
    struct Case {
        std::string executable;
        std::string directory;
    };
    // The second case has a program that exists and only a bad working folder, so it also shows
    // that the adapter does not fall back to another folder.
    const std::vector<Case> cases = {
        {scratch.text(L"App\\missing.exe"), scratch.text(L"App")},
        {utf8(program), scratch.text(L"NoSuchFolder")},
    };
    auto system = winsys::New();
    for (const Case& c : cases) {
        auto started = system->Start(c.executable, c.directory);
        ASSERT_FALSE(started.has_value()) << c.executable << " in " << c.directory;
        EXPECT_EQ(started.error().text(), "アプリを起動できませんでした");
    }
    EXPECT_FALSE(waitForReport(program, 300ms));
}

TEST(Spawn, StartsWithItsArgumentsShownInTheProgramsFolder) {
    ScratchFolder scratch;
    // The space in the file name checks that the program's path survives as one piece. Spawn is
    // given no folder, so the working folder must come from this path.
    const auto program = scratch.copyFixture("winsys_echo_app.exe", L"Downloads\\setup 1.2.exe");
    const std::vector<std::string> arguments = {"/SILENT", "/DIR=C:\\Program Files\\Lumivox"};
    auto system = winsys::New();
    auto spawned = system->Spawn(utf8(program), arguments);
    ASSERT_TRUE(spawned.has_value()) << spawned.error().text();

    auto report = waitForReport(program);
    ASSERT_TRUE(report);
    EXPECT_EQ(reportedArguments(*report), arguments);
    EXPECT_EQ(report->at("workingDirectory").get<std::string>(), scratch.text(L"Downloads"));
    EXPECT_EQ(report->at("showWindow").get<int>(), SW_SHOWNORMAL);

    auto missing = system->Spawn(scratch.text(L"Downloads\\missing.exe"), {});
    EXPECT_FALSE(missing.has_value());
}

// A URL scheme of the test's own, handled by the echo fixture, removed at the end.
class UrlHandler {
  public:
    UrlHandler(std::wstring scheme, const std::filesystem::path& program)
        : scheme_(std::move(scheme)) {
        // The quotes around %1 keep a link together as a single argument, even with spaces in it.
        const std::wstring command = L"\"" + program.native() + L"\" \"%1\"";
        set(scheme_, L"URL Protocol", L"");
        set(scheme_ + L"\\shell\\open\\command", nullptr, command);
    }
    ~UrlHandler() { RegDeleteTreeW(HKEY_CLASSES_ROOT, scheme_.c_str()); }

  private:
    // A null name writes the key's default value, where the shell looks for the command. The work
    // sits in a void function because ASSERT cannot be used in a constructor.
    static void set(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        winsys::RegistryKey owned(key);
        // The size is in bytes and includes the terminator, as REG_SZ data requires.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    std::wstring scheme_;
};

TEST(OpenURL, HandsTheLinkToTheShell) {
    ScratchFolder scratch;
    const auto handler = scratch.copyFixture("winsys_echo_app.exe", L"handler.exe");
    // Eight characters of a new GUID, after its first, keep the scheme from clashing with a
    // registered one or with another run.
    const std::string scheme = "lumivox-test-" + lower(newGuid().substr(1, 8));
    UrlHandler registered(*winsys::toUtf16(scheme), handler);

    // The query, ampersand, fragment and Japanese text must all arrive unchanged.
    const std::string link = scheme + "://connect/desktop?code=1&name=くおるべ#top";
    auto system = winsys::New();
    auto opened = system->OpenURL(link);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    auto report = waitForReport(handler);
    ASSERT_TRUE(report);
    EXPECT_EQ(reportedArguments(*report), std::vector<std::string>{link});
}

TEST(OpenURL, RefusedLinksAreErrors) {
    ScratchFolder scratch;
    const auto handler = scratch.copyFixture("winsys_echo_app.exe", L"handler.exe");
    const std::string scheme = "lumivox-test-" + lower(newGuid().substr(1, 8));
    UrlHandler registered(*winsys::toUtf16(scheme), handler);

    // The first link uses the registered scheme, so cut off at its NUL it would still be valid and
    // would start the handler. The second has a scheme that nothing handles.
    const std::vector<std::string> links = {
        scheme + std::string("://a\0b", 6),
        "lumivox-unregistered-" + lower(newGuid().substr(1, 8)) + "://x",
    };
    auto system = winsys::New();
    for (const std::string& link : links) {
        auto opened = system->OpenURL(link);
        ASSERT_FALSE(opened.has_value()) << link;
        EXPECT_FALSE(opened.error().text().empty());
    }
    EXPECT_FALSE(waitForReport(handler, 500ms)) << "the link with a NUL reached the shell";
}

}  // namespace
}  // namespace lumivox::winsys_test
