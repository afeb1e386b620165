/*
 * Runs Catalog() against example hosts and checks how one catalog is put together from two signed
 * sources, the suite feed and the companion feed. The fixture signs both documents with its own
 * keys and builds a client whose settings hold those keys, whose transport leads to the example
 * hosts and whose clock stands still. A test registers its routes first, then calls Catalog() and
 * looks at entry order, update errors, warnings and request counts. A client for another server
 * reads /v1/launcher instead and gets neither companion entry nor warnings.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "catalog/catalog.hpp"
#include "catalog/version_rules.hpp"
#include "feed_test_helpers.hpp"
#include "support/gate.hpp"

namespace lumivox {
namespace {

using namespace std::chrono_literals;
using namespace feed_test;

// Both the client's clock and the time bounds in the suite feed are derived from this value, so
// the results do not depend on the day the tests run.
constexpr std::int64_t kNow = 1'800'000'000;
// Warnings belong to the whole catalog, while the update error texts sit on single entries. Both
// kinds are compared in full, so a change of wording in the client has to be repeated here.
constexpr const char* kSuiteWarning =
    "Ovidra・Pellin・Mireloの更新情報を取得できませんでした。更新を確認し直してください。";
constexpr const char* kSuiteUpdateError =
    "更新情報を取得できません。インストール済みのアプリは起動できます。";
constexpr const char* kCorvantisWarning =
    "Corvantis Desktopの更新情報を取得・検証できませんでした。更新を確認し直してください。";
constexpr const char* kCorvantisUpdateError =
    "更新情報を取得・検証できません。インストール済みのアプリは起動できます。";

// Each path is served by two hosts: its own host first, and the main host as the spare that is
// asked when the first one fails.
const std::string kSuitePath = "/updates/suite.json";
const std::string kCompanionPath = "/desktop/releases/latest.json";
const std::string kCatalogHost = "catalog.lumivox.example:443";
const std::string kMainHost = "www.lumivox.example:443";
const std::string kCompanionHost = "desktop.corvantis.example:443";

class Assembly : public ::testing::Test {
  protected:
    // The keys must be declared before the settings, because members are initialised in order of
    // declaration and exampleSettings() reads both pairs.
    KeyPair updateKeys = freshEcdsaKeys();
    KeyPair corvantisKeys = freshEd25519Keys();
    Settings settings = exampleSettings(updateKeys, corvantisKeys);
    ExampleHosts hosts;
    // Primary and spare routes have separate counters, so a test can tell which of the two
    // addresses was asked.
    RouteHits suiteHits, spareHits, companionHits, secondCompanionHits, serverHits;

    Client client(std::string server = "") { return client(hosts, std::move(server)); }
    // An empty server selects the default server from the settings, which is what gives the client
    // its feeds; another address leaves it without them. Passing the hosts in lets a test use a
    // set other than the fixture's.
    Client client(ExampleHosts& on, std::string server = "") {
        ClientEnvironment environment;
        environment.settings = settings;
        environment.transport = on.transport();
        environment.clock = std::make_shared<TestClock>(kNow);
        return NewClient(server.empty() ? settings.defaultServer : server, environment);
    }

    std::string suiteFeed(const std::string& launcherLatest = "0.2.0") {
        // The corvantis entry is listed on purpose: the suite may not supply it, so it has to
        // vanish and leave the place to the companion feed's own entry.
        json::Value catalog = {
            {"apps",
             {{{"id", "ovidra"},
               {"name", "Lumivox Ovidra"},
               {"app_id", "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}"},
               {"executable", "QuorvaleOvidra.exe"},
               {"latest", "4.2.0"},
               {"installer_url", "https://updates.lumivox.example/ovidra-4.2.0.exe"},
               {"installer_sha256", std::string(64, 'b')}},
              {{"id", "corvantis"},
               {"name", "Listed by mistake"},
               {"app_id", "{5E0A7C93-2B4D-4F61-8A3E-91C7D2B60F14}"},
               {"executable", "CorvantisDesktop.exe"}}}},
            {"launcher",
             {{"latest", launcherLatest},
              {"installer_url", "https://updates.lumivox.example/launcher-0.2.0.exe"},
              {"installer_sha256", std::string(64, 'c')}}}};
        // The payload is signed after launcherLatest has been put in, so a test that varies the
        // version still sends a correctly signed document. Its time bounds run from 60 seconds
        // before the test clock to 3600 seconds after it.
        return signedUpdateEnvelope(updateKeys, updatePayload(kNow - 60, kNow + 3600, catalog));
    }

    std::string companionFeed() {
        return corvantisDocument(corvantisKeys, corvantisRecord("1.4.2").dump());
    }

    // Both hosts have to fail, since a healthy spare would still deliver the suite feed.
    void suiteDown() {
        serve(hosts.host(kCatalogHost), kSuitePath, 500, "", suiteHits);
        serve(hosts.host(kMainHost), kSuitePath, 503, "", spareHits);
    }
    void companionDown() {
        serve(hosts.host(kCompanionHost), kCompanionPath, 500, "", companionHits);
        serve(hosts.host(kMainHost), kCompanionPath, 404, "", secondCompanionHits);
    }
};

TEST_F(Assembly, BothSourcesHealthy) {
    serve(hosts.host(kCatalogHost), kSuitePath, 200, suiteFeed(), suiteHits);
    serve(hosts.host(kCompanionHost), kCompanionPath, 200, companionFeed(), companionHits);
    auto catalog = client().Catalog(Context::background());
    ASSERT_TRUE(catalog) << catalog.error().text();
    // Three entries arrive, two from the suite feed and one from the companion feed. The suite's
    // stray corvantis entry is dropped, which leaves two, with the companion first.
    ASSERT_EQ(catalog->Apps.size(), 2u);
    const App& companion = catalog->Apps[0];
    EXPECT_EQ(companion.ID, "corvantis");
    EXPECT_EQ(companion.Latest, "1.4.2");
    ASSERT_TRUE(companion.corvantis);
    EXPECT_TRUE(companion.UpdateError.empty());
    EXPECT_EQ(catalog->Apps[1].ID, "ovidra");
    EXPECT_TRUE(catalog->warnings.empty());
    // The flag is true although the first host answered, so it does not mean that the spare was
    // used. It is false when no suite document could be obtained.
    EXPECT_TRUE(catalog->verifiedFallback);
    ASSERT_TRUE(catalog->Launcher);
    EXPECT_EQ(catalog->Launcher->Latest, "0.2.0");
}

TEST_F(Assembly, LauncherEntryWithAHugeVersionIsDropped) {
    // Numbers past the range of a 64-bit integer must be refused as text, never computed.
    for (const char* latest : {"3720368533755160995", "37203685337551609950",
                               "99999999999999999999.0.0", "0.0.9223372036854775808"}) {
        SCOPED_TRACE(latest);
        RouteHits suite, companion;
        // New hosts for each version keep the routes of one round from answering the next.
        ExampleHosts fresh;
        serve(fresh.host(kCatalogHost), kSuitePath, 200, suiteFeed(latest), suite);
        serve(fresh.host(kCompanionHost), kCompanionPath, 200, companionFeed(), companion);
        auto catalog = client(fresh).Catalog(Context::background());
        ASSERT_TRUE(catalog) << catalog.error().text();
        EXPECT_FALSE(catalog->Launcher);
        // A bad launcher version costs the launcher entry alone; the apps from the same feed stay.
        EXPECT_EQ(catalog->Apps.size(), 2u);
    }
}

TEST_F(Assembly, CompanionDownKeepsTheSuiteAndAddsItsWarning) {
    serve(hosts.host(kCatalogHost), kSuitePath, 200, suiteFeed(), suiteHits);
    companionDown();
    auto catalog = client().Catalog(Context::background());
    ASSERT_TRUE(catalog) << catalog.error().text();
    ASSERT_EQ(catalog->Apps.size(), 2u);
    const App& companion = catalog->Apps[0];
    EXPECT_EQ(companion.ID, "corvantis");
    EXPECT_EQ(companion.UpdateError, kCorvantisUpdateError);
    // The entry itself survives so that an installed app can still be started, but without release
    // data or an installer address.
    EXPECT_FALSE(companion.corvantis);
    EXPECT_TRUE(companion.InstallerURL.empty());
    EXPECT_EQ(catalog->warnings, (std::vector<std::string>{kCorvantisWarning}));
    EXPECT_TRUE(catalog->Launcher);
    // Exactly one request shows that the second address was tried after the first failed, and that
    // it was not retried.
    EXPECT_EQ(secondCompanionHits.count.load(), 1);
}

TEST_F(Assembly, SuiteDownShowsTheBuiltInEntries) {
    suiteDown();
    serve(hosts.host(kCompanionHost), kCompanionPath, 200, companionFeed(), companionHits);
    auto catalog = client().Catalog(Context::background());
    ASSERT_TRUE(catalog) << catalog.error().text();
    // One companion entry plus three built-in suite entries.
    ASSERT_EQ(catalog->Apps.size(), 4u);
    EXPECT_FALSE(catalog->Apps[0].InstallerURL.empty());
    EXPECT_TRUE(catalog->Apps[0].UpdateError.empty());
    auto builtIn = suiteApps();
    for (std::size_t i = 0; i < builtIn.size(); ++i) {
        // The companion takes index 0, so built-in entry i is found at i + 1; the last one, i = 2,
        // is Apps[3].
        const App& app = catalog->Apps[i + 1];
        EXPECT_EQ(app.ID, builtIn[i].ID);
        EXPECT_EQ(app.UpdateError, kSuiteUpdateError);
        EXPECT_TRUE(app.Latest.empty());
        EXPECT_TRUE(app.InstallerURL.empty());
        EXPECT_TRUE(app.ManualURL.empty());
    }
    EXPECT_EQ(catalog->warnings, (std::vector<std::string>{kSuiteWarning}));
    EXPECT_FALSE(catalog->Launcher);
    EXPECT_FALSE(catalog->verifiedFallback);
    EXPECT_EQ(spareHits.count.load(), 1);
}

// Losing both sources is still a success with warnings, not an error. The suite warning comes
// first even though the companion leads the list of apps.
TEST_F(Assembly, BothDownStillGivesACatalogWithBothWarningsInOrder) {
    suiteDown();
    companionDown();
    auto catalog = client().Catalog(Context::background());
    ASSERT_TRUE(catalog) << catalog.error().text();
    ASSERT_EQ(catalog->Apps.size(), 4u);
    EXPECT_EQ(catalog->Apps[0].ID, "corvantis");
    EXPECT_EQ(catalog->Apps[0].UpdateError, kCorvantisUpdateError);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(catalog->Apps[i].UpdateError, kSuiteUpdateError);
    }
    EXPECT_EQ(catalog->warnings, (std::vector<std::string>{kSuiteWarning, kCorvantisWarning}));
}

TEST_F(Assembly, BothSourcesRunAtTheSameTime) {
    // Each answer is held until the other source's request has arrived: run one after the
    // other, the first would give up waiting and the test would see it.
    test_support::Gate suiteArrived, companionArrived;
    // The handlers write these flags while the test's own thread waits in Catalog(), hence the
    // atomics.
    std::atomic<bool> suiteSawCompanion = false, companionSawSuite = false;
    hosts.host(kCatalogHost).routes().Get(kSuitePath, [&](const auto&, auto& response) {
        // Each handler opens its own gate before it waits. Waiting first would keep both gates
        // shut until the ten seconds ran out, and both flags would end up false.
        suiteArrived.open();
        suiteSawCompanion = companionArrived.waitFor(10s);
        response.status = 200;
        response.set_content(suiteFeed(), "application/json");
    });
    hosts.host(kCompanionHost).routes().Get(kCompanionPath, [&](const auto&, auto& response) {
        companionArrived.open();
        companionSawSuite = suiteArrived.waitFor(10s);
        response.status = 200;
        response.set_content(companionFeed(), "application/json");
    });
    auto catalog = client().Catalog(Context::background());
    ASSERT_TRUE(catalog) << catalog.error().text();
    EXPECT_TRUE(suiteSawCompanion.load());
    EXPECT_TRUE(companionSawSuite.load());
    EXPECT_TRUE(catalog->warnings.empty());
}

TEST_F(Assembly, EndedContextWinsOverData) {
    auto [context, cancel] = Context::withCancel(Context::background());
    test_support::Gate companionServed;
    hosts.host(kCatalogHost).routes().Get(kSuitePath, [&](const auto&, auto& response) {
        // Waiting for the companion puts the cancellation after both answers are ready to give, so
        // a client that looked only at the data would return a full catalog.
        companionServed.waitFor(10s);
        cancel();  // the suite's answer is complete, but the caller has given up meanwhile
        response.status = 200;
        response.set_content(suiteFeed(), "application/json");
    });
    hosts.host(kCompanionHost).routes().Get(kCompanionPath, [&](const auto&, auto& response) {
        response.status = 200;
        response.set_content(companionFeed(), "application/json");
        companionServed.open();
    });
    auto catalog = client().Catalog(context);
    ASSERT_FALSE(catalog);
    // Cancellation must come back under its own identity, not as a catalog with built-in entries
    // and warnings.
    EXPECT_TRUE(catalog.error().is(ErrorIdentity::cancelled));
}

TEST_F(Assembly, OtherServerHasNoCompanionAndReturnsItsOwnError) {
    // The companion routes are registered so that a stray request to them would be counted.
    companionDown();
    serve(hosts.host("catalog.custom.example:443"), "/v1/launcher", 500, "", serverHits);
    auto catalog = client("https://catalog.custom.example").Catalog(Context::background());
    ASSERT_FALSE(catalog);
    // With another server there are no built-in entries to fall back on: its failure is the
    // result, with the HTTP status in the text.
    EXPECT_EQ(catalog.error().text(), "アプリの一覧を取得できませんでした（500）");
    EXPECT_EQ(companionHits.count.load(), 0);
    EXPECT_EQ(suiteHits.count.load(), 0);
}

TEST_F(Assembly, OtherServerHealthyHasNoCompanionEntryAndNoWarnings) {
    RouteHits hits;
    serve(hosts.host("catalog.custom.example:443"), "/v1/launcher", 200,
          R"({"apps": [{"id": "pellin", "name": "Pellin", )"
          R"("app_id": "{9F21C6A4-7E03-4B5D-8C19-E4A70B3D62F5}", "executable": "P.exe"}]})",
          hits);
    auto catalog = client("https://catalog.custom.example").Catalog(Context::background());
    ASSERT_TRUE(catalog) << catalog.error().text();
    ASSERT_EQ(catalog->Apps.size(), 1u);
    EXPECT_EQ(catalog->Apps[0].ID, "pellin");
    EXPECT_TRUE(catalog->warnings.empty());
}

TEST_F(Assembly, ManualLinksWithAnEmptyPathBeforeQueryOrFragmentAreDropped) {
    RouteHits hits;
    json::Value apps = json::Value::array();
    for (const char* manual : {"https:?", "https:#"}) {
        // Index 6 is the character right after "https:", so the ids become mquery and mfragment.
        // They have to differ, because a second entry with the same id would be dropped.
        apps.push_back({{"id", std::string("m") + (manual[6] == '?' ? "query" : "fragment")},
                        {"name", "Mirelo"},
                        {"app_id", "{D45A08B1-2F96-4C7E-B3D0-68E1F9A24C7B}"},
                        {"executable", "M.exe"},
                        {"manual_url", manual}});
    }
    serve(hosts.host("catalog.custom.example:443"), "/v1/launcher", 200,
          json::Value{{"apps", apps}}.dump(), hits);
    auto catalog = client("https://catalog.custom.example").Catalog(Context::background());
    ASSERT_TRUE(catalog) << catalog.error().text();
    // Both entries stay; only their manual links are cleared.
    ASSERT_EQ(catalog->Apps.size(), 2u);
    for (const App& app : catalog->Apps) {
        EXPECT_EQ(app.ManualURL, "") << app.ID;  // not on the catalog server
    }
}

}  // namespace
}  // namespace lumivox
