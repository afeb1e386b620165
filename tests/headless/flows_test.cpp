// The launcher's main flows end to end: lumivox-headless as a real process, a catalog server and
// an installer host on loopback, and a scripted world standing in for Windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host_process.hpp"
#include "suite_server.hpp"
#include "support/loopback_server.hpp"
#include "world.hpp"

namespace lumivox::headless_test {
namespace {

// Ties the two sides together: the catalog offers the app under this id as app_id, and the world's
// registry.json uses the same id as the key of the installed entry.
constexpr std::string_view kOvidraAppId = "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}";
// Handed to the host with --download-page. The link test relies on this exact spelling, with no
// slash at the end.
constexpr std::string_view kDownloadPage = "https://download.lumivox.example/download";
// Has no slash at the end because the companion's service answers with a path that begins with
// one, and the two are joined as they are.
constexpr std::string_view kCompanionHost = "https://desktop.corvantis.example";

// Each test prepares the world and the catalog first and then calls start(), which returns once
// the host reports the catalog as loaded. From there the test drives the host by calls and checks
// two things: the state the host reports, and the operations the world recorded.
class HeadlessFlows : public ::testing::Test {
  protected:
    void SetUp() override {
        // 300 * 1024 filler bytes plus the 12 of the ending make 307,212. The string stays in a
        // member because the catalog's hash is computed from it and the cancel test compares the
        // reported total with its size.
        installer = std::string(300 * 1024, 'o') + "ovidra 2.0.0";
        files.put("ovidra-2.0.0.exe", installer);
        server.start();
        // Comes after server.start() because the catalog's links are built from server.url(). The
        // null argument leaves the launcher release out.
        publishCatalog(nullptr);
    }

    // The catalog: Ovidra at 2.0.0 and, when given, a launcher release.
    void publishCatalog(const json::Value& launcher) {
        // The hash is taken from the same string that the file route serves, so the download and
        // the catalog agree. Whoever changes the served bytes has to publish the catalog again.
        json::Value document = {{"apps",
                                 {{{"id", "ovidra"},
                                   {"name", "Lumivox Ovidra"},
                                   {"app_id", kOvidraAppId},
                                   {"executable", "Ovidra.exe"},
                                   {"latest", "2.0.0"},
                                   {"installer_url", server.url("/files/ovidra-2.0.0.exe")},
                                   {"installer_sha256", sha256Hex(installer)},
                                   {"manual_url", server.url("/manual#ovidra")}}}}};
        // With a null argument the document has no "launcher" key at all, rather than one holding
        // null.
        if (!launcher.is_null()) {
            document["launcher"] = launcher;
        }
        // A test that wants a different catalog publishes it before start(), since start() waits
        // for the host to load what is served at that moment.
        catalog.set(document.dump());
    }

    // The installer, when run, installs Ovidra 2.0.0 into apps/ovidra.
    json::Value installerScript(int delayMs = 0) const {
        // A delay keeps the installer running for that long, which gives a polling test time to
        // see the "installing" phase. The registry part uses the catalog's app id, so the finished
        // install is found as version 2.0.0.
        return {{"delayMs", delayMs},
                {"files", {{"apps/ovidra/Ovidra.exe", "ovidra program"}}},
                {"registry", {{kOvidraAppId, world.entry("2.0.0", "ovidra")}}}};
    }

    // Puts the world in the state an earlier install would have left: a registry entry and a
    // program file. Both matter, since launching with the entry present but the file gone is
    // refused. Call it before start() so that the first state already shows the app.
    void installOvidra(std::string_view version) {
        world.write("registry.json", {{kOvidraAppId, world.entry(version, "ovidra")}});
        World::writeFile(world.root() / "apps/ovidra/Ovidra.exe", "ovidra program");
    }

    HostProcess& start(std::vector<std::string> extra = {},
                       std::map<std::string, std::string> environment = {}) {
        std::vector<std::string> arguments = {"--world",          world.root().string(),
                                              "--download-page",  std::string(kDownloadPage),
                                              "--companion-host", std::string(kCompanionHost)};
        // Extra arguments go behind the fixed ones, as in {"--version", "0.1.22"}.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // try_emplace leaves a key alone that the test has passed itself, so a test can override
        // the server or the home folder while the others get the fixture's.
        environment.try_emplace("QUORVALE_LAUNCHER_SERVER", server.url("/"));
        environment.try_emplace("QUORVALE_LAUNCHER_HOME", world.home().string());
        host = std::make_unique<HostProcess>(arguments, environment);
        json::Value loaded =
            host->waitForState([](const json::Value& s) { return s["loaded"] == true; });
        // A failed load is recorded without leaving the function: the ASSERT macros return without
        // a value, which a function returning a reference cannot do.
        EXPECT_FALSE(loaded.is_null()) << "the catalog never loaded:\n" << host->errors();
        return *host;
    }

    // Returns the app's view from a launcherState result. An unknown id records a failure and
    // yields null instead of ending the test.
    json::Value app(const json::Value& state, std::string_view id) {
        for (const json::Value& view : state["apps"]) {
            if (view["id"] == id) {
                return view;
            }
        }
        ADD_FAILURE() << "no app " << id << " in " << state.dump();
        return nullptr;
    }

    // Polls until the job has finished, noting every phase seen on the way.
    json::Value followJob(std::vector<json::Value>& seen) {
        json::Value finished = host->waitForState([&seen](const json::Value& s) {
            const json::Value& job = s["job"];
            // Before a job exists the state holds no object here, and the polling goes on.
            if (!job.is_object()) {
                return false;
            }
            // Adds an entry when the phase differs from the last one noted. Reads of downloading,
            // downloading, installing, done leave three entries, and each holds the job as it was
            // when that phase was first seen, including its message.
            if (seen.empty() || seen.back()["phase"] != job["phase"]) {
                seen.push_back(job);
            }
            return job["phase"] == "done" || job["phase"] == "failed" ||
                   job["phase"] == "cancelled";
        });
        EXPECT_FALSE(finished.is_null()) << "the job never finished:\n" << host->errors();
        // Null after a time-out, which has already been recorded as a failure.
        return finished.is_null() ? json::Value() : finished["job"];
    }

    static std::vector<std::string> phasesOf(const std::vector<json::Value>& seen) {
        std::vector<std::string> phases;
        for (const json::Value& job : seen) {
            phases.push_back(job["phase"]);
        }
        return phases;
    }

    World world;
    std::string installer;
    test_support::LoopbackServer server;
    // Declared after server because it is built on it; members are constructed in the order of
    // their declaration. The same holds for files.
    DocumentRoute catalog{server, "/v1/launcher"};
    FileRoutes files{server};
    // Declared last and therefore destroyed first: the host is shut down while the server and the
    // world it uses still exist.
    std::unique_ptr<HostProcess> host;
};

TEST_F(HeadlessFlows, InstallDownloadsRunsTheInstallerSilentlyAndConfirmsTheVersion) {
    // The script is keyed by the name the launcher gives the download, ovidra-2.0.0-setup.exe, not
    // by the served name ovidra-2.0.0.exe. The 1500 ms hold the installer open so that followJob
    // can observe the "installing" phase.
    world.write("programs.json", {{"ovidra-2.0.0-setup.exe", installerScript(1500)}});
    start();
    json::Value before = app(host->value("launcherState"), "ovidra");
    EXPECT_EQ(before["installed"], false);
    EXPECT_EQ(before["canInstall"], true);

    // Null means that the job was accepted, not that it has finished; the outcome arrives through
    // the state's job. The second argument is the permission to close a running app.
    EXPECT_TRUE(host->value("launcherInstall", {"ovidra", false}).is_null());
    std::vector<json::Value> seen;
    json::Value job = followJob(seen);

    EXPECT_EQ(job["action"], "install");
    EXPECT_EQ(job["phase"], "done");
    EXPECT_EQ(job["message"], "Lumivox Ovidra v2.0.0 をインストールしました");
    std::vector<std::string> phases = phasesOf(seen);
    // Just the slowed phase is demanded, because polling may miss a short one such as the
    // download. "closing" must be absent, as the app was not running.
    EXPECT_NE(std::ranges::find(phases, "installing"), phases.end());
    EXPECT_EQ(std::ranges::find(phases, "closing"), phases.end());

    auto runs = world.callsOf("run");
    // ASSERT ends the test here when the count is wrong, so the indexing below cannot go past the
    // end.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["executable"], (world.downloads() / "ovidra-2.0.0-setup.exe").string());
    EXPECT_EQ(runs[0]["arguments"], json::Value(kInstallerSwitches));
    // The installer is deleted once it has run.
    EXPECT_FALSE(std::filesystem::exists(world.downloads() / "ovidra-2.0.0-setup.exe"));

    json::Value after = app(host->value("launcherState"), "ovidra");
    EXPECT_EQ(after["installed"], true);
    EXPECT_EQ(after["version"], "2.0.0");
    EXPECT_EQ(after["updateAvailable"], false);

    // A finished job stays in the state until it is dismissed; afterwards the job is null again.
    EXPECT_TRUE(host->value("launcherDismissJob").is_null());
    EXPECT_TRUE(host->value("launcherState")["job"].is_null());
}

TEST_F(HeadlessFlows, WithoutAHomeSettingDownloadsGoBelowTheUserCacheFolder) {
    world.write("programs.json", {{"ovidra-2.0.0-setup.exe", installerScript()}});
    // Lies beside the world's root rather than in it, so a download found here cannot have come
    // from the world's own home folder.
    const std::filesystem::path cache = world.root().parent_path() / "cache";
    // Both keys are present before start() adds its defaults, so the world's home folder is not
    // filled in for this host.
    start({}, {{"QUORVALE_LAUNCHER_HOME", ""}, {"XDG_CACHE_HOME", cache.string()}});

    EXPECT_TRUE(host->value("launcherInstall", {"ovidra", false}).is_null());
    EXPECT_EQ(host->waitForFinishedJob()["phase"], "done");

    auto runs = world.callsOf("run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["executable"],
              (cache / "Quorvale/Launcher/downloads/ovidra-2.0.0-setup.exe").string());
    // The world's own download folder must not even have been created.
    EXPECT_FALSE(std::filesystem::exists(world.downloads()));
}

TEST_F(HeadlessFlows, RunningAppIsClosedForAnUpdateOnlyWhenTheUserAllowedIt) {
    // Version 1.0.0 is older than the catalog's 2.0.0, which makes this job an update instead of
    // an install.
    installOvidra("1.0.0");
    world.write("running.json", {world.path("apps/ovidra/Ovidra.exe")});
    // The app takes 1500 ms to close, long enough for the polling to catch the "closing" phase and
    // its message.
    world.write("behaviour.json", {{"closeDelayMs", 1500}});
    world.write("programs.json", {{"ovidra-2.0.0-setup.exe", installerScript()}});
    start();
    json::Value before = app(host->value("launcherState"), "ovidra");
    EXPECT_EQ(before["running"], true);
    EXPECT_EQ(before["updateAvailable"], true);

    // Without the permission the request is turned down at once, and the next check shows that no
    // job was created for it.
    EXPECT_EQ(host->rejection("launcherInstall", {"ovidra", false}),
              "Lumivox Ovidraが起動中です。アプリを終了してから実行してください"
              "（通知領域に常駐している場合は、アイコンの右クリックから終了できます）");
    EXPECT_TRUE(host->value("launcherState")["job"].is_null());

    EXPECT_TRUE(host->value("launcherInstall", {"ovidra", true}).is_null());
    std::vector<json::Value> seen;
    json::Value job = followJob(seen);

    EXPECT_EQ(job["action"], "update");
    EXPECT_EQ(job["message"], "Lumivox Ovidra を v2.0.0 に更新しました");
    // Looks up the job as it was first seen in this phase, because the message under test belongs
    // to that phase and is replaced by the time the job is done.
    auto closing =
        std::ranges::find_if(seen, [](const json::Value& j) { return j["phase"] == "closing"; });
    ASSERT_NE(closing, seen.end()) << json::Value(seen).dump();
    EXPECT_EQ(
        (*closing)["message"],
        "Lumivox Ovidraの終了を待っています。アプリに保存確認が表示された場合は操作してください");

    // Takes every recorded operation, not just the runs. Exactly two in this order prove that the
    // app was closed before the installer ran, and that it was not started again afterwards.
    std::vector<json::Value> actions = world.calls();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]["op"], "close");
    EXPECT_EQ(actions[0]["directory"], world.path("apps/ovidra"));
    EXPECT_EQ(actions[0]["executable"], "Ovidra.exe");
    EXPECT_EQ(actions[1]["op"], "run");
    EXPECT_EQ(world.read("running.json"), json::Value::array());
}

TEST_F(HeadlessFlows, CancelledDownloadStopsAndLeavesNoFileBehind) {
    // Replaces the file from SetUp with the same bytes served slowly, so the download is still
    // under way when the cancel arrives. The catalog's hash stays valid.
    files.put("ovidra-2.0.0.exe", installer, /*slow=*/true);
    world.write("programs.json", {{"ovidra-2.0.0-setup.exe", installerScript()}});
    start();

    EXPECT_TRUE(host->value("launcherInstall", {"ovidra", false}).is_null());
    // Waits for the first bytes, so that the cancel hits a transfer in progress. is_object() is
    // tested first because there may be no job to read "received" from yet.
    json::Value downloading = host->waitForState([](const json::Value& s) {
        return s["job"].is_object() && s["job"]["received"].get<std::int64_t>() > 0;
    });
    ASSERT_FALSE(downloading.is_null());
    EXPECT_EQ(downloading["job"]["phase"], "downloading");
    EXPECT_EQ(downloading["job"]["total"], static_cast<std::int64_t>(installer.size()));

    EXPECT_TRUE(host->value("launcherCancelJob").is_null());
    // Sets its own limit of ten seconds within which the cancelled job has to finish.
    json::Value job = host->waitForFinishedJob(std::chrono::seconds(10));

    EXPECT_EQ(job["phase"], "cancelled");
    EXPECT_EQ(job["message"], "中止しました");
    EXPECT_TRUE(world.callsOf("run").empty());
    // An empty folder and a missing one are both accepted. With an error code, is_empty returns
    // false for a missing folder instead of throwing, and the second condition then decides.
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_empty(world.downloads(), ignored) ||
                !std::filesystem::exists(world.downloads()));
}

TEST_F(HeadlessFlows, UninstallRunsTheRegisteredUninstallerAndWaitsForTheEntryToGo) {
    installOvidra("2.0.0");
    // Here the script is keyed by the uninstaller's full path, whereas the installers are keyed by
    // their file name.
    std::string uninstaller = world.path("apps/ovidra/unins000.exe");
    // An uninstaller whose entry disappears a moment after it ended, with an odd exit code.
    world.write(
        "programs.json",
        {{uninstaller,
          {{"exitCode", 3}, {"registry", {{kOvidraAppId, nullptr}}}, {"registryDelayMs", 1200}}}});
    world.write("running.json", {world.path("apps/ovidra/Ovidra.exe")});
    start();

    // Uninstalling has no argument that permits closing the app, so a running one is always
    // refused, and the world must have recorded no operation at all.
    EXPECT_EQ(host->rejection("launcherUninstall", {"ovidra"}),
              "Lumivox Ovidraが起動中です。アプリを終了してから実行してください");
    EXPECT_TRUE(world.calls().empty());

    // The world changes while the host is running, and the very next request has to notice it.
    world.write("running.json", json::Value::array());
    EXPECT_TRUE(host->value("launcherUninstall", {"ovidra"}).is_null());
    // Can be checked without polling: the entry stays for 1200 ms after the uninstaller ends,
    // which keeps the job in this phase.
    EXPECT_EQ(host->value("launcherState")["job"]["phase"], "uninstalling");
    // An uninstall cannot be cancelled.
    EXPECT_TRUE(host->value("launcherCancelJob").is_null());
    // The job ends as done although the uninstaller returned 3, so the vanished entry decides the
    // outcome and not the exit code.
    json::Value job = host->waitForFinishedJob();

    EXPECT_EQ(job["action"], "uninstall");
    EXPECT_EQ(job["phase"], "done");
    EXPECT_EQ(job["message"],
              "Lumivox Ovidraをアンインストールしました（作成したファイルや設定は残っています）");
    auto runs = world.callsOf("run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["executable"], uninstaller);
    EXPECT_EQ(runs[0]["arguments"],
              json::Value({"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"}));
    EXPECT_EQ(app(host->value("launcherState"), "ovidra")["installed"], false);
}

TEST_F(HeadlessFlows, LaunchStartsTheInstalledProgramInItsFolder) {
    installOvidra("2.0.0");
    start();

    EXPECT_TRUE(host->value("launcherLaunch", {"ovidra"}).is_null());
    // Launching is recorded as "start", separate from the "run" of installers and uninstallers.
    auto starts = world.callsOf("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["executable"], world.path("apps/ovidra/Ovidra.exe"));
    EXPECT_EQ(starts[0]["directory"], world.path("apps/ovidra"));
    EXPECT_EQ(app(host->value("launcherState"), "ovidra")["running"], true);

    // The registry entry stays while the program file goes, which leads to a different message
    // from that for an id the catalog does not list.
    std::filesystem::remove(world.root() / "apps/ovidra/Ovidra.exe");
    EXPECT_EQ(host->rejection("launcherLaunch", {"ovidra"}),
              "Lumivox Ovidraの実行ファイルが見つかりません。インストールし直してください");
    EXPECT_EQ(host->rejection("launcherLaunch", {"pellin"}), "アプリが見つかりません");
    // Still the one start from above: neither refusal started anything.
    EXPECT_EQ(world.callsOf("start").size(), 1u);
}

TEST_F(HeadlessFlows, OnlyLinksTheLauncherVouchesForAreOpened) {
    world.write("behaviour.json", json::Value::object());
    start();
    struct Case {
        std::string link;
        bool opened;
    };
    // Links have to match exactly. The catalog's manual link and the download page pass, while the
    // same page with a slash or a query added is refused, as is an unrelated address.
    const std::vector<Case> cases = {
        {server.url("/manual#ovidra"), true},
        {std::string(kDownloadPage), true},
        {std::string(kDownloadPage) + "/", false},
        {std::string(kDownloadPage) + "?from=launcher", false},
        {"https://elsewhere.example/manual", false},
    };
    std::vector<std::string> expectedOpened;
    for (const Case& c : cases) {
        // Names the link in a failure message, since the cases share the same checks.
        SCOPED_TRACE(c.link);
        if (c.opened) {
            EXPECT_TRUE(host->value("launcherOpen", {c.link}).is_null());
            expectedOpened.push_back(c.link);
        } else {
            EXPECT_EQ(host->rejection("launcherOpen", {c.link}), "このリンクは開けません");
        }
    }
    std::vector<std::string> opened;
    for (const json::Value& call : world.callsOf("openUrl")) {
        opened.push_back(call["link"]);
    }
    // Comparing the whole list checks the order too, and a refused link that was opened anyway
    // would show up as an extra element.
    EXPECT_EQ(opened, expectedOpened);

    // The browser's refusal reaches the page as it stands.
    world.write("behaviour.json", {{"openUrlError", "no browser is registered"}});
    // Uses an accepted link, so that the request gets past the link check and the error really
    // comes from opening it.
    EXPECT_EQ(host->rejection("launcherOpen", {std::string(kDownloadPage)}),
              "no browser is registered");
}

TEST_F(HeadlessFlows, SelfUpdateStartsTheNewInstallerAndEndsTheHost) {
    // Different bytes from Ovidra's installer, 64 * 1024 + 14 = 65,550 of them, with a hash of
    // their own.
    std::string launcherInstaller = std::string(64 * 1024, 'l') + "launcher 0.2.0";
    files.put("launcher-0.2.0.exe", launcherInstaller);
    publishCatalog({{"latest", "0.2.0"},
                    {"installer_url", server.url("/files/launcher-0.2.0.exe")},
                    {"installer_sha256", sha256Hex(launcherInstaller)}});
    // Makes the host report 0.1.22, which is older than the published 0.2.0, so an update is
    // offered.
    start({"--version", "0.1.22"});
    json::Value state = host->value("launcherState");
    EXPECT_EQ(state["version"], "0.1.22");
    EXPECT_EQ(state["launcherUpdate"]["latest"], "0.2.0");

    EXPECT_TRUE(host->value("launcherUpdateSelf").is_null());

    // The test does not close the host's input here, so an exit code of 0 means that the host
    // ended by itself. After this point the host answers no more calls, and the checks use the
    // world's records and files.
    EXPECT_EQ(host->waitForExit(std::chrono::seconds(20)), 0) << host->errors();
    std::string installerPath = (world.downloads() / "launcher-0.2.0-setup.exe").string();
    // The launcher's own installer is recorded as "spawn" and not as "run": it is started without
    // being waited for, as the host ends while the installer goes on.
    auto spawns = world.callsOf("spawn");
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0]["executable"], installerPath);
    EXPECT_EQ(spawns[0]["arguments"],
              json::Value({"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-"}));
    // The installer runs from its file, so the file stays.
    EXPECT_TRUE(std::filesystem::exists(installerPath));
}

TEST_F(HeadlessFlows, SelfUpdateIsRefusedWhenTheLauncherIsCurrent) {
    // The published version equals the running one, 0.1.22 on both sides, so no update may be
    // offered. No file is put under this link, because a refused update has nothing to download.
    publishCatalog({{"latest", "0.1.22"},
                    {"installer_url", server.url("/files/launcher-0.1.22.exe")},
                    {"installer_sha256", std::string(64, 'a')}});
    start({"--version", "0.1.22"});
    EXPECT_TRUE(host->value("launcherState")["launcherUpdate"].is_null());
    EXPECT_EQ(host->rejection("launcherUpdateSelf"), "ランチャーは最新版です");
    // No exit status within 300 ms means that the host is still running: a refusal must not end it
    // the way a real update does.
    EXPECT_FALSE(host->waitForExit(std::chrono::milliseconds(300)));
}

TEST_F(HeadlessFlows, AccountFunctionsTalkToTheCompanionsServiceThroughItsBridge) {
    // A second server plays the companion's service, separate from the one that serves the catalog
    // and the installers.
    test_support::LoopbackServer service;
    const std::string token(40, 'k');
    // Atomic because the handlers run on the server's threads while the test reads the count on
    // its own.
    std::atomic<int> unauthenticated{0};
    // Builds a handler that replies with a fixed body. The body is captured by value, since the
    // parameter is gone by the time a request arrives. Requests without the right token are
    // counted, and a single check at the end covers them.
    auto answer = [&](const std::string& body) {
        return [&unauthenticated, &token, body](const httplib::Request& request,
                                                httplib::Response& response) {
            if (request.get_header_value("X-Corvantis-Launcher") != token) {
                ++unauthenticated;
                response.status = 401;
            }
            response.set_content(body, "application/json");
        };
    };
    service.routes().Get("/api/account",
                         answer(R"({"connected":true,"account":{"user":{"name":"Aiko"}}})"));
    // The service returns just a path; the host has to put the companion's address in front of it.
    service.routes().Post("/api/account/login", answer(R"({"path":"/desktop/connect?code=7f3a"})"));
    service.routes().Post(
        "/api/account/logout",
        answer(R"({"connected":false,"warning":"ブラウザのログインは残っています"})"));
    service.start();
    start();

    // No bridge.json exists yet, so the host cannot reach the service and asks the user to start
    // the companion.
    EXPECT_EQ(host->rejection("launcherAccount"),
              "連携対応版のCorvantis Desktopを起動してください");

    // Written while the host is running: it has to look for the bridge again on the next call and
    // not remember the earlier failure.
    world.write("bridge.json",
                {{"host", "127.0.0.1:" + std::to_string(service.port())}, {"token", token}});
    EXPECT_EQ(host->value("launcherAccount"),
              json::Value::parse(R"({"connected":true,"account":{"user":{"name":"Aiko"}}})"));
    EXPECT_TRUE(host->value("launcherAccountLogin").is_null());
    // The service's warning has to reach the page together with the rest of the reply.
    EXPECT_EQ(
        host->value("launcherAccountLogout"),
        json::Value::parse(R"({"connected":false,"warning":"ブラウザのログインは残っています"})"));
    EXPECT_EQ(unauthenticated.load(), 0);

    auto opened = world.callsOf("openUrl");
    ASSERT_EQ(opened.size(), 1u);
    // The browser gets the companion's public address from --companion-host, not the loopback
    // address of the bridge that the host itself talks to.
    EXPECT_EQ(opened[0]["link"], std::string(kCompanionHost) + "/desktop/connect?code=7f3a");
    // The service answered the probe, so the companion was not started.
    EXPECT_TRUE(world.callsOf("start").empty());
}

}  // namespace
}  // namespace lumivox::headless_test
