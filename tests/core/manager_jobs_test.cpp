/*
 * Drives the manager's jobs from start to end against a local HTTP server and a fake system that
 * records what it is asked to do. An install downloads and verifies a file, closes the running app
 * if that is allowed, runs the installer and then checks the registered version. Uninstalling,
 * launching, opening links and the launcher's own update have tests of their own. Jobs run in the
 * background, so a test publishes its document, calls refresh and sets the system's hooks first,
 * then starts the job and waits before it looks at the outcome.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "manager_test_support.hpp"
#include "support/gate.hpp"

namespace lumivox {
namespace {

using namespace manager_test;
using namespace std::chrono_literals;

const std::string kAppId = "{11111111-2222-3333-4444-555555555555}";
const std::string kLocation = "C:\\Apps\\Ovidra";
const std::string kInstaller = std::string(300 * 1024, 'i');  // a few transfer buffers

std::string digestOf(const std::string& content) {
    return sha256Hex(content);
}

// Calls startJob, setJob and fail by hand with no task behind them, so that a phase lasts as long
// as the checks need it.
TEST(Jobs, StartRefusedWhileBusyAndReplacesFinishedJobs) {
    test_support::ScratchDirectory scratch;
    ClientEnvironment environment;
    environment.transport = std::make_shared<CurlTransport>();
    auto manager = std::make_shared<Manager>(
        "0.1.22", std::make_shared<const Client>(NewClient("http://127.0.0.1:9", environment)),
        std::make_shared<test_support::FakeSystem>(), scratch.path().string());

    // startJob hands back the job's context, which is kept to see whether CancelJob reaches it.
    auto first = manager->startJob(
        {.AppID = "a", .Action = JobAction::install, .Phase = JobPhase::downloading});
    ASSERT_TRUE(first);
    for (JobPhase busy : {JobPhase::downloading, JobPhase::verifying, JobPhase::closing,
                          JobPhase::installing, JobPhase::uninstalling}) {
        // Changes nothing but the phase, so the phase alone must be what makes the manager busy.
        manager->setJob([&](Job& job) { job.Phase = busy; });
        auto refused = manager->startJob({.AppID = "b", .Action = JobAction::install});
        ASSERT_FALSE(refused) << toText(busy);
        EXPECT_EQ(refused.error().text(),
                  "ほかの処理を実行中です。終わってからもう一度お試しください");
        // A refusal leaves the job that holds the slot as it was and does not put "b" in its
        // place.
        EXPECT_EQ(manager->State().Job->AppID, "a");
    }

    // Cancel works only while downloading and only reaches the context.
    manager->setJob([](Job& job) { job.Phase = JobPhase::verifying; });
    manager->CancelJob();
    EXPECT_FALSE(first->done());
    manager->DismissJob();
    EXPECT_TRUE(manager->State().Job.has_value());  // busy jobs are not dismissed
    // The 42 must still be there after fail below: ending a job sets its phase and message but
    // keeps its progress.
    manager->setJob([](Job& job) {
        job.Phase = JobPhase::downloading;
        job.Received = 42;
    });
    manager->CancelJob();
    EXPECT_TRUE(first->done());
    EXPECT_EQ(manager->State().Job->Phase, JobPhase::downloading);  // the task reports the end
    // fail picks the end phase from the error. The context's own cancellation error gives
    // cancelled, while the unreachable error further down gives failed with its text as the
    // message.
    manager->fail(*first->err());
    auto cancelled = *manager->State().Job;
    EXPECT_EQ(cancelled.Phase, JobPhase::cancelled);
    EXPECT_EQ(cancelled.Message, "中止しました");
    EXPECT_EQ(cancelled.Received, 42);

    // The cancelled job was not dismissed: a job that has ended makes room by itself.
    auto second = manager->startJob(
        {.AppID = "b", .Action = JobAction::install, .Phase = JobPhase::downloading});
    ASSERT_TRUE(second);
    EXPECT_EQ(manager->State().Job->AppID, "b");
    // %w is replaced by the text of the wrapped error, so the message starts with that sentence
    // and goes on with the one given here.
    manager->fail(Error::wrap(errUnreachable(), "%w。ダウンロードが途中で止まりました"));
    EXPECT_EQ(manager->State().Job->Phase, JobPhase::failed);
    EXPECT_EQ(manager->State().Job->Message,
              "更新ファイルの配信先に接続できません。ダウンロードが途中で止まりました");
    manager->DismissJob();
    EXPECT_FALSE(manager->State().Job.has_value());
    manager->DismissJob();
    manager->CancelJob();  // without a job: nothing happens
    EXPECT_FALSE(manager->State().Job.has_value());
}

TEST(Jobs, JobJsonKeys) {
    Job job{.AppID = "ovidra",
            .Action = JobAction::update,
            .Phase = JobPhase::downloading,
            .Received = 5,
            .Total = -1,
            .Message = "m"};
    // The whole text is compared, so a changed order of the keys fails as well as a changed name.
    // The negative total is written as it is.
    EXPECT_EQ(toJson(job).dump(),
              R"({"appId":"ovidra","action":"update","phase":"downloading","received":5,)"
              R"("total":-1,"message":"m"})");
}

// The page reads these names: they stay exactly as they are.
TEST(Jobs, PhasesAndActionsKeepTheirNamesInTheJson) {
    const std::pair<JobPhase, std::string_view> phases[] = {
        {JobPhase::downloading, "downloading"},
        {JobPhase::verifying, "verifying"},
        {JobPhase::closing, "closing"},
        {JobPhase::installing, "installing"},
        {JobPhase::uninstalling, "uninstalling"},
        {JobPhase::done, "done"},
        {JobPhase::failed, "failed"},
        {JobPhase::cancelled, "cancelled"},
    };
    for (const auto& [phase, name] : phases) {
        EXPECT_EQ(toJson(Job{.Phase = phase})["phase"].get<std::string>(), name);
    }
    const std::pair<JobAction, std::string_view> actions[] = {
        {JobAction::install, "install"},
        {JobAction::update, "update"},
        {JobAction::uninstall, "uninstall"},
        {JobAction::launcher, "launcher"},
    };
    for (const auto& [action, name] : actions) {
        EXPECT_EQ(toJson(Job{.Action = action})["action"].get<std::string>(), name);
    }
}

// Publishes version 2.0.0 of one app and makes the fake system act as an installer that succeeds.
// Tests that need another outcome replace onRun, and tests of an update register an older version
// first.
class Install : public ManagerFixture {
  protected:
    std::string url;

    void SetUp() override {
        ManagerFixture::SetUp();
        url = publish("ovidra-2.0.0.exe", kInstaller);
        setDocument(R"({"apps": [)" +
                    entry("ovidra", kAppId, "2.0.0", url, digestOf(kInstaller), "Ovidra") + "]}");
        // setDocument changes what the server offers; the manager has to fetch it before it can
        // install from it.
        refresh();
        // The installer registers the new version, as Inno Setup does.
        system->onRun = [this](const Context&, const std::string& path,
                               const std::vector<std::string>&) -> Result<std::int64_t> {
            // Noted during the run, since the file is gone again once the job has ended.
            installerSeen = std::filesystem::exists(path);
            // An exit code of 0 is not enough: without this entry the job could not confirm the
            // new version and would fail.
            system->install(kAppId, {.Version = "2.0.0",
                                     .Location = kLocation,
                                     .Uninstall = kLocation + "\\unins000.exe"});
            return 0;
        };
    }

    // With the error_code form a missing folder gives an empty list and no exception, so an empty
    // result covers both a removed file and a folder that was never made.
    std::vector<std::string> downloadsLeft() {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& item :
             std::filesystem::directory_iterator(scratch.path() / "downloads", error)) {
            names.push_back(item.path().filename().string());
        }
        return names;
    }

    bool installerSeen = false;
};

TEST_F(Install, FreshInstallRunsTheInstallerSilentlyAndConfirmsTheVersion) {
    ASSERT_TRUE(manager->Install("ovidra", false));
    Job job = waitForJobEnd();
    EXPECT_EQ(job.Action, JobAction::install);
    EXPECT_EQ(job.Phase, JobPhase::done) << job.Message;
    EXPECT_EQ(job.Message, "Ovidra v2.0.0 をインストールしました");
    // The count ends at the full size, 300 * 1024 = 307200 bytes.
    EXPECT_EQ(job.Received, static_cast<std::int64_t>(kInstaller.size()));
    EXPECT_TRUE(installerSeen);

    auto calls = system->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "run");
    // The local name is built from the app and its version, not taken from the address, which ends
    // in ovidra-2.0.0.exe.
    EXPECT_EQ(std::filesystem::path(calls[0].path).filename(), "ovidra-2.0.0-setup.exe");
    EXPECT_EQ(
        calls[0].arguments,
        (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-",
                                  "/NOCANCEL", "/NOCLOSEAPPLICATIONS", "/NORESTARTAPPLICATIONS"}));
    EXPECT_TRUE(downloadsLeft().empty());
}

// These checks come before a job is made, so a refusal is the result of the call itself and the
// state shows no job.
TEST_F(Install, RefusalsStartNoJob) {
    struct Case {
        const char* name;
        std::string installedVersion;
        bool running;
        // Install's second argument, the permission to close a running app. The version cases are
        // refused even with it; the running case needs it to be false, or the app could be closed
        // and the install go on.
        bool flag;
        std::string id;
        std::string message;
    };
    // A higher installed version also counts as up to date: 2.1.0 against the offered 2.0.0 is
    // refused, and the message names the installed one.
    const Case cases[] = {
        {"unknown", "", false, false, "nothing", "アプリが見つかりません"},
        {"same version", "2.0.0", false, true, "ovidra", "すでに最新版（v2.0.0）です"},
        {"newer", "2.1.0", false, true, "ovidra", "すでに最新版（v2.1.0）です"},
        {"running", "1.0.0", true, false, "ovidra",
         "Ovidraが起動中です。アプリを終了してから実行してください（通知領域に常駐している場合は"
         "、アイコンの右クリックから終了できます）"},
    };
    for (const auto& c : cases) {
        // The rounds share one fake system, so the entry left by the round before is cleared
        // first.
        system->uninstall(kAppId);
        if (!c.installedVersion.empty()) {
            system->install(kAppId, {.Version = c.installedVersion, .Location = kLocation});
        }
        system->setRunning(kLocation, c.running);
        auto result = manager->Install(c.id, c.flag);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().text(), c.message) << c.name;
        EXPECT_FALSE(manager->State().Job.has_value()) << c.name;
    }
}

TEST_F(Install, UpdateClosesTheRunningAppWhenAllowed) {
    system->install(kAppId, {.Version = "1.0.0", .Location = kLocation});
    system->setRunning(kLocation, true);
    std::vector<JobPhase> phases;
    system->onClose = [&](const Context& context, const std::string& directory) -> Status {
        // The hook runs in the middle of the job, so this is the phase shown while the app is
        // being closed.
        phases.push_back(manager->State().Job->Phase);
        // An app may never end, so the wait for it has to carry a time limit.
        EXPECT_TRUE(context.deadline().has_value());
        // From here on the system reports the app as ended, which lets the update go on to the
        // installer.
        system->setRunning(directory, false);
        return {};
    };
    ASSERT_TRUE(manager->Install("ovidra", true));
    Job job = waitForJobEnd();
    EXPECT_EQ(job.Action, JobAction::update);
    EXPECT_EQ(job.Phase, JobPhase::done) << job.Message;
    EXPECT_EQ(job.Message, "Ovidra を v2.0.0 に更新しました");
    EXPECT_EQ(phases, (std::vector<JobPhase>{JobPhase::closing}));
    auto calls = system->calls();
    // Two calls in a fixed order: the app is closed before the installer runs.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, "close");
    EXPECT_EQ(calls[0].path, kLocation);
    EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"ovidra.exe"});
    EXPECT_EQ(calls[1].op, "run");
}

TEST_F(Install, AppThatDoesNotEndStopsTheUpdate) {
    system->install(kAppId, {.Version = "1.0.0", .Location = kLocation});
    system->setRunning(kLocation, true);
    // Stands for an app that is still open when the time allowed for closing has run out.
    system->onClose = [](const Context&, const std::string&) -> Status {
        return std::unexpected(deadlineError());
    };
    ASSERT_TRUE(manager->Install("ovidra", true));
    Job job = waitForJobEnd();
    EXPECT_EQ(job.Phase, JobPhase::failed);
    EXPECT_EQ(job.Message,
              "Ovidraが終了しなかったため更新を中止しました。作業を保存してアプリを終了し、もう一度"
              "更新してください");
    // The close itself may be recorded, so the list is not expected to be empty; it is a run that
    // must be missing.
    for (const auto& call : system->calls()) {
        EXPECT_NE(call.op, "run");
    }
    EXPECT_TRUE(downloadsLeft().empty());
}

// Whether the app is running is looked at when Install is called and again after the download. The
// gate keeps the download waiting so that the app can start between these two looks.
TEST_F(Install, AppStartedDuringTheDownloadWithoutPermission) {
    system->install(kAppId, {.Version = "1.0.0", .Location = kLocation});
    test_support::Gate release;
    server.routes().Get("/held/ovidra.exe", [&](const auto&, auto& response) {
        // The limit lets the handler return even if the gate is not opened.
        release.waitFor(20s);
        response.set_content(kInstaller, "application/octet-stream");
    });
    setDocument(R"({"apps": [)" +
                entry("ovidra", kAppId, "2.0.0", server.url("/held/ovidra.exe"),
                      digestOf(kInstaller), "Ovidra") +
                "]}");
    refresh();
    // Accepted, since the app is not running yet; the false matters later, when it is found
    // running and may not be closed.
    ASSERT_TRUE(manager->Install("ovidra", false));
    system->setRunning(kLocation, true);
    // Opened after setRunning, so the download cannot finish before the app counts as running.
    release.open();
    Job job = waitForJobEnd();
    EXPECT_EQ(job.Phase, JobPhase::failed);
    EXPECT_EQ(job.Message, "Ovidraが起動中です。終了を確認してから更新してください");
    EXPECT_TRUE(downloadsLeft().empty());
}

TEST_F(Install, InstallerFailuresShowTheExitCode) {
    struct Case {
        Result<std::int64_t> outcome;
        std::string message;
    };
    // 3221225477 is above 2147483647, the largest signed 32-bit number, so the code must stay 64
    // bits wide all the way to the message. An installer that could not be started has no exit
    // code and is shown as -1.
    const Case cases[] = {
        {2, "インストールに失敗しました（終了コード 2）。もう一度お試しください"},
        {3221225477, "インストールに失敗しました（終了コード 3221225477）。もう一度お試しください"},
        {std::unexpected(Error("cannot start")),
         "インストールに失敗しました（終了コード -1）。もう一度お試しください"},
    };
    for (const auto& c : cases) {
        system->onRun = [&](const Context&, const std::string&, const std::vector<std::string>&) {
            return c.outcome;
        };
        ASSERT_TRUE(manager->Install("ovidra", false));
        Job job = waitForJobEnd();
        EXPECT_EQ(job.Phase, JobPhase::failed);
        EXPECT_EQ(job.Message, c.message);
        EXPECT_TRUE(downloadsLeft().empty());
    }
}

TEST_F(Install, InstallerThatLeavesTheOldVersionIsNotConfirmed) {
    system->install(kAppId, {.Version = "1.0.0", .Location = kLocation});
    // Reports success but registers nothing, so the system still has 1.0.0 where 2.0.0 is
    // expected. The job must judge by the registered version and not by the exit code alone.
    system->onRun = [](const Context&, const std::string&, const std::vector<std::string>&) {
        return Result<std::int64_t>(0);
    };
    ASSERT_TRUE(manager->Install("ovidra", true));
    Job job = waitForJobEnd();
    EXPECT_EQ(job.Phase, JobPhase::failed);
    EXPECT_EQ(job.Message, "インストール後にアプリを確認できませんでした");
}

TEST_F(Install, InstallerChangedAfterItsDownloadNeverRuns) {
    struct Case {
        std::string name;
        std::function<void(const std::string&)> change;
        std::string message;
    };
    // A file with other content or another length gets the message about a mismatch; a file that
    // is no longer there gets the one about storing it.
    const Case cases[] = {
        {"one byte changed",
         [](const std::string& path) {
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             // Offset 1000 lies inside the 307200 bytes, so the length stays the same and the
             // content alone gives the change away.
             file.seekp(1000);
             file.put('X');
         },
         "ダウンロードしたファイルが公開されたものと一致しません。安全のため中止しました"},
        {"cut short", [](const std::string& path) { std::filesystem::resize_file(path, 1000); },
         "ダウンロードしたファイルが公開されたものと一致しません。安全のため中止しました"},
        {"gone", [](const std::string& path) { std::filesystem::remove(path); },
         "ダウンロードしたファイルを保存できません"},
    };
    for (const auto& c : cases) {
        // Changes the file when it is already on disk but not yet held, so a check made during the
        // transfer alone would miss it.
        system->beforeHold = c.change;
        ASSERT_TRUE(manager->Install("ovidra", false)) << c.name;
        Job job = waitForJobEnd();
        EXPECT_EQ(job.Phase, JobPhase::failed) << c.name;
        EXPECT_EQ(job.Message, c.message) << c.name;
        // The list is not cleared between rounds, so a run in an earlier round would show here
        // too.
        EXPECT_TRUE(system->calls().empty()) << c.name << ": the installer ran";
        EXPECT_TRUE(downloadsLeft().empty()) << c.name;
    }
}

TEST_F(Install, InstallerIsReleasedAndRemovedBeforeTheJobEnds) {
    // The next job for the same app and version may start as soon as this one has ended, and
    // downloads to the same name: by then this job must have let go of it.
    struct Case {
        const char* name;
        std::int64_t exitCode;
        JobPhase end;
    };
    const Case cases[] = {
        {"installed", 0, JobPhase::done},
        {"installer failed", 2, JobPhase::failed},
    };
    for (const auto& c : cases) {
        system->uninstall(kAppId);
        // Stays empty if the hold is never released, and the comparison at the end of the round
        // then fails.
        std::optional<JobPhase> phaseAtRelease;
        system->onRelease = [&] { phaseAtRelease = manager->State().Job->Phase; };
        system->onRun = [&](const Context&, const std::string&, const std::vector<std::string>&) {
            if (c.exitCode == 0) {
                system->install(kAppId, {.Version = "2.0.0", .Location = kLocation});
            }
            return Result<std::int64_t>(c.exitCode);
        };
        ASSERT_TRUE(manager->Install("ovidra", false)) << c.name;
        // Polls for the end phase itself, so that the folder is looked at as soon as the end can
        // be seen. A file removed a little later would be found by the check that follows.
        ASSERT_TRUE(eventually([&] {
            auto job = manager->State().Job;
            return job && job->Phase == c.end;
        })) << c.name;
        EXPECT_TRUE(downloadsLeft().empty()) << c.name;
        // The hooks refer to variables of this round, and onRelease writes one of them. The work
        // has to be over before that one is read and before the round ends.
        manager->waitForBackgroundWork();
        // Still installing, not the end phase: the hold was released before the job announced its
        // end.
        EXPECT_EQ(phaseAtRelease, JobPhase::installing) << c.name;
    }
}

TEST_F(Install, TaskThatThrowsFailsTheJobAndTheNextJobRuns) {
    // Keeps the fixture's working installer, to be put back for the second install.
    auto installer = system->onRun;
    system->onRun = [](const Context&, const std::string&,
                       const std::vector<std::string>&) -> Result<std::int64_t> {
        // Thrown inside the job's task. It has to end as a failed job with the general message,
        // without the words of the exception.
        throw std::runtime_error("the system broke");
    };
    ASSERT_TRUE(manager->Install("ovidra", false));
    Job broken = waitForJobEnd();
    EXPECT_EQ(broken.Phase, JobPhase::failed);
    EXPECT_EQ(broken.Message, kInternalError);
    EXPECT_TRUE(downloadsLeft().empty());

    system->onRun = installer;
    // Accepted because the broken job reached an end phase; a job left in installing would have
    // kept the manager busy.
    ASSERT_TRUE(manager->Install("ovidra", false));
    EXPECT_EQ(waitForJobEnd().Phase, JobPhase::done);
}

TEST_F(Install, ProgramThatIsNotTheHeldInstallerIsEndedBeforeItRuns) {
    system->onHeldStart = [](const std::string&) -> Status {
        // The notVerified identity selects the message about a mismatch. A plain error from the
        // run would give the failure message with exit code -1 instead.
        return std::unexpected(Error("another program", ErrorIdentity::notVerified));
    };
    ASSERT_TRUE(manager->Install("ovidra", false));
    Job job = waitForJobEnd();
    EXPECT_EQ(job.Phase, JobPhase::failed);
    EXPECT_EQ(job.Message,
              "ダウンロードしたファイルが公開されたものと一致しません。安全のため中止しました");
    EXPECT_TRUE(system->calls().empty()) << "the installer ran";
    EXPECT_TRUE(downloadsLeft().empty());
}

TEST_F(Install, HeldInstallerIsCheckedForThePublisherOnlyWhenOneIsSet) {
    ASSERT_TRUE(manager->Install("ovidra", false));
    EXPECT_EQ(waitForJobEnd().Phase, JobPhase::done);
    // Without this the second install would be refused, as 2.0.0 would already be installed.
    system->uninstall(kAppId);
    manager->InstallerPublisher = "CN=Lumivox KK, C=JP";
    ASSERT_TRUE(manager->Install("ovidra", false));
    EXPECT_EQ(waitForJobEnd().Phase, JobPhase::done);
    // One entry for each hold, in order: an empty name for the first, when no publisher was set,
    // and the configured name for the second.
    EXPECT_EQ(system->heldPublishers(), (std::vector<std::string>{"", "CN=Lumivox KK, C=JP"}));
}

TEST_F(Install, InstallerWhoseTransferDropsTwiceIsInstalledFromOneJoinedFile) {
    // Bytes that differ from place to place, so a piece joined at the wrong offset shows.
    std::string installer(700 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < installer.size(); ++i) {
        // The i / 251 part keeps the pattern from repeating every 256 bytes. Byte 1 is 7919 % 256
        // = 239, while byte 257 is 240, since 257 / 251 adds 1.
        installer[i] = static_cast<char>((i * 7919 + i / 251) % 256);
    }
    url = publish("ovidra-2.0.0-drops.exe", installer);
    setDocument(R"({"apps": [)" +
                entry("ovidra", kAppId, "2.0.0", url, digestOf(installer), "Ovidra") + "]}");
    refresh();
    std::vector<std::string> besideTheInstaller;
    std::string ran;
    system->onRun = [&](const Context&, const std::string& path,
                        const std::vector<std::string>&) -> Result<std::int64_t> {
        // Listed while the installer runs, so a partial piece left beside the joined file would
        // show.
        besideTheInstaller = downloadsLeft();
        std::ifstream file(path, std::ios::binary);
        ran.assign(std::istreambuf_iterator<char>(file), {});
        system->install(
            kAppId,
            {.Version = "2.0.0", .Location = kLocation, .Uninstall = kLocation + "\\unins000.exe"});
        return 0;
    };
    installerDrops = 2;
    // Requests are counted as a difference, so that earlier ones do not matter.
    const int before = installerRequests;

    ASSERT_TRUE(manager->Install("ovidra", false));
    Job job = waitForJobEnd();

    EXPECT_EQ(job.Phase, JobPhase::done) << job.Message;
    // Bytes that had arrived before a drop are not counted twice: the end value is 700 * 1024 + 3
    // = 716803, although it took several requests.
    EXPECT_EQ(job.Received, static_cast<std::int64_t>(installer.size()));
    // Two transfers that drop and one that completes make three requests, with one wait before
    // each of the two retries.
    EXPECT_EQ(installerRequests - before, 3);
    EXPECT_EQ(transportClock->waits().size(), 2u);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both long strings when they
    // differ.
    EXPECT_TRUE(ran == installer);
    EXPECT_EQ(besideTheInstaller, std::vector<std::string>{"ovidra-2.0.0-setup.exe"});
    EXPECT_TRUE(downloadsLeft().empty());
}

TEST_F(Install, SecondInstallWhileBusyAndCancelDuringDownload) {
    // Shared with the server's handler, which may still be returning when the test ends.
    auto started = std::make_shared<test_support::Gate>();
    auto release = std::make_shared<test_support::Gate>();
    server.routes().Get("/slow/ovidra.exe", [started, release](const auto&, auto& response) {
        response.set_content_provider(
            kInstaller.size(), "application/octet-stream",
            [started, release](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The first call sends 1024 of the 307200 bytes and reports that it did. The next
                // call blocks, so the job stays in downloading until it is cancelled.
                if (offset == 0) {
                    sink.write(kInstaller.data(), 1024);
                    started->open();
                    return true;
                }
                release->waitFor(20s);
                return false;  // the transfer breaks off if it gets this far
            });
    });
    setDocument(R"({"apps": [)" +
                entry("ovidra", kAppId, "2.0.0", server.url("/slow/ovidra.exe"),
                      digestOf(kInstaller), "Ovidra") +
                "]}");
    refresh();
    ASSERT_TRUE(manager->Install("ovidra", false));
    // The first job cannot have finished, as the server holds back the rest of its file, so this
    // call is sure to meet a busy manager.
    auto second = manager->Install("ovidra", false);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "ほかの処理を実行中です。終わってからもう一度お試しください");
    // Waits until bytes have been sent, so the cancel meets a transfer that is under way.
    ASSERT_TRUE(started->waitFor(20s));
    manager->CancelJob();
    Job job = waitForJobEnd();
    // Opened after the job has ended: the cancel has to break off the download by itself, without
    // help from the server.
    release->open();
    EXPECT_EQ(job.Phase, JobPhase::cancelled);
    EXPECT_EQ(job.Message, "中止しました");
    EXPECT_TRUE(system->calls().empty());
    EXPECT_TRUE(downloadsLeft().empty());
}

// Starts with the app registered at 1.0.0 together with its uninstaller. Running the uninstaller
// does not remove this entry by itself, so a test decides when it disappears.
class Uninstall : public ManagerFixture {
  protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        setDocument(R"({"apps": [)" + entry("ovidra", kAppId, "2.0.0", "", "", "Ovidra") + "]}");
        refresh();
        system->install(
            kAppId,
            {.Version = "1.0.0", .Location = kLocation, .Uninstall = kLocation + "\\unins000.exe"});
    }
};

TEST_F(Uninstall, DoneOnceTheEntryIsGoneWhateverTheExitCode) {
    // Atomic, as the job's task writes it in the hook while the test reads it.
    std::atomic<int> looks = 0;
    system->onRun = [&](const Context&, const std::string&, const std::vector<std::string>&) {
        // The number of looks at the installed apps up to this point; whatever is added later
        // comes from the checks after the uninstaller.
        looks = system->installedQueries();
        return Result<std::int64_t>(5);
    };
    ASSERT_TRUE(manager->Uninstall("ovidra"));
    manager->CancelJob();  // an uninstall cannot be cancelled
    // The entry disappears only after the uninstaller ended: the job keeps looking.
    clock->awaitWaits(1);
    // The clock moves on after the job has begun its first wait; awaitWaits makes sure of that
    // order.
    clock->advance(500ms);
    clock->awaitWaits(2);
    // The job looked once before its first wait and once more before the second, which makes at
    // least two looks since the run.
    ASSERT_GE(system->installedQueries(), looks + 2);
    EXPECT_EQ(manager->State().Job->Phase, JobPhase::uninstalling);
    // The entry goes while the job is waiting, so the next advance lets it look again and find
    // nothing.
    system->uninstall(kAppId);
    clock->advance(500ms);
    Job job = waitForJobEnd();
    EXPECT_EQ(job.Action, JobAction::uninstall);
    EXPECT_EQ(job.Phase, JobPhase::done);
    EXPECT_EQ(job.Message,
              "Ovidraをアンインストールしました（作成したファイルや設定は残っています）");
    auto calls = system->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, kLocation + "\\unins000.exe");
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"}));
}

TEST_F(Uninstall, GivesUpAfterThreeMinutes) {
    ASSERT_TRUE(manager->Uninstall("ovidra"));
    clock->awaitWaits(1);
    clock->advance(500ms);
    clock->awaitWaits(2);
    ASSERT_GE(system->installedQueries(), 3);
    // One step beyond the limit: 181 s is more than 3 * 60 = 180 s, which spares the test some 360
    // waits of half a second.
    clock->advance(181s);
    Job job = waitForJobEnd();
    EXPECT_EQ(job.Phase, JobPhase::failed);
    EXPECT_EQ(job.Message,
              "アンインストールが完了しませんでした。Windowsの「アプリ」一覧からお試しください");
}

TEST_F(Uninstall, UninstallerThatCannotStart) {
    // An error in place of an exit code means that the uninstaller did not start. The clock is not
    // moved in this test, so the job has to fail at once and not wait for the entry to go.
    system->onRun = [](const Context&, const std::string&, const std::vector<std::string>&) {
        return Result<std::int64_t>(std::unexpected(Error("missing")));
    };
    ASSERT_TRUE(manager->Uninstall("ovidra"));
    Job job = waitForJobEnd();
    EXPECT_EQ(job.Phase, JobPhase::failed);
    EXPECT_EQ(job.Message, "アンインストールを開始できませんでした");
}

TEST_F(Uninstall, Refusals) {
    system->setRunning(kLocation, true);
    auto running = manager->Uninstall("ovidra");
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error().text(), "Ovidraが起動中です。アプリを終了してから実行してください");
    // An entry that names no uninstaller is treated as not installed, even though it has a version
    // and a location.
    system->install(kAppId, {.Version = "1.0.0", .Location = kLocation, .Uninstall = ""});
    EXPECT_EQ(manager->Uninstall("ovidra").error().text(), "Ovidraはインストールされていません");
    EXPECT_EQ(manager->Uninstall("x").error().text(), "アプリが見つかりません");
    EXPECT_TRUE(system->calls().empty());
    EXPECT_FALSE(manager->State().Job.has_value());
}

TEST_F(Uninstall, LaunchStartsTheRegisteredExecutable) {
    // A real folder, because Launch looks for the executable on disk; the space in its name has to
    // survive as far as the recorded call.
    std::filesystem::path folder = scratch.path() / "Ovidra App";
    std::filesystem::create_directories(folder);
    system->install(kAppId, {.Version = "1.0.0", .Location = folder.string()});
    auto missing = manager->Launch("ovidra");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "Ovidraの実行ファイルが見つかりません。インストールし直してください");

    // The mere presence of the file turns the refusal above into a start.
    std::ofstream(folder / "ovidra.exe") << "program";
    // A busy job elsewhere does not hold a launch back.
    ASSERT_TRUE(manager->startJob(
        {.AppID = "other", .Action = JobAction::install, .Phase = JobPhase::downloading}));
    ASSERT_TRUE(manager->Launch("ovidra"));
    auto calls = system->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "start");
    EXPECT_EQ(calls[0].path, (folder / "ovidra.exe").string());
    EXPECT_EQ(calls[0].arguments, std::vector<std::string>{folder.string()});

    system->onStart = [](const std::string&) -> Status {
        return failure("アプリを起動できませんでした");
    };
    EXPECT_EQ(manager->Launch("ovidra").error().text(), "アプリを起動できませんでした");
    // Without a location there is no folder to look in, so the answer is that the app is not
    // installed, not that its executable is missing.
    system->install(kAppId, {.Version = "1.0.0", .Location = ""});
    EXPECT_EQ(manager->Launch("ovidra").error().text(), "Ovidraはインストールされていません");
}

TEST_F(Uninstall, OnlyVouchedLinksOpen) {
    std::string downloadPage = manager->Client->settings.downloadPage;
    struct Case {
        std::string link;
        bool opened;
    };
    // The download page has to match exactly: an added slash or query is enough for a refusal. The
    // manual's link is accepted together with its fragment.
    const Case cases[] = {
        {server.url("/manual#ovidra"), true},
        {downloadPage, true},
        {downloadPage + "/", false},
        {downloadPage + "?from=launcher", false},
        {"https://elsewhere.example/download", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases) {
        auto result = manager->OpenURL(c.link);
        EXPECT_EQ(static_cast<bool>(result), c.opened) << c.link;
        if (!c.opened) {
            EXPECT_EQ(result.error().text(), "このリンクは開けません");
        }
    }
    // The two accepted links and none of the four refused ones reached the system.
    EXPECT_EQ(system->calls().size(), 2u);
    system->onOpenUrl = [](const std::string&) -> Status { return failure("shell refused"); };
    // An accepted link can still fail to open, and the system's own error is then passed on
    // unchanged.
    EXPECT_EQ(manager->OpenURL(downloadPage).error().text(), "shell refused");
}

// Offers a launcher of a chosen version. Exit is replaced by a counter, so a test can see that the
// launcher would have ended while the test program runs on.
class SelfUpdate : public ManagerFixture {
  protected:
    std::atomic<int> exits = 0;

    void publishLauncher(const std::string& version) {
        // The version is part of the content, so each version has a digest of its own.
        std::string content = "launcher installer " + version;
        std::string url = publish("launcher-" + version + ".exe", content);
        setDocument(R"({"apps": [)" + entry("ovidra", kAppId, "2.0.0", "", "") +
                    R"(], "launcher": {"latest": ")" + version + R"(", "installer_url": ")" + url +
                    R"(", "installer_sha256": ")" + digestOf(content) + R"("}})");
        refresh();
        manager->Exit = [this] { ++exits; };
    }
};

TEST_F(SelfUpdate, DownloadsStartsTheInstallerAndEnds) {
    publishLauncher("0.2.0");
    ASSERT_TRUE(manager->UpdateLauncher());
    // A self-update that succeeds stays in installing and reaches no end phase, so the test waits
    // for the background work instead of the job's end.
    manager->waitForBackgroundWork();
    ASSERT_EQ(exits.load(), 1);
    Job job = *manager->State().Job;
    EXPECT_EQ(job.AppID, "launcher");
    EXPECT_EQ(job.Action, JobAction::launcher);
    EXPECT_EQ(job.Phase, JobPhase::installing);
    EXPECT_EQ(job.Message, "ランチャーを更新して再起動します");
    auto calls = system->calls();
    ASSERT_EQ(calls.size(), 1u);
    // The installer is spawned and not run: the launcher ends itself after starting it and does
    // not wait for an exit code.
    EXPECT_EQ(calls[0].op, "spawn");
    EXPECT_EQ(std::filesystem::path(calls[0].path).filename(), "launcher-0.2.0-setup.exe");
    EXPECT_TRUE(std::filesystem::exists(calls[0].path));  // the installer runs from it
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-"}));
}

TEST_F(SelfUpdate, InstallerThatCannotStartKeepsTheLauncherRunning) {
    publishLauncher("0.3.0");
    // The download and its check succeed; what fails is the start of the installer.
    system->onSpawn = [](const std::string&) -> Status { return failure("no"); };
    // The next self-update downloads to the same name: the hold is gone before this one ends.
    std::optional<JobPhase> phaseAtRelease;
    system->onRelease = [&] { phaseAtRelease = manager->State().Job->Phase; };
    ASSERT_TRUE(manager->UpdateLauncher());
    Job job = waitForJobEnd();
    EXPECT_EQ(job.Phase, JobPhase::failed);
    EXPECT_EQ(job.Message, "更新を開始できませんでした");
    // Exit must not be called here, or the launcher would end with no installer to bring it back.
    EXPECT_EQ(exits.load(), 0);
    EXPECT_EQ(phaseAtRelease, JobPhase::installing);
}

TEST_F(SelfUpdate, ProgramThatIsNotTheHeldInstallerNeverStarts) {
    publishLauncher("0.3.0");
    // The same identity as for an app's installer gives the same message, not the general one
    // about an update that could not be started.
    system->onHeldStart = [](const std::string&) -> Status {
        return std::unexpected(Error("another program", ErrorIdentity::notVerified));
    };
    ASSERT_TRUE(manager->UpdateLauncher());
    Job job = waitForJobEnd();
    EXPECT_EQ(job.Phase, JobPhase::failed);
    EXPECT_EQ(job.Message,
              "ダウンロードしたファイルが公開されたものと一致しません。安全のため中止しました");
    EXPECT_TRUE(system->calls().empty()) << "the installer started";
    EXPECT_EQ(exits.load(), 0);
}

TEST_F(SelfUpdate, LaunchersOwnInstallerIsCheckedForThePublisher) {
    publishLauncher("0.3.0");
    manager->InstallerPublisher = "CN=Lumivox KK, C=JP";
    ASSERT_TRUE(manager->UpdateLauncher());
    manager->waitForBackgroundWork();
    EXPECT_EQ(exits.load(), 1);
    // The launcher's own installer is held with the configured publisher too, and it is held once.
    EXPECT_EQ(system->heldPublishers(), (std::vector<std::string>{"CN=Lumivox KK, C=JP"}));
}

TEST_F(SelfUpdate, NothingNewerMeansNoJob) {
    // An equal version is not a newer one, so the call is refused before a job is made.
    publishLauncher("0.1.22");
    auto result = manager->UpdateLauncher();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "ランチャーは最新版です");
    EXPECT_FALSE(manager->State().Job.has_value());
}

}  // namespace
}  // namespace lumivox
