/*
 * Runs the release tool's inspect command against a local HTTPS server and checks the JSON report
 * or error it prints. SetUp() starts one server that plays several hosts, telling them apart by
 * the Host header. publish() then signs both feeds with the tool itself and stores them under
 * mutex_, from where the handlers serve them. A test normally calls publish(), runs inspect() with
 * a chosen time, and reads the output through reportOf(); without publish() the two feeds answer
 * 404.
 */
#include <algorithm>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "release_tool_fixture.hpp"
#include "support/loopback_server.hpp"
#include "support/test_certificates.hpp"

namespace lumivox::test_support {
namespace {

using Ordered = nlohmann::ordered_json;

// A fixed issue time, passed to the tool as --issued-at and --now, makes expiry independent of the
// machine's clock.
constexpr std::int64_t kIssuedAt = 1'750'000'000;
// Names under .example are reserved and belong to no real site; the requests arrive here through
// --connect-to.
const std::string kCatalogHost = "catalog.release-test.example";
const std::string kMainHost = "www.release-test.example";
const std::string kCompanionHost = "desktop.release-test.example";
const std::string kUpdateHost = "updates.release-test.example";
const std::string kOtherHost = "other.release-test.example";
const std::string kBrokenHost = "broken.release-test.example";

// The order in which an App declares its fields, and so writes its keys.
const std::vector<std::string> kAppKeyOrder = {"updateError",
                                               "id",
                                               "name",
                                               "summary",
                                               "app_id",
                                               "executable",
                                               "latest",
                                               "installer_url",
                                               "installer_sha256",
                                               "release_notes",
                                               "manual_url",
                                               "available",
                                               "unavailable_reason",
                                               "corvantis"};

// ordered_json keeps keys in document order, so the result shows the order in which the tool wrote
// them.
std::vector<std::string> keysOf(const Ordered& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// Feeds signed by the tool itself, served over TLS under product-like host names that the tool
// reaches through --connect-to and trusts through --cacert.
class InspectTest : public ReleaseToolTest {
  protected:
    void SetUp() override {
        // inspect() passes this file as --cacert, so the tool can verify the server certificate
        // issued next.
        authority_.writeCertificate(path("ca.pem"));
        // One certificate covers the hosts this server plays, since host name checks still apply
        // to connections redirected by --connect-to.
        server_ = std::make_unique<LoopbackServer>(authority_.issueServerCertificate(
            {kCatalogHost, kMainHost, kCompanionHost, kOtherHost, kBrokenHost}));
        server_->routes().Get("/updates/suite.json", [this](const auto& request, auto& response) {
            serve(request, response, kCatalogHost, suiteFeed_);
        });
        server_->routes().Get("/desktop/releases/latest.json",
                              [this](const auto& request, auto& response) {
                                  serve(request, response, kCompanionHost, companionFeed_);
                              });
        server_->routes().Get("/v1/launcher", [this](const auto& request, auto& response) {
            // This host fails with a 500 on purpose, for the test of a failing server.
            if (request.get_header_value("Host") == kBrokenHost) {
                response.status = 500;
                return;
            }
            serve(request, response, kOtherHost, sampleCatalog(kOtherHost));
        });
        // The routes are registered before the server starts to answer requests.
        server_->start();

        // The values makeKey returns become the tool's --update-key and --corvantis-key; the
        // matching PEM files are what publish() signs with.
        suiteKey_ = base64Encode(makeKey("ecdsa-p256", "suite.pem"));
        companionKey_ = base64Encode(makeKey("ed25519", "corvantis.pem"));
        installer_ = "the companion's installer";
        app_ = "the companion's program";
        // The file contents are kept in members too, so that tests can compute the expected sizes
        // and hashes themselves.
        writeFile("setup.exe", installer_);
        writeFile("app.exe", app_);
        writeFile("catalog.json", sampleCatalog(kMainHost));
    }

    void serve(const httplib::Request& request, httplib::Response& response,
               const std::string& host, const std::string& body) {
        // Handlers run on the server's threads, while publish() replaces the feeds on the test's
        // thread.
        std::lock_guard lock(mutex_);
        // A right path on the wrong host counts as not found, so a request sent to the wrong host
        // cannot pass unnoticed. An empty body means that publish() has not stored this feed.
        if (request.get_header_value("Host") != host || body.empty()) {
            response.status = 404;
            return;
        }
        response.set_content(body, "application/json");
    }

    // Signs both feeds with the tool; the companion feed with `companionKeyFile`.
    void publish(const std::string& companionKeyFile = "corvantis.pem") {
        ToolRun suite = runReleaseTool({"sign-suite", "--key", path("suite.pem"), "--catalog",
                                        path("catalog.json"), "--expires-in", "3600", "--issued-at",
                                        std::to_string(kIssuedAt)});
        // A fatal assertion in a helper leaves the helper alone, not the calling test, which then
        // goes on with the feeds stored before.
        ASSERT_EQ(suite.exitCode, 0) << suite.err;
        ToolRun companion =
            runReleaseTool({"sign-corvantis", "--key", path(companionKeyFile), "--version", "3.1.4",
                            "--installer", path("setup.exe"), "--app", path("app.exe")});
        ASSERT_EQ(companion.exitCode, 0) << companion.err;
        // Locked after both tool runs have succeeded, so the two feeds change together and
        // handlers are not held up by the signing.
        std::lock_guard lock(mutex_);
        suiteFeed_ = suite.out;
        companionFeed_ = companion.out;
    }

    // Runs inspect with this fixture's settings; `replaced` pairs an option with the value to
    // give instead of the fixture's, and `extra` is appended.
    ToolRun inspect(std::int64_t now, std::vector<std::string> extra = {},
                    std::vector<std::pair<std::string, std::string>> replaced = {}) const {
        std::vector<std::string> args = {
            "inspect",
            "--default-server",
            "https://" + kCatalogHost,
            "--main-site",
            "https://" + kMainHost,
            "--companion-host",
            "https://" + kCompanionHost,
            "--update-host",
            kUpdateHost,
            "--download-page",
            "https://download.release-test.example/download",
            "--update-key",
            suiteKey_,
            "--corvantis-key",
            companionKey_,
            "--cacert",
            path("ca.pem"),
            "--now",
            std::to_string(now),
        };
        // Port 443 of each listed host is mapped to the server's real port, so the tool can use
        // plain https addresses.
        for (const std::string& host :
             {kCatalogHost, kMainHost, kCompanionHost, kOtherHost, kBrokenHost}) {
            args.push_back("--connect-to");
            args.push_back(server_->connectTo(host + ":443"));
        }
        // Works on the flat list, where an option's value is the element after it. Replacing
        // "--now" changes the string that follows "--now"; just the first occurrence is
        // considered.
        for (const auto& [option, value] : replaced) {
            auto found = std::ranges::find(args, option);
            EXPECT_NE(found, args.end()) << option;
            // The expectation above does not stop the function, so this check keeps a misspelled
            // option from writing past the end.
            if (found != args.end()) {
                *(found + 1) = value;
            }
        }
        // Appended without a search, which suits options the fixture does not set, such as
        // --server, and repeated ones, such as --connect-to.
        args.insert(args.end(), extra.begin(), extra.end());
        return runReleaseTool(args);
    }

    static Ordered reportOf(const ToolRun& run) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // A successful run must leave standard error empty; problems with feeds belong in the
        // report's "warnings".
        EXPECT_EQ(run.err, "");
        try {
            return Ordered::parse(run.out);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not JSON: " << error.what() << "\n" << run.out;
            // An empty object lets the caller continue to its own check of "apps", which then
            // fails without an exception.
            return Ordered::object();
        }
    }

    TestCertificateAuthority authority_;
    std::unique_ptr<LoopbackServer> server_;
    // Guards suiteFeed_ and companionFeed_, and the list of asked hosts that one test shares with
    // its handler.
    std::mutex mutex_;
    std::string suiteFeed_;
    std::string companionFeed_;
    std::string suiteKey_;
    std::string companionKey_;
    std::string installer_;
    std::string app_;
};

TEST_F(InspectTest, HealthyFeedsGiveTheVerifiedSuiteAndTheCompanionRelease) {
    publish();
    // One minute after issue lies well inside the 3600 seconds for which publish() signs the
    // suite.
    Ordered report = reportOf(inspect(kIssuedAt + 60));

    // Comparing vectors checks the order of the top-level keys as well as their presence.
    EXPECT_EQ(keysOf(report),
              (std::vector<std::string>{"verifiedFallback", "warnings", "apps", "launcher"}));
    EXPECT_EQ(report["verifiedFallback"], true);
    EXPECT_EQ(report["warnings"], Ordered::array());
    ASSERT_EQ(report["apps"].size(), 3u);

    // The companion comes first in "apps", ahead of the entries from the suite.
    const Ordered& companion = report["apps"][0];
    EXPECT_EQ(companion["id"], "corvantis");
    EXPECT_EQ(companion["latest"], "3.1.4");
    EXPECT_EQ(companion["installer_url"],
              "https://" + kCompanionHost + "/desktop/releases/Corvantis-3.1.4-setup.exe");
    // The expected hash is computed from the bytes written to setup.exe, independently of the
    // signing tool's output.
    EXPECT_EQ(companion["installer_sha256"], sha256Hex(installer_));
    EXPECT_FALSE(companion.contains("updateError"));
    // Each inner pair begins with a string, so the braces build a JSON object, with its keys in
    // the order written.
    Ordered expectedRelease = {{"version", "3.1.4"},
                               {"file", "Corvantis-3.1.4-setup.exe"},
                               {"size", installer_.size()},
                               {"sha256", sha256Hex(installer_)},
                               {"app_sha256", sha256Hex(app_)}};
    EXPECT_EQ(companion["corvantis"], expectedRelease);
    EXPECT_EQ(keysOf(companion["corvantis"]), keysOf(expectedRelease));

    // The suite as the launcher keeps it: main-site installers moved to the catalog server,
    // manual links on the catalog server.
    const Ordered& ovidra = report["apps"][1];
    EXPECT_EQ(ovidra["id"], "ovidra");
    EXPECT_EQ(ovidra["installer_url"], "https://" + kCatalogHost + "/dl/ovidra-1.4.0.exe");
    EXPECT_EQ(ovidra["manual_url"], "https://" + kCatalogHost + "/manual#ovidra");
    EXPECT_FALSE(ovidra.contains("corvantis"));
    EXPECT_EQ(report["apps"][2]["id"], "pellin");
    EXPECT_EQ(report["launcher"]["latest"], "0.2.0");
    EXPECT_EQ(report["launcher"]["installer_url"],
              "https://" + kCatalogHost + "/dl/launcher-0.2.0.exe");

    // Optional fields may be absent, but those present must follow the declared order. Keys "id",
    // "name", "latest" give positions 1, 2, 6 and pass; "latest" before "name" would give 6, 2 and
    // fail.
    for (const Ordered& app : report["apps"]) {
        std::vector<std::string> keys = keysOf(app);
        std::vector<std::size_t> positions;
        for (const std::string& key : keys) {
            auto found = std::ranges::find(kAppKeyOrder, key);
            // Stops before the subtraction below, which would otherwise record a position past the
            // list.
            ASSERT_NE(found, kAppKeyOrder.end()) << "unexpected key " << key;
            positions.push_back(static_cast<std::size_t>(found - kAppKeyOrder.begin()));
        }
        EXPECT_TRUE(std::ranges::is_sorted(positions)) << app.dump();
    }
}

// A second server stands for a host that listens on a port of its own; the tool reaches it only
// as "HOST:PORT", so an address that lost the port would end at the fixture's server instead.
TEST_F(InspectTest, HostsWithAPortAreAskedOnThatPortAndKeepItForTheInstaller) {
    publish();
    // The certificate names both hosts because this server plays the companion host in one case
    // and the main site in the other.
    LoopbackServer ported(authority_.issueServerCertificate({kCompanionHost, kMainHost}));
    std::vector<std::string> askedHosts;
    ported.routes().Get("/desktop/releases/latest.json", [&](const auto& request, auto& response) {
        // Shares the fixture's mutex, as it reads companionFeed_ and writes a list that the test's
        // thread clears and compares.
        std::lock_guard lock(mutex_);
        askedHosts.push_back(request.get_header_value("Host"));
        response.set_content(companionFeed_, "application/json");
    });
    ported.start();
    // Read after start(), when the port the server listens on is known.
    const std::string port = std::to_string(ported.port());

    // servingHost is the host expected to deliver the feed, and so the one whose address must
    // appear in the installer link.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> replaced;
        std::string servingHost;
    };
    const std::vector<Case> cases = {
        {"companion host",
         {{"--companion-host", "https://" + kCompanionHost + ":" + port}},
         kCompanionHost},
        // The companion host answers 404, so the second feed on the main site serves.
        {"main site",
         {{"--companion-host", "https://" + kOtherHost},
          {"--main-site", "https://" + kMainHost + ":" + port}},
         kMainHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex_);
            // Emptied so that the comparison below sees this case's requests and none from the
            // case before.
            askedHosts.clear();
        }
        Ordered report = reportOf(
            inspect(kIssuedAt + 60, {"--connect-to", ported.connectTo(c.servingHost + ":" + port)},
                    c.replaced));
        ASSERT_TRUE(report.contains("apps"));
        EXPECT_EQ(report["warnings"], Ordered::array());
        const Ordered& companion = report["apps"][0];
        EXPECT_EQ(companion["latest"], "3.1.4");
        EXPECT_EQ(companion["installer_url"], "https://" + c.servingHost + ":" + port +
                                                  "/desktop/releases/Corvantis-3.1.4-setup.exe");
        std::lock_guard lock(mutex_);
        // Exactly one request is expected, and its Host header must carry the port, as it does for
        // a port that is not the scheme's default.
        EXPECT_EQ(askedHosts, std::vector<std::string>{c.servingHost + ":" + port});
    }

    // Main-site installers of the suite still move to the catalog server: the allow-list and the
    // move look at the main site's host name, whatever its port.
    Ordered report = reportOf(
        inspect(kIssuedAt + 60, {}, {{"--main-site", "https://" + kMainHost + ":" + port}}));
    // Fatal, because the next check reads the second entry.
    ASSERT_EQ(report["apps"].size(), 3u);
    EXPECT_EQ(report["apps"][1]["installer_url"],
              "https://" + kCatalogHost + "/dl/ovidra-1.4.0.exe");
}

TEST_F(InspectTest, FeedsThatFailTheirChecksBecomeWarnings) {
    // A valid key that inspect() does not pass to the tool, so a feed signed with it has a proper
    // signature from the wrong signer.
    makeKey("ed25519", "stranger.pem");
    struct Case {
        std::string name;
        std::int64_t now;
        std::string companionKeyFile;
        bool suiteVerified;
        bool companionVerified;
    };
    // The first case sits exactly on the limit: issued at 1,750,000,000 for 3600 seconds and
    // inspected at 1,750,003,600, so the final second already counts as expired. The second stays
    // within that time and changes the companion's signing key instead.
    const std::vector<Case> cases = {
        {"suite feed expired", kIssuedAt + 3600, "corvantis.pem", false, true},
        {"companion signed by another key", kIssuedAt + 60, "stranger.pem", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both feeds are signed again for each case, so a stranger's signature cannot carry over
        // to another one.
        publish(c.companionKeyFile);
        Ordered report = reportOf(inspect(c.now));
        ASSERT_TRUE(report.contains("apps"));
        EXPECT_EQ(report["verifiedFallback"], c.suiteVerified);
        // Adds one warning per failed feed. An expired suite with a good companion gives 1 + 0 =
        // 1, and the second case gives 0 + 1 = 1.
        EXPECT_EQ(report["warnings"].size(),
                  static_cast<std::size_t>(!c.suiteVerified) + !c.companionVerified);
        EXPECT_EQ(report.contains("launcher"), c.suiteVerified);

        const Ordered& companion = report["apps"][0];
        // The companion keeps its place in the list even when its feed is refused; it then has
        // "updateError" in place of the release details.
        EXPECT_EQ(companion["id"], "corvantis");
        EXPECT_EQ(companion.contains("corvantis"), c.companionVerified);
        EXPECT_EQ(companion.contains("updateError"), !c.companionVerified);

        std::vector<std::string> suiteIds;
        // Starts at 1 because entry 0 is the companion, checked above.
        for (std::size_t i = 1; i < report["apps"].size(); ++i) {
            const Ordered& app = report["apps"][i];
            suiteIds.push_back(app["id"].get<std::string>());
            EXPECT_EQ(app.contains("updateError"), !c.suiteVerified);
        }
        // A refused suite does not empty the list: three apps are still reported, "mirelo" among
        // them, and each carries "updateError". The verified feed lists two.
        EXPECT_EQ(suiteIds, c.suiteVerified
                                ? (std::vector<std::string>{"ovidra", "pellin"})
                                : (std::vector<std::string>{"ovidra", "pellin", "mirelo"}));
    }
}

TEST_F(InspectTest, AnotherServerGivesItsOwnCatalogWithoutCompanion) {
    // No publish() here: this catalog comes from /v1/launcher and is not signed, so
    // "verifiedFallback" is false without any warning.
    Ordered report = reportOf(inspect(kIssuedAt, {"--server", "https://" + kOtherHost}));
    EXPECT_EQ(report["verifiedFallback"], false);
    EXPECT_EQ(report["warnings"], Ordered::array());
    // Two entries, not three, as the companion is left out for a server other than the default.
    ASSERT_EQ(report["apps"].size(), 2u);
    EXPECT_EQ(report["apps"][0]["id"], "ovidra");
    // The installer link stays on the chosen server; the move to the catalog host does not apply
    // here.
    EXPECT_EQ(report["apps"][0]["installer_url"], "https://" + kOtherHost + "/dl/ovidra-1.4.0.exe");
    EXPECT_EQ(report["apps"][1]["id"], "pellin");
}

TEST_F(InspectTest, AFailingServerPrintsTheLauncherErrorAlone) {
    ToolRun run = inspect(kIssuedAt, {"--server", "https://" + kBrokenHost});
    EXPECT_EQ(run.exitCode, 1);
    // Standard output stays empty, so a script reading the report does not mistake an error for
    // JSON.
    EXPECT_EQ(run.out, "");
    // The 500 in the message is the status that the fixture's handler returned for this host.
    EXPECT_EQ(run.err, "アプリの一覧を取得できませんでした（500）\n");
}

TEST_F(InspectTest, RefusesSettingsTheBuildWouldRefuse) {
    // Each entry spoils one setting and leaves the others valid. A port is refused for the default
    // server, while the companion host may have one, though not port 0. The two key entries swap
    // keys of different types, ECDSA P-256 and Ed25519.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--default-server", "https://" + kCatalogHost + "/"},
        {"--main-site", "http://" + kMainHost},
        {"--default-server", "https://" + kCatalogHost + ":8443"},
        {"--main-site", "https://" + kMainHost + ":8443/"},
        {"--companion-host", "https://" + kCompanionHost + ":0"},
        {"--companion-host", "https://" + kCompanionHost + "/desktop"},
        {"--update-host", kUpdateHost + ":443"},
        {"--download-page", "https://download.release-test.example/downloads"},
        {"--update-key", companionKey_},
        {"--corvantis-key", suiteKey_},
        {"--cacert", path("absent.pem")},
    };
    for (const auto& replaced : cases) {
        SCOPED_TRACE(replaced.first + " " + replaced.second);
        // Status 1 and not 2: the command line is well formed, and it is a value in it that is
        // refused.
        expectRefused(inspect(kIssuedAt, {}, {replaced}), 1);
    }
}

}  // namespace
}  // namespace lumivox::test_support
