/*
 * Checks the parts of the catalog client one at a time: how NewClient() chooses feed addresses,
 * which URLs SameServer() and updateURL() admit, what checked() keeps of a catalog, and how
 * primaryCatalog() fetches one over HTTP. The URL tests only compare text, and the Sanitiser
 * fixture passes hand-built catalogs straight to checked(). The CatalogServer fixture sends
 * documents through a scripted loopback server, so the same rules are seen again after decoding.
 * Its tests register their routes, start the server, and only then ask for its URL, because the
 * port is not known earlier.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "catalog/catalog.hpp"
#include "catalog/version_rules.hpp"
#include "scripted_http_server.hpp"
#include "transport_under_test.hpp"

namespace lumivox {
namespace {

using transport_test::makeTransport;
using transport_test::ProxyChoice;
using transport_test::Reply;
using transport_test::ScriptedHttpServer;
using transport_test::ScriptedRequest;

// 64 characters is the length of a SHA-256 digest in hexadecimal; one character fewer makes an
// installer unacceptable.
const std::string kDigest = std::string(64, 'a');

// Only the transport is replaced. Settings and clock keep the defaults of ClientEnvironment unless
// the test sets them afterwards.
ClientEnvironment environmentWith(std::shared_ptr<HttpTransport> transport) {
    ClientEnvironment environment;
    environment.transport = std::move(transport);
    return environment;
}

// The catalog client reaches its server through the system's proxy settings, as it ships.
std::shared_ptr<HttpTransport> catalogTransport() {
    return makeTransport(ProxyChoice::system);
}

// Takes text that is not even a URL: NewClient() reports nothing, and the error appears when
// primaryCatalog() tries to build its request.
Client offlineClient(std::string_view server) {
    return NewClient(server, environmentWith(catalogTransport()));
}

// Builds an entry that passes the checks as it stands. The extra text is raw JSON members without
// a leading comma, and neither argument is escaped, so callers must pass text that is already
// valid inside JSON.
std::string appJson(std::string_view id, std::string_view extra = "") {
    std::string text = R"({"id": ")" + std::string(id) + R"(", "name": "App )" + std::string(id) +
                       R"(", "app_id": "{11111111-2222-3333-4444-555555555555}", )"
                       R"("executable": "App.exe", "latest": "1.0.0")";
    if (!extra.empty()) {
        text += ", " + std::string(extra);
    }
    return text + "}";
}

TEST(NewClient, ConfiguresFeedsOnlyForTheDefaultServer) {
    Settings settings = Settings::fromBuild();
    struct Case {
        std::string server;
        bool feeds;
    };
    // The server is compared as text once trailing slashes are removed. Capitals in the scheme, an
    // explicit :443 or a path therefore give a client without feeds, even where the address would
    // lead to the same host. substr(5) cuts off the five letters of "https" so that they can be
    // put back in capitals.
    const Case cases[] = {
        {settings.defaultServer, true},
        {settings.defaultServer + "/", true},
        {settings.defaultServer + "//", true},
        {"HTTPS" + settings.defaultServer.substr(5), false},
        {settings.defaultServer + ":443", false},
        {settings.defaultServer + "/v1", false},
        {"http://127.0.0.1:8080", false},
    };
    for (const auto& c : cases) {
        Client client = offlineClient(c.server);
        // Empty feed addresses are how a client shows that it has no feeds, so these fields are
        // what to test for, not the server name.
        EXPECT_EQ(!client.updateFeed.empty(), c.feeds) << c.server;
        if (c.feeds) {
            // Trailing slashes are gone from the stored server as well; otherwise the paths
            // appended to it would start with a double slash.
            EXPECT_EQ(client.Server, settings.defaultServer);
            EXPECT_EQ(client.updateFeed, settings.defaultServer + "/updates/suite.json");
            EXPECT_EQ(client.fallbackFeed, settings.mainSite + "/updates/suite.json");
            // The order matters: the companion's own host comes first and the main site second, as
            // the spare.
            EXPECT_EQ(
                client.corvantisFeeds,
                (std::vector<std::string>{settings.companionHost + "/desktop/releases/latest.json",
                                          settings.mainSite + "/desktop/releases/latest.json"}));
        } else {
            EXPECT_TRUE(client.fallbackFeed.empty());
            EXPECT_TRUE(client.corvantisFeeds.empty());
        }
        // The keys come from the settings, not from the choice of server, and these default
        // settings have none, so they are empty in each case.
        EXPECT_TRUE(client.updateKey.empty());
        EXPECT_TRUE(client.corvantisKey.empty());
    }
}

TEST(NewClient, FeedsKeepThePortsOfTheMainSiteAndCompanionHost) {
    ClientEnvironment environment = environmentWith(catalogTransport());
    // The server passed to NewClient() must equal this default, or no feeds would be set and there
    // would be no ports to check.
    environment.settings.defaultServer = "https://catalog.lumivox.example";
    environment.settings.mainSite = "https://www.lumivox.example:8443";
    environment.settings.companionHost = "https://desktop.corvantis.example:9443";
    Client client = NewClient("https://catalog.lumivox.example", environment);
    EXPECT_EQ(client.updateFeed, "https://catalog.lumivox.example/updates/suite.json");
    // The port is part of the site's address: a feed built from the host name alone would lose
    // 8443 and go to the default port.
    EXPECT_EQ(client.fallbackFeed, "https://www.lumivox.example:8443/updates/suite.json");
    EXPECT_EQ(client.corvantisFeeds,
              (std::vector<std::string>{
                  "https://desktop.corvantis.example:9443/desktop/releases/latest.json",
                  "https://www.lumivox.example:8443/desktop/releases/latest.json"}));
}

TEST(SameServer, Table) {
    struct Case {
        const char* server;
        const char* url;
        bool same;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/any/path?q#f", true},
        {"http://127.0.0.1:8080", "https://127.0.0.1:8080/x", true},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8081/x", false},
        {"http://localhost:8080", "http://localhost:8080/x", false},
        {"http://localhost:8080", "https://localhost:8080/x", true},
        {"https://catalog.example", "https://user@catalog.example/x", false},
        {"http://127.0.0.1:8080", "https://user:pw@127.0.0.1:8080/x", false},
        {"https://catalog.example", "https://CATALOG.Example/x", true},
        {"https://catalog.example", "https://catalog.example:443/x", false},
        {"https://catalog.example:8443", "https://catalog.example/x", false},
        {"https://catalog.example", "http://catalog.example/x", false},
        {"https://catalog.example", "ftp://catalog.example/x", false},
        {"https://catalog.example", "not a url", false},
        {"not a server", "https://catalog.example/x", false},
        {"https://10.0.0.5", "https://10.0.0.5/a.exe", true},
        {"https://10.0.0.5", "https://10.0.0.5.evil.example/a.exe", false},
        {"https://10.0.0.5:8443", "https://10.0.0.5:8443.evil.example/a.exe", false},
    };
    for (const auto& c : cases) {
        // Text that cannot be read as a URL, on either side, gives false and not an error.
        EXPECT_EQ(offlineClient(c.server).SameServer(c.url), c.same) << c.server << " " << c.url;
    }
}

TEST(UpdateUrl, AdmitsAllowListHostsOnlyInTheirPlainForm) {
    Settings settings = Settings::fromBuild();
    // The client sits on a server outside the allow list, so the rows for other hosts are decided
    // by the list alone.
    Client client = offlineClient("https://custom.example");
    // updateHost is a bare host name, whereas mainSite and defaultServer already include their
    // scheme.
    const std::string host = settings.updateHost;
    struct Case {
        std::string url;
        bool admitted;
    };
    // For hosts on the list a fragment is refused, but a lone # with nothing after it passes. User
    // names, an explicit port and plain HTTP are refused too. The row with substr() inserts an X
    // after the first letter, which makes it a different host.
    const Case cases[] = {
        {"https://" + host + "/suite/app.exe?v=1", true},
        {"https://" + host + "/suite/app.exe#part", false},
        {"https://" + host + "/suite/app.exe#", true},
        {"https://me@" + host + "/suite/app.exe", false},
        {"https://" + host + ":443/suite/app.exe", false},
        {"http://" + host + "/suite/app.exe", false},
        {"https://" + host.substr(0, 1) + "X" + host.substr(1) + "/a", false},
        {settings.mainSite + "/a.exe", true},
        {settings.defaultServer + "/a.exe", true},
        {"https://elsewhere.example/a.exe", false},
        // On the configured server itself the same-server rule decides: a fragment is fine.
        {"https://custom.example/a.exe#part", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client.updateURL(c.url), c.admitted) << c.url;
    }
}

// checked() with a server at http://127.0.0.1:1 so installers there are on the same server.
class Sanitiser : public ::testing::Test {
  protected:
    Client client = offlineClient("http://127.0.0.1:1");
    std::string installer = "http://127.0.0.1:1/files/app.exe";

    // Every field satisfies the checks, so a test that changes one field knows which rule made the
    // difference. The digest is in capitals on purpose, to show that checked() lower-cases it.
    App valid(std::string id) {
        App app;
        app.ID = std::move(id);
        app.Name = "Name";
        app.AppID = "{11111111-2222-3333-4444-555555555555}";
        app.Executable = "App.exe";
        app.Latest = "1.2.3";
        app.InstallerURL = installer;
        app.InstallerSHA256 = std::string(64, 'A');
        app.ManualURL = "http://127.0.0.1:1/manual#" + app.ID;
        return app;
    }

    std::vector<std::string> ids(const Catalog& catalog) {
        std::vector<std::string> out;
        for (const App& app : catalog.Apps) {
            out.push_back(app.ID);
        }
        return out;
    }
};

// An entry is dropped when its id, executable or app id is the companion's or the agent's, or when
// a required field is malformed. Dropping one entry does not fail the catalog, and those that
// remain keep their order.
TEST_F(Sanitiser, DropsCompanionAndAgentEntriesAndInvalidOnes) {
    Catalog catalog;
    auto add = [&](App app) { catalog.Apps.push_back(std::move(app)); };
    add(valid("corvantis"));
    App companionByExe = valid("companion-by-exe");
    // The id and app id are harmless here, so the executable name alone has to give the companion
    // away.
    companionByExe.Executable = "corvantissetup.exe";
    add(companionByExe);
    App companionByAppId = valid("companion-by-appid");
    companionByAppId.AppID = "{5e0a7c93-2b4d-4f61-8a3e-91c7d2b60f14}";
    add(companionByAppId);
    add(valid("agent"));
    App agentCase = valid("agent-case");
    agentCase.Executable = "くおるべV4 Agent.exe";  // not the agent's exact name: kept
    add(agentCase);
    App agentExact = valid("agent-exact");
    agentExact.Executable = "くおるべv4 Agent.exe";
    add(agentExact);
    App badAppId = valid("bad-appid");
    // The final lower-case a is the only departure from the valid form. Capital hexadecimal digits
    // are accepted in app ids, so the case of one digit is enough to lose the entry.
    badAppId.AppID = "{11111111-2222-3333-4444-55555555555a}";
    add(badAppId);
    App noName = valid("no-name");
    noName.Name.clear();
    add(noName);
    // Nothing but the capital letter in the id is wrong here.
    add(valid("Upper"));
    App invalidDuplicate = valid("twice");
    // An extension in capitals makes the executable name invalid.
    invalidDuplicate.Executable = "bad.EXE";
    add(invalidDuplicate);  // dropped first: does not block the next one
    App first = valid("twice");
    // The summaries are there to tell the two entries apart: the first valid one wins and later
    // ones with its id are ignored.
    first.Summary = "first";
    add(first);
    App second = valid("twice");
    second.Summary = "second";
    add(second);

    auto result = client.checked(catalog);
    ASSERT_TRUE(result) << result.error().text();
    // Twelve entries go in and two come out.
    EXPECT_EQ(ids(*result), (std::vector<std::string>{"agent-case", "twice"}));
    EXPECT_EQ(result->Apps[1].Summary, "first");
}

TEST_F(Sanitiser, ClearsFieldsThatSourcesMayNotSet) {
    Catalog catalog;
    // These fields are filled in on the client's side, so values that arrive with a catalog must
    // not survive. If they did, a server could show its own error text or mark an app as
    // unavailable.
    App app = valid("ovidra");
    app.UpdateError = "from the source";
    app.Available = false;
    app.UnavailableReason = "because";
    app.corvantis = std::make_shared<const CorvantisRelease>();
    catalog.Apps.push_back(app);
    catalog.Account = AccountInfo{true, "someone"};
    catalog.warnings = {"kept"};

    auto result = client.checked(catalog);
    ASSERT_TRUE(result);
    const App& out = result->Apps[0];
    EXPECT_TRUE(out.UpdateError.empty());
    // Cleared means unset, not false: an optional that holds false would still say that the app is
    // unavailable.
    EXPECT_FALSE(out.Available.has_value());
    EXPECT_TRUE(out.UnavailableReason.empty());
    EXPECT_FALSE(out.corvantis);
    EXPECT_FALSE(result->Account);
    // Warnings are the exception among these fields and pass through unchanged.
    EXPECT_EQ(result->warnings, (std::vector<std::string>{"kept"}));
    EXPECT_EQ(out.InstallerSHA256, std::string(64, 'a'));  // lower-cased
}

TEST_F(Sanitiser, InstallerRulesKeepTheEntryWithoutInstaller) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(App&);
        bool installerKept;
    };
    // Address, digest and version are judged together: if one of them fails, both the address and
    // the digest are cleared, so no half-described installer remains.
    const Case cases[] = {
        {"valid", [](App&) {}, true},
        {"other host", [](App& a) { a.InstallerURL = "https://elsewhere.example/app.exe"; }, false},
        {"short digest", [](App& a) { a.InstallerSHA256 = std::string(63, 'a'); }, false},
        {"bad version", [](App& a) { a.Latest = "1.2"; }, false},
    };
    for (const auto& c : cases) {
        App app = valid("ovidra");
        c.change(app);
        Catalog catalog;
        catalog.Apps.push_back(app);
        auto result = client.checked(catalog);
        ASSERT_TRUE(result) << c.name;
        const App& out = result->Apps[0];
        EXPECT_EQ(!out.InstallerURL.empty(), c.installerKept) << c.name;
        EXPECT_EQ(!out.InstallerSHA256.empty(), c.installerKept) << c.name;
        // The version "1.2" is unfit for an installer but is still kept on the entry, so a filled
        // Latest does not prove that it has three parts.
        EXPECT_EQ(out.Latest, app.Latest) << c.name;  // left as the source said
    }
}

TEST_F(Sanitiser, ManualLinkMustBeOnTheServerEvenForVerifiedCatalogs) {
    for (bool verified : {false, true}) {
        Catalog catalog;
        catalog.verifiedFallback = verified;
        App app = valid("ovidra");
        // This host is on the allow list, which would be enough for an installer in a verified
        // catalog. Manual links do not get that wider rule: they must be on the configured server
        // whether the flag is set or not.
        app.ManualURL = "https://" + Settings::fromBuild().updateHost + "/manual";
        catalog.Apps.push_back(app);
        auto result = client.checked(catalog);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->Apps[0].ManualURL.empty()) << verified;
        EXPECT_TRUE(result->verifiedFallback == verified);
    }
}

TEST_F(Sanitiser, VerifiedCatalogsAdmitAllowListInstallers) {
    std::string allowListed = "https://" + Settings::fromBuild().updateHost + "/app.exe";
    // The same address is tried with and without the flag, so verifiedFallback alone decides
    // whether the allow list applies.
    for (bool verified : {false, true}) {
        Catalog catalog;
        catalog.verifiedFallback = verified;
        App app = valid("ovidra");
        app.InstallerURL = allowListed;
        catalog.Apps.push_back(app);
        auto launcher = Release{"2.0.0", allowListed, std::string(64, 'B'), ""};
        catalog.Launcher = std::make_shared<const Release>(launcher);
        auto result = client.checked(catalog);
        ASSERT_TRUE(result);
        // When the catalog is not verified the app stays and loses its installer, but the launcher
        // release is removed as a whole.
        EXPECT_EQ(result->Apps[0].InstallerURL.empty(), !verified);
        EXPECT_EQ(static_cast<bool>(result->Launcher), verified);
    }
}

TEST_F(Sanitiser, LauncherReleaseRules) {
    struct Case {
        Release release;
        bool kept;
    };
    // A launcher release is kept or dropped in one piece. Unlike an app entry it has no use
    // without an installer, so an empty address or digest is enough to remove it.
    const Case cases[] = {
        {{"2.0.0", installer, std::string(64, 'C'), "n"}, true},
        {{"2.0.0", "", std::string(64, 'c'), ""}, false},
        {{"2.0", installer, std::string(64, 'c'), ""}, false},
        {{"2.0.0", installer, "", ""}, false},
        {{"2.0.0", "https://elsewhere.example/l.exe", std::string(64, 'c'), ""}, false},
    };
    for (const auto& c : cases) {
        Catalog catalog;
        // One valid app is needed in each round, because checked() returns an error when no app is
        // left.
        catalog.Apps.push_back(valid("ovidra"));
        catalog.Launcher = std::make_shared<const Release>(c.release);
        auto result = client.checked(catalog);
        ASSERT_TRUE(result);
        ASSERT_EQ(static_cast<bool>(result->Launcher), c.kept) << c.release.InstallerURL;
        if (c.kept) {
            EXPECT_EQ(result->Launcher->InstallerSHA256, std::string(64, 'c'));
        }
    }
}

TEST_F(Sanitiser, NothingKeptIsTheEmptyListError) {
    Catalog catalog;
    catalog.Apps.push_back(valid("corvantis"));
    // The launcher release is valid by itself, which shows that it cannot save a catalog whose
    // only app is dropped.
    catalog.Launcher =
        std::make_shared<const Release>(Release{"2.0.0", installer, std::string(64, 'c'), ""});
    auto result = client.checked(catalog);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "アプリの一覧が空です。しばらくしてからもう一度お試しください");
}

// A catalog server on loopback reached as http://127.0.0.1:PORT.
class CatalogServer : public ::testing::Test {
  protected:
    ScriptedHttpServer server;

    // Call this after the server has started, since the address contains its port. The trailing
    // slash is removed by NewClient().
    Client client() { return NewClient(server.url("/"), environmentWith(catalogTransport())); }

    // `body` may name the server's own addresses: it is built when the request arrives, once
    // the server has its port.
    void serve(const std::string& path, int status, std::function<std::string()> body) {
        server.on(path, [status, body](const ScriptedRequest& request, Reply& reply) {
            // A request that does not ask for application/json gets 406 in place of the scripted
            // status, so tests that use this helper also check the Accept header.
            reply.answer(request.header("Accept") == "application/json" ? status : 406, body(),
                         {{"Content-Type", "application/json"}});
        });
    }
    // For bodies that do not need the server's port: the text is copied into the handler and sent
    // for each request.
    void serve(const std::string& path, int status, std::string body) {
        serve(path, status, [body] { return body; });
    }

    // Counts requests to all paths together, so a test can prove that nothing further was asked.
    int requests() const { return static_cast<int>(server.requests().size()); }
};

TEST_F(CatalogServer, PrimaryCatalogSanitisesTheDocument) {
    // Decoding stops after the first JSON value, so the text after the closing brace does no harm.
    // The account and the corvantis entry are valid JSON and are removed later, by the checks.
    serve("/v1/launcher", 200, [this] {
        return R"({"apps": [)" +
               appJson("ovidra", R"("installer_url": ")" + server.url("/files/ovidra.exe") +
                                     R"(", "installer_sha256": ")" + std::string(64, 'F') +
                                     R"(")") +
               ", " + appJson("corvantis") + R"(], "account": {"valid": true}})" +
               "trailing text is not examined";
    });
    // The handler builds its body from server.url() when the request arrives, and the expected
    // address below needs the port as well.
    server.start();
    std::string installer = server.url("/files/ovidra.exe");
    auto catalog = client().primaryCatalog(Context::background());
    ASSERT_TRUE(catalog) << catalog.error().text();
    ASSERT_EQ(catalog->Apps.size(), 1u);
    EXPECT_EQ(catalog->Apps[0].InstallerURL, installer);
    EXPECT_EQ(catalog->Apps[0].InstallerSHA256, std::string(64, 'f'));
    EXPECT_FALSE(catalog->Account);
    EXPECT_FALSE(catalog->verifiedFallback);
}

TEST_F(CatalogServer, StatusOtherThan200And404IsReportedWithoutFollowingRedirects) {
    server.on("/v1/launcher", [](const ScriptedRequest&, Reply& reply) {
        reply.answer(302, "", {{"Location", "/elsewhere"}});
    });
    // The redirect target holds a usable catalog, so a client that followed it would succeed and
    // the test would notice.
    serve("/elsewhere", 200, R"({"apps": [)" + appJson("ovidra") + "]}");
    serve("/v1/other", 500, "");
    server.start();
    auto catalog = client().primaryCatalog(Context::background());
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().text(), "アプリの一覧を取得できませんでした（302）");
    // A single request shows that neither the redirect target nor the legacy documents were tried.
    EXPECT_EQ(requests(), 1);
}

TEST_F(CatalogServer, NotFoundSwitchesToTheLegacyDocuments) {
    // 404 is the status that makes the client ask for one version document per suite app instead
    // of reporting an error.
    serve("/v1/launcher", 404, "not here");
    serve("/ovidra/version", 200, [this] {
        return R"({"latest": "2.1.0", "installer_url": ")" + server.url("/o.exe") +
               R"(", "installer_sha256": ")" + kDigest + R"(", "release_notes": "notes"})";
    });
    // A failed document only loses its own app.
    serve("/pellin/version", 500, "");
    // An answer of 200 with an empty version counts as no answer: the app is left out, although
    // the document could be read.
    serve("/mirelo/version", 200, R"({"latest": "", "release_notes": "no version"})");
    server.start();
    Client c = client();
    auto catalog = c.primaryCatalog(Context::background());
    ASSERT_TRUE(catalog) << catalog.error().text();
    ASSERT_EQ(catalog->Apps.size(), 1u);
    const App& app = catalog->Apps[0];
    EXPECT_EQ(app.ID, "ovidra");
    // The version document contains no name, so this one comes from the built-in entry.
    EXPECT_EQ(app.Name, "Lumivox Ovidra");
    EXPECT_EQ(app.Latest, "2.1.0");
    EXPECT_EQ(app.ReleaseNotes, "notes");
    EXPECT_EQ(app.InstallerURL, server.url("/o.exe"));
    // The manual link is also made on the client's side, from its server address and the app's id.
    EXPECT_EQ(app.ManualURL, c.Server + "/manual#ovidra");
}

TEST_F(CatalogServer, NotFoundWithEveryLegacyDocumentFailingIsTheEmptyList) {
    serve("/v1/launcher", 404, "");
    server.start();
    auto catalog = client().primaryCatalog(Context::background());
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().text(),
              "アプリの一覧が空です。しばらくしてからもう一度お試しください");
    // One request for the catalog and three for the version documents. When none of them can be
    // used, the result is the empty-list error and not the 404.
    EXPECT_EQ(requests(), 4);
}

TEST_F(CatalogServer, DocumentLimitIsFourMebibytes) {
    constexpr std::size_t limit = 4 * 1024 * 1024;
    std::string head = R"({"apps": [)" + appJson("ovidra") + R"(], "pad": ")";
    std::string tail = "\"}";
    // The padding fills the document up to exactly 4194304 bytes, closing quote and brace
    // included. It sits in a member the catalog does not use, so size is the only thing that
    // varies.
    std::string exact = head + std::string(limit - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), limit);
    // One byte more pushes the final brace past the limit.
    std::string over = head + std::string(limit - head.size() - tail.size() + 1, 'x') + tail;
    serve("/exact/v1/launcher", 200, exact);
    serve("/over/v1/launcher", 200, over);
    server.start();
    auto at = [&](std::string prefix) {
        // The client appends /v1/launcher to whatever path its server address has, so one scripted
        // server can offer both documents.
        return NewClient(server.url(prefix), environmentWith(catalogTransport()))
            .primaryCatalog(Context::background());
    };
    auto fits = at("/exact");
    EXPECT_TRUE(fits) << fits.error().text();
    auto cut = at("/over");
    ASSERT_FALSE(cut);
    // Reading stops at the limit without an error of its own. The missing brace then shows up as a
    // JSON error, so an oversized document looks like a truncated one.
    EXPECT_EQ(cut.error().text(), "unexpected end of JSON input");
}

TEST_F(CatalogServer, DecoderErrorsPassThrough) {
    // The id is a number where a string is expected, which makes the whole document fail; the
    // entry is not just skipped as an invalid one would be.
    serve("/v1/launcher", 200, R"({"apps": [{"id": 1}]})");
    server.start();
    auto catalog = client().primaryCatalog(Context::background());
    ASSERT_FALSE(catalog);
    EXPECT_NE(catalog.error().text().find("json:"), std::string::npos) << catalog.error().text();
}

TEST(CatalogServerUnreachable, ConnectionFailureAndCancellationGiveTheConnectionMessage) {
    Client client =
        offlineClient("http://127.0.0.1:" + std::to_string(transport_test::unusedLoopbackPort()));
    auto catalog = client.primaryCatalog(Context::background());
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().text(),
              "サーバーに接続できません。インターネット接続を確認してください");

    auto [cancelled, cancel] = Context::withCancel(Context::background());
    // The context has ended before the call begins. At this level cancellation gives the same text
    // as a refused connection; Catalog() is the one that reports it under its own identity.
    cancel();
    auto none = client.primaryCatalog(cancelled);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(),
              "サーバーに接続できません。インターネット接続を確認してください");
}

TEST(CatalogServerUnreachable, UnusableServerTextFailsWithTheRequestBuildersError) {
    Client client = offlineClient("not a server");
    auto catalog = client.primaryCatalog(Context::background());
    ASSERT_FALSE(catalog);
    // The text must differ from the connection message, which would send the user to check a
    // network that is not at fault.
    EXPECT_NE(catalog.error().text().find("invalid request URL"), std::string::npos);
}

}  // namespace
}  // namespace lumivox
