/*
 * Exercises a Manager against a loopback catalog server, a fake system and a manual clock, and
 * checks the snapshot that State() hands out. A test typically sets the served document or status,
 * runs a refresh, then reads the snapshot or its JSON form. Background refreshes are followed by
 * waitForBackgroundWork(), because a snapshot taken earlier may still show the refresh in flight.
 * The manager's clock moves when a test advances it, so timestamps and staleness limits can be
 * compared exactly. The catalogRequests counter shows whether a refresh reached the server, was
 * shared or was skipped.
 */
#include <stdexcept>

#include "manager_test_support.hpp"
#include "support/gate.hpp"

namespace lumivox {
namespace {

using namespace manager_test;
using namespace std::chrono_literals;

const std::string kAppId = "{11111111-2222-3333-4444-555555555555}";
const std::string kOtherAppId = "{22222222-2222-3333-4444-555555555555}";
// Sixty-four hex digits, the length of a SHA-256 written as text. No test here downloads the
// installer, so no content has to match it.
const std::string kDigest(64, 'a');

class ManagerState : public ManagerFixture {
  protected:
    // Publishes one app that can be installed and one that cannot: "pellin" has an empty installer
    // URL and digest. Nothing is stored for /files/ovidra.exe, since these tests need only the
    // catalog entry.
    void publishTwoApps() {
        std::string url = server.url("/files/ovidra.exe");
        setDocument(R"({"apps": [)" + entry("ovidra", kAppId, "2.0.0", url, kDigest) + ", " +
                    entry("pellin", kOtherAppId, "1.0.0", "", "") + "]}");
    }
};

TEST_F(ManagerState, BeforeTheFirstRefresh) {
    auto state = manager->State();
    EXPECT_FALSE(state.Loaded);
    EXPECT_FALSE(state.Apps.has_value());
    EXPECT_EQ(state.CheckedAt, 0);
    EXPECT_EQ(state.Error, "");
    EXPECT_FALSE(state.Refreshing);
    EXPECT_EQ(state.Version, "0.1.22");
    // The client was built from the URL with its trailing slash; the snapshot shows the address
    // without it.
    EXPECT_EQ(state.Server, server.url("/").substr(0, server.url("/").size() - 1));

    auto json = toJson(state);
    EXPECT_TRUE(json["apps"].is_null());
    EXPECT_TRUE(json["job"].is_null());
    EXPECT_TRUE(json["launcherUpdate"].is_null());
    EXPECT_FALSE(json.contains("updateWarnings"));
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) {
        keys.push_back(it.key());
    }
    // Comparing whole vectors pins the order of the keys as well as their names. The members that
    // are null above still appear as keys, while updateWarnings is left out when there are none.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "server", "loaded", "error", "apps", "job",
                                              "launcherUpdate", "checkedAt", "refreshing"}));
}

TEST_F(ManagerState, RefreshInFlightShowsRefreshingAndServesRepeatedRequestsOnce) {
    test_support::Gate release;
    // The /held prefix keeps this route apart from the fixture's, but it shares the fixture's
    // request counter. The reply waits for the gate, for at most 20 seconds, so the refresh stays
    // in flight during the calls below.
    server.routes().Get("/held/v1/launcher", [&](const auto&, auto& response) {
        ++catalogRequests;
        release.waitFor(20s);
        response.set_content(R"({"apps": [)" + entry("ovidra", kAppId, "1.0.0", "", "") + "]}",
                             "application/json");
    });
    ClientEnvironment environment;
    environment.transport = std::make_shared<CurlTransport>();
    auto held = std::make_shared<Manager>(
        "0.1.22", std::make_shared<const Client>(NewClient(server.url("/held"), environment)),
        system, (scratch.path() / "d").string(), clock);

    held->BeginRefresh();
    held->BeginRefresh();
    held->BeginRefresh();
    EXPECT_TRUE(held->State().Refreshing);
    clock->advance(1h);
    EXPECT_TRUE(held->RefreshIfStale(5min));  // stale, but the refresh in flight serves it
    // Four calls have asked for a refresh by now, three directly and one through RefreshIfStale.
    // The count of 1 checked after the gate opens shows that they shared a single request.
    ASSERT_TRUE(eventually([&] { return catalogRequests.load() >= 1; }));
    release.open();
    held->waitForBackgroundWork();
    ASSERT_FALSE(held->State().Refreshing);
    EXPECT_EQ(catalogRequests.load(), 1);
    EXPECT_TRUE(held->State().Loaded);
}

TEST_F(ManagerState, FailedFirstRefreshThenSuccess) {
    catalogStatus = 500;
    EXPECT_FALSE(manager->Refresh(Context::background()));
    auto failed = manager->State();
    EXPECT_FALSE(failed.Loaded);
    EXPECT_FALSE(failed.Apps.has_value());
    // The HTTP status becomes part of the message. CheckedAt stays 0 because it records successes,
    // not attempts.
    EXPECT_EQ(failed.Error, "アプリの一覧を取得できませんでした（500）");
    EXPECT_EQ(failed.CheckedAt, 0);

    catalogStatus = 200;
    publishTwoApps();
    refresh();
    auto loaded = manager->State();
    EXPECT_TRUE(loaded.Loaded);
    EXPECT_EQ(loaded.Error, "");
    EXPECT_EQ(loaded.CheckedAt, 1'700'000'000);
    ASSERT_TRUE(loaded.Apps.has_value());
    EXPECT_EQ(loaded.Apps->size(), 2u);
}

TEST_F(ManagerState, FailureAfterSuccessKeepsTheCatalogAndItsTime) {
    publishTwoApps();
    refresh();
    // Moving the clock before the failure makes the last check meaningful: a failed attempt that
    // overwrote CheckedAt would leave 1'700'000'600.
    clock->advance(10min);
    catalogStatus = 503;
    EXPECT_FALSE(manager->Refresh(Context::background()));
    auto state = manager->State();
    EXPECT_TRUE(state.Loaded);
    ASSERT_TRUE(state.Apps.has_value());
    EXPECT_EQ(state.Apps->size(), 2u);
    EXPECT_EQ(state.Error, "アプリの一覧を取得できませんでした（503）");
    EXPECT_EQ(state.CheckedAt, 1'700'000'000);
}

TEST_F(ManagerState, RefreshThatThrowsEndsAsAFailedRefresh) {
    publishTwoApps();
    // Atomic because the clock hook reads it on the background task's thread while the test writes
    // it from its own.
    std::atomic<bool> broken = true;
    clock->onNow = [&broken] {
        if (broken) {
            throw std::runtime_error("no time today");
        }
    };
    // The exception is thrown inside the background task, so the test can only see it through the
    // snapshot: an error text, and Refreshing cleared again. The second round shows that a new
    // refresh can still start and clears the error.
    manager->BeginRefresh();
    manager->waitForBackgroundWork();
    auto failed = manager->State();
    EXPECT_FALSE(failed.Refreshing);
    EXPECT_FALSE(failed.Loaded);
    EXPECT_EQ(failed.Error, kInternalError);

    broken = false;
    manager->BeginRefresh();
    manager->waitForBackgroundWork();
    auto loaded = manager->State();
    EXPECT_TRUE(loaded.Loaded);
    EXPECT_EQ(loaded.Error, "");
}

TEST_F(ManagerState, ViewsCombineTheCatalogWithTheSystem) {
    publishTwoApps();
    refresh();
    system->install(kAppId, {.Version = "1.5.0", .Location = "C:\\Apps\\Ovidra", .Uninstall = ""});
    system->setRunning("C:\\Apps\\Ovidra", true);
    // Installed without a location: never asked whether it runs.
    system->install(kOtherAppId, {.Version = "0.1.0", .Location = "", .Uninstall = ""});

    auto state = manager->State();
    ASSERT_TRUE(state.Apps.has_value());
    // Views follow the catalog's order, so index 0 is ovidra. Version reports the installed 1.5.0,
    // and the published 2.0.0 is what makes an update available.
    const AppView& ovidra = (*state.Apps)[0];
    EXPECT_TRUE(ovidra.Installed);
    EXPECT_EQ(ovidra.Version, "1.5.0");
    EXPECT_TRUE(ovidra.Running);
    EXPECT_TRUE(ovidra.UpdateAvailable);
    EXPECT_TRUE(ovidra.CanInstall);
    EXPECT_EQ(ovidra.Reason, "");

    const AppView& pellin = (*state.Apps)[1];
    EXPECT_TRUE(pellin.Installed);
    EXPECT_FALSE(pellin.Running);
    EXPECT_FALSE(pellin.UpdateAvailable);  // older, but there is no installer to offer
    EXPECT_FALSE(pellin.CanInstall);
    EXPECT_EQ(pellin.Reason, "現在、配布の準備中です");
    // One State() call has been made and only ovidra has a location, hence a single query.
    EXPECT_EQ(system->runningQueries(), 1);

    auto json = toJson(state)["apps"][0];
    EXPECT_EQ(json["id"], "ovidra");
    EXPECT_EQ(json["updateAvailable"], true);
    // Optional fields are absent from the JSON when they do not apply, rather than false or empty.
    EXPECT_FALSE(json.contains("needsDesktop"));
    EXPECT_FALSE(json.contains("updateError"));
}

// Two counters are told apart here: runningLooks() goes up once for a snapshot that needs the
// processes, runningQueries() once for each location asked about. Ovidra and mirelo have
// locations, pellin is installed without one, and "absent" is not installed, so the first snapshot
// costs one look and two queries.
TEST_F(ManagerState, OneLookAtTheProcessesPerSnapshotHoweverManyAppsRun) {
    const std::string third = "{33333333-2222-3333-4444-555555555555}";
    const std::string fourth = "{44444444-2222-3333-4444-555555555555}";
    setDocument(R"({"apps": [)" + entry("ovidra", kAppId, "1.0.0", "", "") + ", " +
                entry("pellin", kOtherAppId, "1.0.0", "", "") + ", " +
                entry("mirelo", third, "1.0.0", "", "") + ", " +
                entry("absent", fourth, "1.0.0", "", "") + "]}");
    refresh();
    system->install(kAppId, {.Version = "1.0.0", .Location = "C:\\Apps\\Ovidra", .Uninstall = ""});
    system->install(kOtherAppId, {.Version = "1.0.0", .Location = "", .Uninstall = ""});
    system->install(third, {.Version = "1.0.0", .Location = "C:\\Apps\\Mirelo", .Uninstall = ""});
    system->setRunning("C:\\Apps\\Ovidra", true);
    system->setRunning("C:\\Apps\\Mirelo", true);
    auto running = [](const lumivox::State& state) {
        std::vector<bool> flags;
        // value() throws when no catalog is loaded, which fails the test instead of reading an
        // empty optional.
        for (const AppView& view : state.Apps.value()) {
            flags.push_back(view.Running);
        }
        return flags;
    };

    EXPECT_EQ(running(manager->State()), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(system->runningLooks(), 1);
    EXPECT_EQ(system->runningQueries(), 2) << "only installed apps with a location are asked";

    // One of the two stops between two snapshots: the next one shows it, and only it.
    system->setRunning("C:\\Apps\\Mirelo", false);
    EXPECT_EQ(running(manager->State()), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(system->runningLooks(), 2);

    // With nothing installed that has a location, the processes are not looked at.
    system->uninstall(kAppId);
    system->uninstall(third);
    // Pellin is still installed, but without a location it gives no reason for a look, so the
    // count stays at 2.
    EXPECT_EQ(running(manager->State()), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(system->runningLooks(), 2);
}

TEST_F(ManagerState, UpdateErrorIsTheReasonWhateverElseHolds) {
    // An installer URL alone would point towards an offer; the update error must win and be passed
    // on word for word.
    App app;
    app.ID = "ovidra";
    app.InstallerURL = "https://x.example/i.exe";
    app.UpdateError = "更新情報を取得できません。インストール済みのアプリは起動できます。";
    EXPECT_EQ(manager->installable(app), std::make_pair(false, app.UpdateError));

    // No UpdateError is set this time, yet this id is still refused, with a reason of its own
    // about signed update information.
    App companion;
    companion.ID = "corvantis";
    companion.InstallerURL = "https://x.example/c.exe";
    EXPECT_EQ(manager->installable(companion),
              std::make_pair(false, std::string("Corvantisの署名付き更新情報を取得できません")));
}

TEST_F(ManagerState, LauncherUpdateOnlyWhenNewer) {
    struct Case {
        const char* latest;
        bool offered;
    };
    // The running version is 0.1.22. An equal version is no update, and 0.1.9 guards against
    // comparing as text, where "9" would sort after "22"; by number 9 is lower, so nothing is
    // offered.
    for (const Case& c : {Case{"0.1.22", false}, Case{"0.1.9", false}, Case{"0.2.0", true}}) {
        setDocument(R"({"apps": [)" + entry("ovidra", kAppId, "1.0.0", "", "") +
                    R"(], "launcher": {"latest": ")" + c.latest + R"(", "installer_url": ")" +
                    server.url("/files/l.exe") + R"(", "installer_sha256": ")" + kDigest +
                    R"("}})");
        refresh();
        auto state = manager->State();
        EXPECT_EQ(static_cast<bool>(state.Launcher), c.offered) << c.latest;
    }
}

TEST_F(ManagerState, RefreshIfStaleCountsFromTheLastSuccess) {
    publishTwoApps();
    EXPECT_TRUE(manager->RefreshIfStale(5min));  // never refreshed
    manager->waitForBackgroundWork();
    ASSERT_TRUE(manager->State().Loaded && !manager->State().Refreshing);
    // Taken as a baseline so that the last check counts only the refresh started after the clock
    // moves.
    int fetches = catalogRequests.load();

    clock->advance(4min);
    EXPECT_FALSE(manager->RefreshIfStale(5min));
    EXPECT_FALSE(manager->State().Refreshing);
    // The age is now 4 + 1 = 5 minutes, equal to the limit, so the comparison has to include the
    // limit itself.
    clock->advance(1min);
    EXPECT_TRUE(manager->RefreshIfStale(5min));  // exactly five minutes counts
    manager->waitForBackgroundWork();
    ASSERT_EQ(catalogRequests.load(), fetches + 1);
    ASSERT_FALSE(manager->State().Refreshing);
}

TEST_F(ManagerState, AutoRefreshTicksUntilItsContextEnds) {
    publishTwoApps();
    refresh();
    auto [context, stop] = Context::withCancel(Context::background());
    std::thread ticking([&, ctx = context] { manager->AutoRefresh(ctx, 30min); });
    // The ticking thread must already be waiting on the clock before time is advanced, or the step
    // could pass before its period begins. The one request counted next is the explicit refresh()
    // above.
    clock->awaitWaits(1);
    EXPECT_EQ(catalogRequests.load(), 1);  // no refresh at the start
    // Each step of a period is a tick, and the catalog is old enough for it to refresh.
    for (std::size_t tick = 1; tick <= 2; ++tick) {
        clock->advance(30min);
        // The next wait shows that the loop has handled this tick and come round again. Only then
        // does waiting for background work cover the refresh it started; otherwise the next step
        // could find that refresh still in flight and start no new one. One initial request plus
        // two ticks gives the 3 expected below.
        clock->awaitWaits(tick + 1);
        manager->waitForBackgroundWork();
    }
    ASSERT_GE(catalogRequests.load(), 3);
    stop();
    ticking.join();
    int after = catalogRequests.load();
    // An hour is two full periods, enough to expose a loop that had outlived its context.
    clock->advance(1h);
    manager->waitForBackgroundWork();
    EXPECT_LE(catalogRequests.load(), after + 1);  // a refresh already started may land
}

TEST_F(ManagerState, WarningsArePublished) {
    // Warnings come only from catalog assembly with the default server; check the encoding.
    State state;
    // Set by hand on a bare State, the counterpart of the first test, where the key is missing
    // because there are no warnings.
    state.UpdateWarnings = {"a", "b"};
    EXPECT_EQ(toJson(state)["updateWarnings"], (json::Ordered{"a", "b"}));
}

}  // namespace
}  // namespace lumivox
