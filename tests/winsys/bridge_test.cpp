/*
 * Checks the bridge's JSON protocol from outside, by starting the program and comparing its
 * replies with what the registry, running processes and files should give. A reply repeats the
 * request's id and carries "ok" with either a "value" or an "error" text, and a cancelled or
 * timed-out request adds a "reason". Most tests use call(), which picks an id and waits for the
 * matching reply. Those about order, duplicate ids or malformed lines use send(), sendRaw(),
 * next() and replyTo() directly. Fixture programs run from a scratch folder, and tests wait for a
 * program's report before relying on it to be running.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_process.hpp"
#include "core/base64.hpp"
#include "platform/windows/winsys/utf16.hpp"
#include "winsys_test_support.hpp"

namespace lumivox::winsys_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::vector<std::string> reportedArguments(const json& report) {
    return report.at("arguments").get<std::vector<std::string>>();
}

// A reply without "value" compares as null, so a missing value shows up as a mismatch with the
// whole reply printed.
void expectValue(const json& reply, const json& value) {
    EXPECT_EQ(reply.at("ok"), true) << reply.dump();
    EXPECT_EQ(reply.value("value", json()), value) << reply.dump();
}

// Without `text`, any error message that is not empty will do. A failed ASSERT leaves this helper
// but not the test that called it.
void expectError(const json& reply, std::string_view text = {}) {
    EXPECT_EQ(reply.at("ok"), false) << reply.dump();
    ASSERT_TRUE(reply.contains("error") && reply["error"].is_string()) << reply.dump();
    EXPECT_FALSE(reply["error"].get<std::string>().empty());
    if (!text.empty()) {
        EXPECT_EQ(reply["error"], text);
    }
}

TEST(Bridge, ReadsTheRegistryAndTheProcessList) {
    const std::string appId = newGuid();
    // The uninstall command is stored quoted and with a switch, while the reply below is expected
    // to hold the bare program path. The Japanese folder name checks that text survives the way
    // from UTF-16 to UTF-8.
    UninstallEntry entry(HKEY_CURRENT_USER, appId,
                         {UninstallEntry::text(L"DisplayVersion", L"3.2.1"),
                          UninstallEntry::text(L"InstallLocation", L"C:\\Apps\\くおるべ"),
                          UninstallEntry::text(L"UninstallString",
                                               L"\"C:\\Apps\\くおるべ\\unins000.exe\" /SILENT")});
    ScratchFolder scratch;
    const auto app = scratch.copyFixture("winsys_echo_app.exe", L"App\\app.exe");
    ChildProcess running(app, {L"--sleep=60000"});
    // The process list is asked about this program next, so it must have got as far as its report
    // first.
    ASSERT_TRUE(waitForReport(app));

    BridgeProcess bridge;
    expectValue(bridge.call({{"op", "installed"}, {"appId", appId}}),
                {{"found", true},
                 {"version", "3.2.1"},
                 {"location", "C:\\Apps\\くおるべ"},
                 {"uninstall", "C:\\Apps\\くおるべ\\unins000.exe"}});
    // An unknown application is a normal answer with empty fields, not an error.
    expectValue(bridge.call({{"op", "installed"}, {"appId", newGuid()}}),
                {{"found", false}, {"version", ""}, {"location", ""}, {"uninstall", ""}});
    expectValue(bridge.call({{"op", "running"}, {"directory", scratch.text(L"App")}}),
                {{"running", true}});
    expectValue(bridge.call({{"op", "running"}, {"directory", scratch.text(L"Other")}}),
                {{"running", false}});
    // The answers stand in the order of the directories asked about. An empty directory counts as
    // not running and does not fail the request.
    expectValue(bridge.call({{"op", "runningEach"},
                             {"directories", {scratch.text(L"Other"), scratch.text(L"App"), ""}}}),
                {{"running", {false, true, false}}});
    expectValue(bridge.call({{"op", "runningEach"}, {"directories", json::array()}}),
                {{"running", json::array()}});
    // One entry that is not a string fails the whole request; there is no partial answer.
    expectError(bridge.call({{"op", "runningEach"}, {"directories", {scratch.text(L"App"), 1}}}));
}

TEST(Bridge, AnswersWithHostPathsWhenAskedTo) {
    const std::string appId = newGuid();
    ScratchFolder scratch;
    const std::string folder = scratch.text(L"アプリ");
    UninstallEntry entry(
        HKEY_CURRENT_USER, appId,
        {UninstallEntry::text(L"DisplayVersion", L"1.0.0"),
         UninstallEntry::text(L"InstallLocation", *winsys::toUtf16(folder)),
         UninstallEntry::text(L"UninstallString",
                              *winsys::toUtf16("\"" + folder + "\\unins000.exe\" /SILENT"))});
    const std::string unknownEntry = newGuid();
    // This entry has neither a version nor an uninstall command, so it also shows that values
    // absent from the registry come back as empty text.
    UninstallEntry untranslatable(HKEY_CURRENT_USER, unknownEntry,
                                  {UninstallEntry::text(L"InstallLocation", L"Apps\\Relative")});
    const auto app = scratch.copyFixture("winsys_echo_app.exe", L"アプリ\\app.exe");
    ChildProcess running(app, {L"--sleep=60000"});
    ASSERT_TRUE(waitForReport(app));
    BridgeProcess bridge;

    // Expected host paths are obtained from the bridge's own translation, because where the
    // scratch folder lies on the host is not known here. A refused translation gives "(none)",
    // which the check for a leading slash below catches.
    auto hostOf = [&](const std::string& windowsPath) {
        auto reply = bridge.call({{"op", "hostPath"}, {"path", windowsPath}});
        return reply.at("ok") == true ? reply["value"]["path"].get<std::string>() : "(none)";
    };
    const std::string hostFolder = hostOf(folder);
    ASSERT_TRUE(hostFolder.starts_with('/')) << hostFolder;
    expectValue(bridge.call({{"op", "installed"}, {"appId", appId}, {"hostPaths", true}}),
                {{"found", true},
                 {"version", "1.0.0"},
                 {"location", hostFolder},
                 {"uninstall", hostOf(folder + "\\unins000.exe")}});
    // What Wine cannot translate, and empty text, come back as they stand.
    expectValue(
        bridge.call({{"op", "installed"}, {"appId", unknownEntry}, {"hostPaths", true}}),
        {{"found", true}, {"version", ""}, {"location", "Apps\\Relative"}, {"uninstall", ""}});

    // Host paths and Windows paths side by side; only absolute host paths are translated.
    const std::string hostOther = hostOf(scratch.text(L"Other"));
    // The same folder is given once as a host path and once as a Windows path, and both must be
    // found: positions one and three are true. The other folder, the empty text and the host path
    // that leads nowhere are false.
    expectValue(
        bridge.call({{"op", "runningEach"},
                     {"directories", {hostFolder, hostOther, folder, "", "/nowhere/at/all"}},
                     {"hostPaths", true}}),
        {{"running", {true, false, true, false, false}}});
    // Without the flag a host path is a Windows path like any other, and matches nothing.
    expectValue(bridge.call({{"op", "runningEach"}, {"directories", {hostFolder, folder}}}),
                {{"running", {false, true}}});
}

TEST(Bridge, RunsStartsAndSpawnsPrograms) {
    ScratchFolder scratch;
    BridgeProcess bridge;

    const auto installer = scratch.copyFixture("winsys_echo_app.exe", L"Downloads\\setup.exe");
    // Arguments that are easily damaged when joined into one Windows command line: a space,
    // backslashes, literal quotes and an empty string. The program must report them back
    // unchanged.
    const std::vector<std::string> arguments = {"/VERYSILENT", "/DIR=C:\\Program Files\\Foo",
                                                "\"quoted\"", ""};
    std::vector<std::string> withExit = arguments;
    withExit.push_back("--exit=0xC0000005");
    // 0xC0000005 is 3221225477, more than a signed 32-bit number can hold. Read as signed it would
    // come out as -1073741819, so this pins the exit code as unsigned.
    expectValue(
        bridge.call({{"op", "run"}, {"executable", utf8(installer)}, {"arguments", withExit}}),
        {{"exitCode", 3221225477}});
    // The reply to "run" carries the exit code, so the program has already ended and its report
    // should be there; one second is ample.
    auto report = waitForReport(installer, 1s);
    ASSERT_TRUE(report);
    EXPECT_EQ(reportedArguments(*report), withExit);

    expectError(bridge.call({{"op", "run"},
                             {"executable", scratch.text(L"Downloads\\missing.exe")},
                             {"arguments", json::array()}}));

    // The program lies in App\bin but is started with App as its directory. The working directory
    // it reports therefore shows that the request's value was used, not the program's own folder.
    const auto app = scratch.copyFixture("winsys_echo_app.exe", L"App\\bin\\app.exe");
    expectValue(
        bridge.call(
            {{"op", "start"}, {"executable", utf8(app)}, {"directory", scratch.text(L"App")}}),
        json::object());
    report = waitForReport(app);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->at("workingDirectory"), scratch.text(L"App"));
    // The text is compared exactly here, while the failed "run" above only needs some error.
    expectError(bridge.call({{"op", "start"},
                             {"executable", scratch.text(L"App\\missing.exe")},
                             {"directory", scratch.text(L"App")}}),
                "アプリを起動できませんでした");

    const auto launcherSetup = scratch.copyFixture("winsys_echo_app.exe", L"Self\\setup.exe");
    expectValue(
        bridge.call(
            {{"op", "spawn"}, {"executable", utf8(launcherSetup)}, {"arguments", {"/SILENT"}}}),
        json::object());
    report = waitForReport(launcherSetup);
    ASSERT_TRUE(report);
    EXPECT_EQ(reportedArguments(*report), std::vector<std::string>{"/SILENT"});

    // The explicit length of 11 keeps the NUL and the letter after it in the string; without it
    // the text would stop after 9 characters. Such a link must be refused, not cut short.
    expectError(bridge.call({{"op", "openUrl"}, {"link", std::string("https://a\0b", 11)}}));
    // A volume root would take in every program on the drive, so closing it is refused.
    expectError(bridge.call({{"op", "close"}, {"directory", "C:\\"}, {"executable", "a.exe"}}),
                "invalid application directory");
}

TEST(Bridge, HandsOverTheBridgeFilesPlaintext) {
    ScratchFolder scratch;
    const std::string record = R"({"host":"127.0.0.1:4000","token":"くおるべ-token"})";
    writeFile(scratch.path() / L"plain.txt", record);
    std::filesystem::create_directories(scratch.path() / L"CorvantisDesktop");
    // Writes the protected file that the first bridge is to read, taking the plain text from its
    // first argument and the target path from its second. It must have ended before the bridge is
    // asked.
    ChildProcess sealer(fixture("winsys_protect_bridge.exe"),
                        {(scratch.path() / L"plain.txt").native(),
                         (scratch.path() / L"CorvantisDesktop\\launcher-bridge.dpapi").native()});
    ASSERT_EQ(sealer.waitForExit(20s), std::optional<DWORD>(0));

    // The bridge inherits this environment.
    SetEnvironmentVariableW(L"LOCALAPPDATA", scratch.path().c_str());
    BridgeProcess withFile;
    // The first bridge received its environment when it started, so this change reaches only the
    // second one, whose folder holds no bridge file.
    SetEnvironmentVariableW(L"LOCALAPPDATA", (scratch.path() / L"Empty").c_str());
    BridgeProcess withoutFile;

    auto reply = withFile.call({{"op", "readBridgeFile"}});
    ASSERT_EQ(reply.at("ok"), true) << reply.dump();
    // The plain text travels as Base64 and must decode to exactly the record that was sealed,
    // Japanese characters included.
    auto plaintext = base64Decode(reply["value"]["plaintextBase64"].get<std::string>());
    ASSERT_TRUE(plaintext);
    EXPECT_EQ(std::string(plaintext->begin(), plaintext->end()), record);

    expectError(withoutFile.call({{"op", "readBridgeFile"}}),
                "連携対応版のCorvantis Desktopを起動してください");
}

TEST(Bridge, ALongRequestHoldsUpNothingAndCanBeCancelled) {
    ScratchFolder scratch;
    // A windowless app: nothing can ask it to close, so closing its folder waits until cancelled.
    const auto busy = scratch.copyFixture("winsys_echo_app.exe", L"Busy\\busy.exe");
    ChildProcess running(busy, {L"--sleep=60000"});
    ASSERT_TRUE(waitForReport(busy));
    const auto installer = scratch.copyFixture("winsys_echo_app.exe", L"Slow\\setup.exe");

    BridgeProcess bridge;
    bridge.send({{"id", 1},
                 {"op", "close"},
                 {"directory", scratch.text(L"Busy")},
                 {"executable", "busy.exe"}});
    // Ids may be strings as well as numbers, and the reply and a later cancel use the same form.
    bridge.send({{"id", "run-1"},
                 {"op", "run"},
                 {"executable", utf8(installer)},
                 {"arguments", {"--sleep=60000"}}});
    bridge.send({{"id", 2}, {"op", "installed"}, {"appId", newGuid()}});
    // next() takes replies in order of arrival. Getting id 2 first shows that neither of the two
    // long requests sent earlier held it up.
    auto quick = bridge.next();
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->at("id"), 2) << quick->dump();

    // An id still in use is refused; the request under it goes on.
    bridge.send({{"id", 1}, {"op", "running"}, {"directory", "C:\\"}});
    // Two replies with id 1 are expected in this test: this refusal now, and the outcome of the
    // close request after it is cancelled. Both are taken by id, so this one has to be read first.
    auto duplicate = bridge.replyTo(1);
    ASSERT_TRUE(duplicate);
    expectError(*duplicate, "a request with this id is still running");

    // Cancelling is meant to hit a program that is already running, so its report is awaited
    // first.
    ASSERT_TRUE(waitForReport(installer));
    // A cancel request has an id of its own and names the other request in "target". The cancelled
    // request still gets its own reply, with an error and a reason.
    expectValue(bridge.call({{"op", "cancel"}, {"target", "run-1"}}), {{"cancelled", true}});
    auto ran = bridge.replyTo("run-1");
    ASSERT_TRUE(ran);
    expectError(*ran);
    EXPECT_EQ(ran->value("reason", ""), "cancelled");

    expectValue(bridge.call({{"op", "cancel"}, {"target", 1}}), {{"cancelled", true}});
    auto closed = bridge.replyTo(1);
    ASSERT_TRUE(closed);
    expectError(*closed);
    EXPECT_EQ(closed->value("reason", ""), "cancelled");
    EXPECT_TRUE(running.running()) << "cancelling must not end the app";
    // Polled, because the process may take a moment to vanish from the process list after the
    // reply. The program would sleep for 60 seconds if left alone, so its absence within 5 comes
    // from the cancel.
    EXPECT_TRUE(eventually(
        [&] {
            return !bridge
                        .call({{"op", "running"},
                               {"directory", scratch.text(L"Slow")}})["value"]["running"]
                        .get<bool>();
        },
        5s))
        << "the cancelled run's process must end";

    // Request 1 has been answered, so there is nothing left to cancel. That is a successful reply
    // saying false, not an error.
    expectValue(bridge.call({{"op", "cancel"}, {"target", 1}}), {{"cancelled", false}});
}

TEST(Bridge, RequestsMayCarryATimeLimit) {
    ScratchFolder scratch;
    const auto busy = scratch.copyFixture("winsys_echo_app.exe", L"Busy\\busy.exe");
    ChildProcess running(busy, {L"--sleep=60000"});
    ASSERT_TRUE(waitForReport(busy));

    BridgeProcess bridge;
    // The windowless program never closes, so only the limit of 300 ms can end this request. Its
    // reason is "deadline", which callers can tell from "cancelled".
    auto closed = bridge.call({{"op", "close"},
                               {"directory", scratch.text(L"Busy")},
                               {"executable", "busy.exe"},
                               {"timeoutMs", 300}});
    expectError(closed);
    EXPECT_EQ(closed.value("reason", ""), "deadline");
    // A negative limit is an error, not a request without a limit.
    expectError(bridge.call({{"op", "close"},
                             {"directory", scratch.text(L"Busy")},
                             {"executable", "busy.exe"},
                             {"timeoutMs", -1}}));
}

TEST(Bridge, AnswersMalformedRequestsWithoutStopping) {
    BridgeProcess bridge;
    struct Case {
        std::string line;
        json id;
    };
    // The first four lines have no usable id (not JSON, not an object, id absent, id a boolean)
    // and are answered with a null id. In the others the id is fine and is repeated, although the
    // operation is unknown or missing, or a field is absent or of the wrong type.
    const std::vector<Case> cases = {
        {"not json", nullptr},
        {"[1,2]", nullptr},
        {R"({"op":"installed","appId":"x"})", nullptr},
        {R"({"id":true,"op":"installed","appId":"x"})", nullptr},
        {R"({"id":5,"op":"format-disk"})", 5},
        {R"({"id":6,"op":"running"})", 6},
        {R"({"id":7,"op":"running","directory":7})", 7},
        {R"({"id":8,"op":"run","executable":"C:\\x.exe","arguments":"/SILENT"})", 8},
        {R"({"id":9})", 9},
    };
    // One bridge takes the lines one after another, so a reply to the next line also proves that
    // the previous one did not stop it.
    for (const Case& c : cases) {
        bridge.sendRaw(c.line + "\n");
        auto reply = bridge.next();
        ASSERT_TRUE(reply) << c.line;
        EXPECT_EQ(reply->at("id"), c.id) << c.line;
        expectError(*reply);
    }
    // Blank lines get no reply; CRLF line ends are fine.
    bridge.sendRaw("\n  \r\n{\"id\":10,\"op\":\"running\",\"directory\":\"\"}\r\n");
    // Had a blank line been answered, that reply would be first in the queue and the id would not
    // be 10.
    auto reply = bridge.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("id"), 10);
    expectValue(*reply, {{"running", false}});
}

TEST(Bridge, TranslatesBetweenWindowsAndHostPaths) {
    ScratchFolder scratch;
    const std::string content = "content " + newGuid();
    writeFile(scratch.path() / L"ファイル.txt", content);
    BridgeProcess bridge;

    auto host = bridge.call({{"op", "hostPath"}, {"path", scratch.text(L"ファイル.txt")}});
    ASSERT_EQ(host.at("ok"), true) << host.dump();
    const std::string hostPath = host["value"]["path"];
    EXPECT_TRUE(hostPath.starts_with('/')) << hostPath;
    EXPECT_TRUE(hostPath.ends_with("/ファイル.txt")) << hostPath;

    // The way back is checked by reading the file through the returned path, not by comparing
    // spellings, since one file can have several valid Windows paths.
    auto back = bridge.call({{"op", "windowsPath"}, {"path", hostPath}});
    ASSERT_EQ(back.at("ok"), true) << back.dump();
    auto windowsPath = winsys::toUtf16(back["value"]["path"].get<std::string>());
    ASSERT_TRUE(windowsPath);
    EXPECT_EQ(readFile(*windowsPath), content) << back.dump();

    // Wine's drive Z: stands for the host's root directory, so the two forms differ only in the
    // prefix and the slashes.
    expectValue(bridge.call({{"op", "hostPath"}, {"path", "Z:\\tmp\\nowhere"}}),
                {{"path", "/tmp/nowhere"}});
    expectValue(bridge.call({{"op", "windowsPath"}, {"path", "/tmp"}}), {{"path", "Z:\\tmp"}});

    // Relative and empty paths are refused, because the result would depend on the bridge's
    // current directory.
    for (std::string_view relative : {"tmp\\x", "x.txt", ""}) {
        expectError(bridge.call({{"op", "hostPath"}, {"path", relative}}));
    }
    expectError(bridge.call({{"op", "windowsPath"}, {"path", "tmp/x"}}));
}

TEST(Bridge, EndsWithItsInputAndKeepsNoPipeInItsChildren) {
    ScratchFolder scratch;
    const auto app = scratch.copyFixture("winsys_echo_app.exe", L"App\\app.exe");
    const auto busy = scratch.copyFixture("winsys_echo_app.exe", L"Busy\\busy.exe");
    ChildProcess running(busy, {L"--sleep=60000"});
    ASSERT_TRUE(waitForReport(busy));

    BridgeProcess bridge;
    expectValue(
        bridge.call({{"op", "spawn"}, {"executable", utf8(app)}, {"arguments", {"--sleep=60000"}}}),
        json::object());
    auto report = waitForReport(app);
    ASSERT_TRUE(report);
    // Opened while the program runs, so the handle keeps referring to this very process.
    // SYNCHRONIZE is needed for the wait below and PROCESS_TERMINATE for the clean-up.
    winsys::UniqueHandle spawned(
        OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, report->at("processId").get<DWORD>()));
    // Left unanswered on purpose: the busy program has no window to close, so this request is
    // still pending when the input ends.
    bridge.send({{"id", 1},
                 {"op", "close"},
                 {"directory", scratch.text(L"Busy")},
                 {"executable", "busy.exe"}});

    // The end of input must cancel the pending request, still deliver its reply, and then end the
    // bridge with code 0. The reply is read after the input is closed, which works because the
    // output is a separate pipe.
    bridge.closeInput();
    auto closed = bridge.replyTo(1);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->value("reason", ""), "cancelled") << closed->dump();
    EXPECT_EQ(bridge.waitForExit(10s), std::optional<DWORD>(0));
    // The output ends only when the last copy of its write end is closed. The spawned program is
    // still asleep at this point, so an inherited copy in it would make this fail.
    EXPECT_TRUE(bridge.outputEnded(5s)) << "a program the bridge started holds its output open";
    // A wait of zero that times out means the process has not ended.
    EXPECT_EQ(WaitForSingleObject(spawned.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the spawned program outlives the bridge";
    // The program would otherwise sleep on for the rest of its 60 seconds.
    TerminateProcess(spawned.get(), 0);
}

}  // namespace
}  // namespace lumivox::winsys_test
