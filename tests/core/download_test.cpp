// Installer downloads: admission, answers, size limits, verification, clean-up, progress and
// the retry from the signed fallback feed, against real HTTPS servers on loopback.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/crypto.hpp"
#include "core/manager.hpp"
#include "feed_test_helpers.hpp"
#include "support/fake_system.hpp"
#include "support/gate.hpp"
#include "support/raw_http_server.hpp"
#include "support/scratch_directory.hpp"

namespace lumivox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using feed_test::ExampleHosts;
using feed_test::RouteHits;
using test_support::Gate;

constexpr std::int64_t kNow = 1'750'000'000;
constexpr std::string_view kDefaultServer = "https://catalog.lumivox.example";
constexpr std::string_view kCustomServer = "https://files.custom.example";
constexpr std::string_view kFileName = "ovidra-1.4.0-setup.exe";
const std::string kInstallerPath = "/files/ovidra-1.4.0-setup.exe";
const std::string kInstallerUrl = std::string(kDefaultServer) + kInstallerPath;
const std::string kFeedPath = "/updates/suite.json";

constexpr std::string_view kUnreachable = "更新ファイルの配信先に接続できません";
constexpr std::string_view kMismatch =
    "ダウンロードしたファイルが公開されたものと一致しません。安全のため中止しました";
constexpr std::string_view kNotAdmitted = "配布元を確認できないため中止しました";
constexpr std::string_view kTooLarge = "インストーラーが大きすぎます";

// Deterministic bytes that do not repeat in any short period.
std::string installerBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2'654'435'761u + 1;
    for (char& byte : bytes) {
        state = state * 1'664'525u + 1'013'904'223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void writeFile(const fs::path& path, std::string_view content) {
    std::ofstream file(path, std::ios::binary);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Serves `body` whole at `path`, counting the requests.
void serveBytes(test_support::LoopbackServer& server, const std::string& path, int status,
                std::string body, RouteHits& hits) {
    server.routes().Get(path, [status, body = std::move(body), &hits](const httplib::Request&,
                                                                      httplib::Response& response) {
        ++hits.count;
        response.status = status;
        response.set_content(body, "application/octet-stream");
    });
}

// Announces `body`'s length, sends its first `sent` bytes, opens `reached`, and then waits
// for `release`: the rest follows once it opens, or the connection is cut when `cut` is set.
void servePaused(test_support::LoopbackServer& server, const std::string& path,
                 const std::string& body, std::size_t sent, Gate& reached, Gate& release,
                 bool cut = false) {
    server.routes().Get(path, [&body, sent, &reached, &release, cut](const httplib::Request&,
                                                                     httplib::Response& response) {
        response.set_content_provider(
            body.size(), "application/octet-stream",
            [&body, sent, &reached, &release, cut](std::size_t offset, std::size_t length,
                                                   httplib::DataSink& sink) {
                if (offset < sent) {
                    return sink.write(body.data() + offset, std::min(length, sent - offset));
                }
                reached.open();
                if (!release.waitFor(20s) || cut) {
                    return false;
                }
                return sink.write(body.data() + offset, length);
            });
    });
}

json::Value catalogApp(const std::string& id, const std::string& installerUrl,
                       const std::string& digest) {
    return {{"id", id},
            {"name", "Lumivox " + id},
            {"app_id", "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}"},
            {"executable", "Lumivox" + id + ".exe"},
            {"latest", "1.4.0"},
            {"installer_url", installerUrl},
            {"installer_sha256", digest}};
}

// One launcher with its client, its manager, a fake system and the product's hosts on
// loopback. Routes are registered on hosts before start().
struct Launcher {
    Launcher()
        : updateKeys(feed_test::freshEcdsaKeys()), companionKeys(feed_test::freshEd25519Keys()) {}
    ~Launcher() { releaseAll.open(); }

    void start(std::string_view server = kDefaultServer) { startWith(server, hosts.transport()); }
    void startWith(std::string_view server, std::shared_ptr<HttpTransport> transport) {
        ClientEnvironment environment;
        environment.settings = feed_test::exampleSettings(updateKeys, companionKeys);
        environment.transport = std::move(transport);
        environment.clock = clock;
        client = std::make_shared<const Client>(NewClient(server, std::move(environment)));
        manager = std::make_shared<Manager>("0.1.22", client, system, downloads.string(), clock);
    }

    test_support::LoopbackServer& catalogHost() {
        return hosts.host("catalog.lumivox.example:443");
    }
    test_support::LoopbackServer& mainSite() { return hosts.host("www.lumivox.example:443"); }

    // The fallback feed on the main site, signed and valid now.
    void publishFallback(const json::Value& catalog) {
        std::string envelope = feed_test::signedUpdateEnvelope(
            updateKeys, feed_test::updatePayload(kNow - 60, kNow + 3600, catalog));
        feed_test::serve(mainSite(), kFeedPath, 200, envelope, feedHits);
    }

    Context beginJob() {
        auto context = manager->startJob(Job{.AppID = "ovidra",
                                             .Action = "install",
                                             .Phase = "downloading",
                                             .Message = "ダウンロードしています",
                                             .cancel = {}});
        if (!context) {
            throw std::runtime_error("job refused: " + context.error().text());
        }
        return *context;
    }

    Result<std::string> download(const std::string& url, const std::string& digest) {
        return manager->download(beginJob(), url, digest, kFileName);
    }

    // Runs the download as the job's task would, ending the job with its error.
    std::future<Result<std::string>> downloadInBackground(const std::string& url,
                                                          const std::string& digest) {
        Context context = beginJob();
        return std::async(std::launch::async, [this, context, url, digest] {
            auto result = manager->download(context, url, digest, kFileName);
            if (!result) {
                manager->fail(result.error());
            }
            return result;
        });
    }

    Job job() { return manager->State().Job.value(); }

    // The first snapshot of the job that satisfies `wanted`, polling for up to 20 s.
    std::optional<Job> awaitJob(const std::function<bool(const Job&)>& wanted) {
        auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < giveUp) {
            if (auto job = manager->State().Job; job && wanted(*job)) {
                return job;
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

    fs::path target() const { return downloads / kFileName; }
    fs::path part() const { return downloads / (std::string(kFileName) + ".part"); }

    // Opened when the launcher goes away, so no paused handler outlives its test. Declared
    // before the servers, like everything their handlers touch, so it outlives them.
    Gate releaseAll;
    RouteHits feedHits;
    ExampleHosts hosts;
    test_support::ScratchDirectory scratch;
    const fs::path downloads = scratch.path() / "home" / "downloads";
    KeyPair updateKeys;
    KeyPair companionKeys;
    std::shared_ptr<feed_test::TestClock> clock = std::make_shared<feed_test::TestClock>(kNow);
    std::shared_ptr<test_support::FakeSystem> system = std::make_shared<test_support::FakeSystem>();
    std::shared_ptr<const Client> client;
    std::shared_ptr<Manager> manager;
};

TEST(Download, VerifiedFileIsSavedUnderItsNameInAnOwnerOnlyFolder) {
    const std::string installer = installerBytes(3 * 1024 * 1024 + 17, 1);
    RouteHits hits;
    Launcher launcher;
    serveBytes(launcher.catalogHost(), kInstallerPath, 200, installer, hits);
    launcher.start();

    auto saved = launcher.download(kInstallerUrl, sha256Hex(installer));

    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(*saved, launcher.target().string());
    EXPECT_EQ(readFile(launcher.target()), installer);
    EXPECT_FALSE(fs::exists(launcher.part()));
    EXPECT_EQ(hits.count, 1);
    for (const fs::path& folder : {launcher.downloads, launcher.downloads.parent_path()}) {
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all)
            << folder;
    }
    Job job = launcher.job();
    EXPECT_EQ(job.Phase, "verifying");
    EXPECT_EQ(job.Message, "ファイルを確認しています");
    EXPECT_EQ(job.Received, static_cast<std::int64_t>(installer.size()));
    EXPECT_EQ(job.Total, static_cast<std::int64_t>(installer.size()));
}

TEST(Download, FileThatDoesNotMatchItsDigestIsNotKept) {
    const std::string installer = installerBytes(700'000, 2);
    RouteHits hits;
    Launcher launcher;
    serveBytes(launcher.catalogHost(), kInstallerPath, 200, installer, hits);
    launcher.start();

    struct Case {
        const char* label;
        std::string digest;
    };
    std::string upper = sha256Hex(installer);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const Case cases[] = {
        {"digest of other content", sha256Hex(installer + "x")},
        {"the right digest in upper case: compared character for character", upper},
    };
    for (const Case& c : cases) {
        auto saved = launcher.download(kInstallerUrl, c.digest);
        ASSERT_FALSE(saved) << c.label;
        EXPECT_EQ(saved.error().text(), kMismatch) << c.label;
        EXPECT_FALSE(fs::exists(launcher.target())) << c.label;
        EXPECT_FALSE(fs::exists(launcher.part())) << c.label;
        EXPECT_EQ(launcher.job().Phase, "verifying") << c.label;
        launcher.manager->fail(saved.error());
    }
}

TEST(Download, StalePartIsOverwrittenAndOlderFileReplacedOnlyOnceVerified) {
    const std::string installer = installerBytes(1024 * 1024, 3);
    RouteHits hits;
    Launcher launcher;
    serveBytes(launcher.catalogHost(), kInstallerPath, 200, installer, hits);
    launcher.start();
    fs::create_directories(launcher.downloads);
    writeFile(launcher.part(), installerBytes(5 * 1024 * 1024, 4));
    writeFile(launcher.target(), "an older installer");

    auto refused = launcher.download(kInstallerUrl, sha256Hex("something else"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), kMismatch);
    EXPECT_EQ(readFile(launcher.target()), "an older installer");
    launcher.manager->fail(refused.error());

    writeFile(launcher.part(), installerBytes(5 * 1024 * 1024, 4));
    auto saved = launcher.download(kInstallerUrl, sha256Hex(installer));
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(readFile(launcher.target()), installer);
    EXPECT_FALSE(fs::exists(launcher.part()));
}

TEST(Download, AddressOrDigestThatCannotBeVouchedForIsRefusedBeforeFetching) {
    const std::string installer = installerBytes(1000, 5);
    RouteHits hits;
    Launcher launcher;
    serveBytes(launcher.catalogHost(), kInstallerPath, 200, installer, hits);
    serveBytes(launcher.mainSite(), kInstallerPath, 200, installer, hits);
    launcher.start();
    const std::string digest = sha256Hex(installer);

    struct Case {
        std::string url;
        std::string digest;
    };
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
        launcher.manager->fail(saved.error());
    }
    EXPECT_EQ(hits.count, 0);
    EXPECT_FALSE(fs::exists(launcher.downloads));
}

TEST(Download, AnswersOtherThan200FromACustomServer) {
    RouteHits redirectTargetHits;
    Launcher launcher;
    auto& server = launcher.hosts.host("files.custom.example:443");
    serveBytes(server, "/moved-here.exe", 200, "followed", redirectTargetHits);
    struct Case {
        int status;
        std::string message;
        bool unreachable;
    };
    const Case cases[] = {
        {302, "ダウンロードできませんでした（302）", false},
        {403, "ダウンロードできませんでした（403）", false},
        {206, "ダウンロードできませんでした（206）", false},
        {404, std::string(kUnreachable), true},
        {410, std::string(kUnreachable), true},
        {500, std::string(kUnreachable), true},
        {503, std::string(kUnreachable), true},
    };
    for (const Case& c : cases) {
        server.routes().Get("/answer/" + std::to_string(c.status) + ".exe",
                            [&c](const httplib::Request&, httplib::Response& response) {
                                response.status = c.status;
                                response.set_header("Location",
                                                    "https://files.custom.example/moved-here.exe");
                                response.set_content("not an installer", "text/plain");
                            });
    }
    launcher.start(kCustomServer);

    for (const Case& c : cases) {
        std::string url =
            std::string(kCustomServer) + "/answer/" + std::to_string(c.status) + ".exe";
        auto saved = launcher.download(url, sha256Hex("not an installer"));
        ASSERT_FALSE(saved) << c.status;
        EXPECT_EQ(saved.error().text(), c.message) << c.status;
        EXPECT_EQ(saved.error().is(ErrorIdentity::unreachable), c.unreachable) << c.status;
        launcher.manager->fail(saved.error());
        Job job = launcher.job();
        EXPECT_EQ(job.Phase, "failed") << c.status;
        EXPECT_EQ(job.Message, c.message) << c.status;
    }
    EXPECT_EQ(redirectTargetHits.count, 0);
    EXPECT_FALSE(fs::exists(launcher.downloads));
}

TEST(Download, MissingFileOnTheDefaultServerIsFetchedFromTheLauncherReleaseOfTheFallbackFeed) {
    const std::string installer = installerBytes(400'000, 6);
    const std::string digest = sha256Hex(installer);
    RouteHits missing, appMirror, launcherMirror;
    Launcher launcher;
    serveBytes(launcher.catalogHost(), kInstallerPath, 404, "gone", missing);
    serveBytes(launcher.mainSite(), "/mirror/app.exe", 200, installer, appMirror);
    serveBytes(launcher.mainSite(), "/mirror/launcher.exe", 200, installer, launcherMirror);
    launcher.publishFallback(
        {{"apps", {catalogApp("ovidra", "https://www.lumivox.example/mirror/app.exe", digest)}},
         {"launcher",
          {{"latest", "0.2.0"},
           {"installer_url", "https://www.lumivox.example/mirror/launcher.exe"},
           {"installer_sha256", digest}}}});
    launcher.start();

    auto saved = launcher.download(kInstallerUrl, digest);

    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(readFile(launcher.target()), installer);
    EXPECT_EQ(missing.count, 1);
    EXPECT_EQ(launcher.feedHits.count, 1);
    EXPECT_EQ(launcherMirror.count, 1);
    EXPECT_EQ(appMirror.count, 0);
}

TEST(Download, FallbackThatCannotHelpReportsTheMatchingError) {
    const std::string installer = installerBytes(10'000, 7);
    const std::string digest = sha256Hex(installer);
    const std::string mirror = "https://www.lumivox.example/mirror/ovidra.exe";
    struct Case {
        const char* label;
        std::string server;
        std::string url;
        std::optional<json::Value> fallback;  // none: the feed answers 500
        std::string message;
        int feedHits;
        int mirrorHits;
    };
    const Case cases[] = {
        {"custom server: no fallback feed", std::string(kCustomServer),
         std::string(kCustomServer) + kInstallerPath,
         json::Value{{"apps", {catalogApp("ovidra", mirror, digest)}}}, std::string(kUnreachable),
         0, 0},
        {"file from another allowed host", std::string(kDefaultServer),
         "https://updates.lumivox.example" + kInstallerPath,
         json::Value{{"apps", {catalogApp("ovidra", mirror, digest)}}}, std::string(kUnreachable),
         0, 0},
        {"feed without the digest", std::string(kDefaultServer), kInstallerUrl,
         json::Value{{"apps", {catalogApp("ovidra", mirror, sha256Hex("other"))}}},
         std::string(kUnreachable), 1, 0},
        {"feed that cannot be fetched", std::string(kDefaultServer), kInstallerUrl, std::nullopt,
         "予備の更新情報を取得できませんでした（500）", 1, 0},
        {"mirror that is missing too: no second fallback", std::string(kDefaultServer),
         kInstallerUrl, json::Value{{"apps", {catalogApp("ovidra", mirror, digest)}}},
         std::string(kUnreachable), 1, 1},
    };
    for (const Case& c : cases) {
        RouteHits missing, mirrorHits;
        Launcher launcher;
        for (const char* host : {"catalog.lumivox.example:443", "files.custom.example:443",
                                 "updates.lumivox.example:443"}) {
            serveBytes(launcher.hosts.host(host), kInstallerPath, 404, "gone", missing);
        }
        serveBytes(launcher.mainSite(), "/mirror/ovidra.exe", 404, "gone", mirrorHits);
        if (c.fallback) {
            launcher.publishFallback(*c.fallback);
        } else {
            feed_test::serve(launcher.mainSite(), kFeedPath, 500, "{}", launcher.feedHits);
        }
        launcher.start(c.server);

        auto saved = launcher.download(c.url, digest);

        ASSERT_FALSE(saved) << c.label;
        EXPECT_EQ(saved.error().text(), c.message) << c.label;
        EXPECT_EQ(missing.count, 1) << c.label;
        EXPECT_EQ(launcher.feedHits.count, c.feedHits) << c.label;
        EXPECT_EQ(mirrorHits.count, c.mirrorHits) << c.label;
    }
}

TEST(Download, BrokenOffTransferIsUnreachableAndLeavesNoPartFile) {
    const std::string installer = installerBytes(2 * 1024 * 1024, 8);
    Gate reached;
    Launcher launcher;
    servePaused(launcher.hosts.host("files.custom.example:443"), kInstallerPath, installer,
                installer.size() / 2, reached, launcher.releaseAll, /*cut=*/true);
    launcher.start(kCustomServer);

    auto running = launcher.downloadInBackground(std::string(kCustomServer) + kInstallerPath,
                                                 sha256Hex(installer));
    ASSERT_TRUE(reached.waitFor(20s));
    ASSERT_TRUE(launcher.awaitJob([&](const Job&) { return fs::exists(launcher.part()); }));
    launcher.releaseAll.open();
    auto saved = running.get();

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(),
              "更新ファイルの配信先に接続できません。ダウンロードが途中で止まりました");
    EXPECT_TRUE(saved.error().is(ErrorIdentity::unreachable));
    EXPECT_FALSE(fs::exists(launcher.part()));
    EXPECT_FALSE(fs::exists(launcher.target()));
    EXPECT_EQ(launcher.job().Phase, "failed");
}

TEST(Download, BrokenOffTransferFromTheDefaultServerStartsAgainFromTheMirror) {
    const std::string installer = installerBytes(2 * 1024 * 1024, 9);
    const std::string digest = sha256Hex(installer);
    Gate cutReached, cutNow, mirrorReached, mirrorGo;
    Launcher launcher;
    servePaused(launcher.catalogHost(), kInstallerPath, installer, installer.size() / 2, cutReached,
                cutNow, /*cut=*/true);
    launcher.mainSite().routes().Get(
        "/mirror/ovidra.exe", [&](const httplib::Request&, httplib::Response& response) {
            mirrorReached.open();
            mirrorGo.waitFor(20s);
            response.set_content(installer, "application/octet-stream");
        });
    launcher.publishFallback(
        {{"apps",
          {catalogApp("ovidra", "https://www.lumivox.example/mirror/ovidra.exe", digest)}}});
    launcher.start();

    auto running = launcher.downloadInBackground(kInstallerUrl, digest);
    ASSERT_TRUE(cutReached.waitFor(20s));
    auto during = launcher.awaitJob(
        [&](const Job& job) { return job.Total != 0 && fs::exists(launcher.part()); });
    ASSERT_TRUE(during);
    EXPECT_EQ(during->Total, static_cast<std::int64_t>(installer.size()));
    cutNow.open();

    ASSERT_TRUE(mirrorReached.waitFor(20s));
    Job retrying = launcher.job();
    EXPECT_EQ(retrying.Phase, "downloading");
    EXPECT_EQ(retrying.Received, 0);
    EXPECT_EQ(retrying.Total, 0);
    EXPECT_FALSE(fs::exists(launcher.part()));
    mirrorGo.open();

    auto saved = running.get();
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(readFile(launcher.target()), installer);
    EXPECT_EQ(launcher.feedHits.count, 1);
}

TEST(Download, CancelDuringTheBodyStopsWithoutFallbackAndRemovesThePartFile) {
    const std::string installer = installerBytes(2 * 1024 * 1024, 10);
    const std::string digest = sha256Hex(installer);
    Gate reached;
    RouteHits mirrorHits;
    Launcher launcher;
    servePaused(launcher.catalogHost(), kInstallerPath, installer, 300'000, reached,
                launcher.releaseAll);
    serveBytes(launcher.mainSite(), "/mirror/ovidra.exe", 200, installer, mirrorHits);
    launcher.publishFallback(
        {{"apps",
          {catalogApp("ovidra", "https://www.lumivox.example/mirror/ovidra.exe", digest)}}});
    launcher.start();

    auto running = launcher.downloadInBackground(kInstallerUrl, digest);
    ASSERT_TRUE(reached.waitFor(20s));
    ASSERT_TRUE(launcher.awaitJob(
        [&](const Job& job) { return job.Total > 0 && fs::exists(launcher.part()); }));
    launcher.manager->CancelJob();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    auto saved = running.get();

    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().isContextEnd());
    EXPECT_FALSE(saved.error().is(ErrorIdentity::unreachable));
    EXPECT_FALSE(fs::exists(launcher.part()));
    EXPECT_FALSE(fs::exists(launcher.target()));
    EXPECT_EQ(launcher.feedHits.count, 0);
    EXPECT_EQ(mirrorHits.count, 0);
    Job job = launcher.job();
    EXPECT_EQ(job.Phase, "cancelled");
    EXPECT_EQ(job.Message, "中止しました");
}

TEST(Download, AnswerWithoutLengthShowsTotalMinusOneAndCompletes) {
    const std::string installer = installerBytes(1024 * 1024 + 5, 11);
    Gate reached;
    Launcher launcher;
    launcher.catalogHost().routes().Get(
        kInstallerPath, [&](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
                    if (offset == 0) {
                        return sink.write(installer.data(), 100'000);
                    }
                    reached.open();
                    if (!launcher.releaseAll.waitFor(20s)) {
                        return false;
                    }
                    sink.write(installer.data() + offset, installer.size() - offset);
                    sink.done();
                    return true;
                });
        });
    launcher.start();

    auto running = launcher.downloadInBackground(kInstallerUrl, sha256Hex(installer));
    ASSERT_TRUE(reached.waitFor(20s));
    auto during = launcher.awaitJob([](const Job& job) { return job.Total != 0; });
    ASSERT_TRUE(during);
    EXPECT_EQ(during->Total, -1);
    launcher.releaseAll.open();
    auto saved = running.get();

    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(readFile(launcher.target()), installer);
    Job job = launcher.job();
    EXPECT_EQ(job.Total, -1);
    EXPECT_EQ(job.Received, static_cast<std::int64_t>(installer.size()));
}

std::string announcing(std::int64_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n" + installerBytes(4096, 12);
}

TEST(Download, AnnouncedSizeOfExactlyFiveGibibytesIsAccepted) {
    constexpr std::int64_t kLimit = 5'368'709'120;
    test_support::RawHttpServer raw(announcing(kLimit));
    Launcher launcher;
    launcher.startWith(raw.url(""), launcher.hosts.transport());

    auto running = launcher.downloadInBackground(raw.url("/big.exe"), sha256Hex("big"));
    auto writing = launcher.awaitJob(
        [&](const Job& job) { return job.Total == kLimit && fs::exists(launcher.part()); });
    ASSERT_TRUE(writing);
    launcher.manager->CancelJob();
    auto saved = running.get();

    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().isContextEnd());
    EXPECT_FALSE(fs::exists(launcher.part()));
}

TEST(Download, AnnouncedSizeOneByteOverTheLimitFailsBeforeAnythingIsWritten) {
    test_support::RawHttpServer raw(announcing(5'368'709'121));
    Launcher launcher;
    launcher.startWith(raw.url(""), launcher.hosts.transport());

    auto saved = launcher.download(raw.url("/big.exe"), sha256Hex("big"));

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), kTooLarge);
    EXPECT_EQ(launcher.job().Total, 0);
    EXPECT_FALSE(fs::exists(launcher.downloads));
    EXPECT_EQ(raw.requests().size(), 1u);
}

TEST(Download, FileSystemThatRefusesTheFileGivesItsOwnMessage) {
    const std::string installer = installerBytes(600'000, 13);
    struct Case {
        const char* label;
        std::function<void(const fs::path& downloads, const fs::path& part, const fs::path& target)>
            prepare;
        std::string message;
        bool partRemains;
    };
    const Case cases[] = {
        {"downloads folder below a regular file",
         [](const fs::path& downloads, const fs::path&, const fs::path&) {
             fs::create_directories(downloads.parent_path().parent_path());
             writeFile(downloads.parent_path(), "a file, not a folder");
         },
         "ダウンロード先を作成できません", false},
        {"temporary name taken by a folder, which is left alone",
         [](const fs::path&, const fs::path& part, const fs::path&) {
             fs::create_directories(part);
         },
         "ダウンロード先に書き込めません", true},
        {"a device that is always full",
         [](const fs::path& downloads, const fs::path& part, const fs::path&) {
             fs::create_directories(downloads);
             fs::create_symlink("/dev/full", part);
         },
         "ディスクに書き込めません。空き容量を確認してください", false},
    };
    for (const Case& c : cases) {
        RouteHits hits;
        Launcher launcher;
        serveBytes(launcher.catalogHost(), kInstallerPath, 200, installer, hits);
        launcher.start();
        c.prepare(launcher.downloads, launcher.part(), launcher.target());

        auto saved = launcher.download(kInstallerUrl, sha256Hex(installer));

        ASSERT_FALSE(saved) << c.label;
        EXPECT_EQ(saved.error().text(), c.message) << c.label;
        EXPECT_EQ(fs::exists(fs::symlink_status(launcher.part())), c.partRemains) << c.label;
    }
}

TEST(Download, VerifiedFileThatCannotBeMovedStaysUnderItsTemporaryName) {
    const std::string installer = installerBytes(300'000, 14);
    RouteHits hits;
    Launcher launcher;
    serveBytes(launcher.catalogHost(), kInstallerPath, 200, installer, hits);
    launcher.start();
    fs::create_directories(launcher.target() / "inside");

    auto saved = launcher.download(kInstallerUrl, sha256Hex(installer));

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "ダウンロードしたファイルを保存できません");
    EXPECT_EQ(readFile(launcher.part()), installer);
    EXPECT_EQ(launcher.job().Phase, "verifying");
}

TEST(Download, ProgressIsPublishedWhileDataArrivesButNeverTwiceWithin150ms) {
    const std::string installer = installerBytes(80 * 32 * 1024, 15);
    Launcher launcher;
    launcher.catalogHost().routes().Get(
        kInstallerPath, [&](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                installer.size(), "application/octet-stream",
                [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(20ms);
                    return sink.write(installer.data() + offset,
                                      std::min<std::size_t>(length, 32 * 1024));
                });
        });
    launcher.start();

    auto started = std::chrono::steady_clock::now();
    auto running = launcher.downloadInBackground(kInstallerUrl, sha256Hex(installer));
    std::set<std::int64_t> published;
    while (running.wait_for(0s) != std::future_status::ready) {
        Job job = launcher.job();
        if (job.Phase == "downloading" && job.Received > 0) {
            published.insert(job.Received);
        }
        std::this_thread::sleep_for(1ms);
    }
    auto elapsed = std::chrono::steady_clock::now() - started;
    auto saved = running.get();

    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_GE(published.size(), 3u);
    EXPECT_LE(static_cast<std::int64_t>(published.size()), elapsed / 150ms);
}

}  // namespace
}  // namespace lumivox
