// Which of the product's HTTPS hosts an installer download may come from, and which of them the
// signed fallback feed stands in for. The servers stand in for those hosts through options only
// the libcurl transport offers to tests (connect-to and a custom certificate authority), so this
// program is built on Linux only; the rest of the download's behaviour is in download_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/crypto.hpp"
#include "download_test_support.hpp"
#include "feed_test_helpers.hpp"
#include "manager/manager.hpp"
#include "support/fake_system.hpp"
#include "support/scratch_directory.hpp"

namespace lumivox {
namespace {

namespace fs = std::filesystem;
using download_test::catalogApp;
using download_test::installerBytes;
using download_test::kUnreachable;
using download_test::readFile;
using feed_test::ExampleHosts;
using feed_test::RouteHits;

// Fixed time for the test clock. publishFallback dates the feed from kNow - 60 to kNow + 3600, so
// the feed stays valid whatever the machine's real date is.
constexpr std::int64_t kNow = 1'750'000'000;
constexpr std::string_view kDefaultServer = "https://catalog.lumivox.example";
constexpr std::string_view kFileName = "ovidra-1.4.0-setup.exe";
const std::string kInstallerPath = "/files/ovidra-1.4.0-setup.exe";
// Joined from two constants defined above it. Strings at namespace scope are initialised in order
// of definition, so this line has to stay below kInstallerPath.
const std::string kInstallerUrl = std::string(kDefaultServer) + kInstallerPath;
const std::string kMirrorUrl = "https://www.lumivox.example/mirror/ovidra.exe";
const std::string kFeedPath = "/updates/suite.json";

constexpr std::string_view kNotAdmitted = "配布元を確認できないため中止しました";

void serveBytes(test_support::LoopbackServer& server, const std::string& path, int status,
                std::string body, RouteHits& hits) {
    // The body is moved into the handler, but the counter is held by reference. Callers therefore
    // declare their RouteHits before the Launcher, so that the counter is destroyed after the
    // servers that write to it.
    server.routes().Get(path, [status, body = std::move(body), &hits](const httplib::Request&,
                                                                      httplib::Response& response) {
        ++hits.count;
        response.status = status;
        response.set_content(body, "application/octet-stream");
    });
}

// A launcher configured for the default server, with the product's hosts on loopback. Routes
// are registered on hosts before start().
struct Launcher {
    Launcher()
        : updateKeys(feed_test::freshEcdsaKeys()), companionKeys(feed_test::freshEd25519Keys()) {}

    void start() {
        ClientEnvironment environment;
        // The client gets the same update key pair that publishFallback signs with. With other
        // keys the feed's signature would not match and the mirror test could not succeed.
        environment.settings = feed_test::exampleSettings(updateKeys, companionKeys);
        environment.transport = hosts.transport();
        environment.clock = clock;
        client = std::make_shared<const Client>(NewClient(kDefaultServer, std::move(environment)));
        manager = std::make_shared<Manager>("0.1.22", client, system, downloads.string(), clock);
    }

    test_support::LoopbackServer& catalogHost() {
        // Port 443 is the one implied by https, so this is the host that kDefaultServer reaches
        // without naming a port.
        return hosts.host("catalog.lumivox.example:443");
    }
    test_support::LoopbackServer& mainSite() { return hosts.host("www.lumivox.example:443"); }

    // The fallback feed on the main site, signed and valid now, naming the mirror on the main
    // site for `digest`.
    void publishFallback(const std::string& digest) {
        json::Value catalog = {{"apps", {catalogApp("ovidra", kMirrorUrl, digest)}}};
        std::string envelope = feed_test::signedUpdateEnvelope(
            updateKeys, feed_test::updatePayload(kNow - 60, kNow + 3600, catalog));
        // The handler counts into the launcher's own feedHits, so a test can tell a feed that was
        // never asked for from one that was asked and did not help.
        feed_test::serve(mainSite(), kFeedPath, 200, envelope, feedHits);
    }

    // Runs one download as a job of its own. A failed download also fails the job, which lets a
    // loop call this repeatedly on one launcher. A refused job throws, so it cannot pass for a
    // download error.
    Result<std::string> download(const std::string& url, const std::string& digest) {
        auto context = manager->startJob(Job{.AppID = "ovidra",
                                             .Action = JobAction::install,
                                             .Phase = JobPhase::downloading,
                                             .Message = "ダウンロードしています",
                                             .cancel = {}});
        if (!context) {
            throw std::runtime_error("job refused: " + context.error().text());
        }
        auto result = manager->download(*context, url, digest, kFileName);
        if (!result) {
            manager->fail(result.error());
        }
        return result;
    }

    fs::path target() const { return downloads / kFileName; }

    // Declared before hosts because members are destroyed in reverse order: the feed handler holds
    // a reference to this counter.
    RouteHits feedHits;
    ExampleHosts hosts;
    test_support::ScratchDirectory scratch;
    // Built from scratch, so it must be declared after it. Neither home nor downloads is created
    // here, which lets a test read a missing folder as proof that nothing was written.
    const fs::path downloads = scratch.path() / "home" / "downloads";
    KeyPair updateKeys;
    KeyPair companionKeys;
    std::shared_ptr<feed_test::TestClock> clock = std::make_shared<feed_test::TestClock>(kNow);
    std::shared_ptr<test_support::FakeSystem> system = std::make_shared<test_support::FakeSystem>();
    std::shared_ptr<const Client> client;
    std::shared_ptr<Manager> manager;
};

TEST(DownloadFromProductHosts, AddressOrDigestThatCannotBeVouchedForIsRefusedBeforeFetching) {
    const std::string installer = installerBytes(1000, 5);
    RouteHits hits;
    Launcher launcher;
    // Both product hosts would deliver the right bytes, so an address that slipped through would
    // show up as a hit.
    serveBytes(launcher.catalogHost(), kInstallerPath, 200, installer, hits);
    serveBytes(launcher.mainSite(), kInstallerPath, 200, installer, hits);
    launcher.start();
    const std::string digest = sha256Hex(installer);

    struct Case {
        std::string url;
        std::string digest;
    };
    // The first five vary the address: unknown host, plain HTTP, another port, user information
    // and a fragment. The last three keep a good address and spoil the digest: 63 characters, 64
    // characters ending in a non-hexadecimal g, and none.
    const Case cases[] = {
        {"https://elsewhere.example/files/ovidra.exe", digest},
        {"http://catalog.lumivox.example" + kInstallerPath, digest},
        {"https://www.lumivox.example:8443" + kInstallerPath, digest},
        {"https://someone@www.lumivox.example" + kInstallerPath, digest},
        {"https://www.lumivox.example" + kInstallerPath + "#part", digest},
        {kInstallerUrl, digest.substr(1)},
        {kInstallerUrl, digest.substr(1) + "g"},
        {kInstallerUrl, ""},
    };
    for (const Case& c : cases) {
        auto saved = launcher.download(c.url, c.digest);
        ASSERT_FALSE(saved) << c.url << " " << c.digest;
        EXPECT_EQ(saved.error().text(), kNotAdmitted) << c.url << " " << c.digest;
    }
    EXPECT_EQ(hits.count, 0);
    // A refusal happens before the downloads folder is made, not just before the request.
    EXPECT_FALSE(fs::exists(launcher.downloads));
}

TEST(DownloadFromProductHosts, MirrorOnTheMainSiteNamedByTheFallbackFeedIsFetched) {
    const std::string installer = installerBytes(300'000, 6);
    const std::string digest = sha256Hex(installer);
    RouteHits missing, mirror;
    Launcher launcher;
    serveBytes(launcher.catalogHost(), kInstallerPath, 404, "gone", missing);
    serveBytes(launcher.mainSite(), "/mirror/ovidra.exe", 200, installer, mirror);
    launcher.publishFallback(digest);
    launcher.start();

    auto saved = launcher.download(kInstallerUrl, digest);

    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(readFile(launcher.target()), installer);
    // One hit each shows the whole path: the catalog server is tried once, its 404 leads to one
    // feed request, and the feed's mirror is fetched once.
    EXPECT_EQ(missing.count, 1);
    EXPECT_EQ(launcher.feedHits.count, 1);
    EXPECT_EQ(mirror.count, 1);
}

TEST(DownloadFromProductHosts, FileFromAnotherAllowedHostIsNotLookedForInTheFallbackFeed) {
    const std::string installer = installerBytes(10'000, 7);
    const std::string digest = sha256Hex(installer);
    RouteHits missing, mirror;
    Launcher launcher;
    serveBytes(launcher.hosts.host("updates.lumivox.example:443"), kInstallerPath, 404, "gone",
               missing);
    serveBytes(launcher.mainSite(), "/mirror/ovidra.exe", 200, installer, mirror);
    // The feed does name this digest and its mirror works, so a lookup would have succeeded. The
    // zero counts below therefore show that the feed was not consulted.
    launcher.publishFallback(digest);
    launcher.start();

    auto saved = launcher.download("https://updates.lumivox.example" + kInstallerPath, digest);

    ASSERT_FALSE(saved);
    // The unreachable message, not kNotAdmitted, shows that the updates host was accepted and its
    // 404 was what ended the download.
    EXPECT_EQ(saved.error().text(), kUnreachable);
    EXPECT_EQ(missing.count, 1);
    EXPECT_EQ(launcher.feedHits.count, 0);
    EXPECT_EQ(mirror.count, 0);
}

}  // namespace
}  // namespace lumivox
