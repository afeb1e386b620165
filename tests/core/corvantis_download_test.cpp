// The companion's installer download: the signed release's exact size and digest, and the
// fall-back to the other feed host for the identical release only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/crypto.hpp"
#include "download_test_support.hpp"
#include "feed_test_helpers.hpp"
#include "manager/manager.hpp"
#include "support/fake_system.hpp"
#include "support/gate.hpp"
#include "support/scratch_directory.hpp"

namespace lumivox {
namespace {

namespace fs = std::filesystem;
using download_test::installerBytes;
using download_test::kMismatch;
using download_test::kTooLarge;
using download_test::kUnreachable;
using download_test::readFile;
using namespace std::chrono_literals;
using feed_test::RouteHits;
using test_support::Gate;

// The name the manager saves under, in lower case; the served file starts with a capital C.
// target() and part() are both derived from this one.
constexpr std::string_view kFileName = "corvantis-1.4.0-setup.exe";
const std::string kFeedPath = "/desktop/releases/latest.json";
// Must agree with the "file" that releaseRecord("1.4.0", ...) signs, because the client builds the
// installer address from the record and only this path has a route.
const std::string kInstallerPath = "/desktop/releases/Corvantis-1.4.0-setup.exe";
// Servers are looked up by host and port. An https address that names no port arrives here as 443.
const std::string kCompanionHost = "desktop.corvantis.example:443";
const std::string kMainSite = "www.lumivox.example:443";

// Builds the unsigned record; publishFeed signs it. The file name follows the version, so "1.4.1"
// gives "Corvantis-1.4.1-setup.exe", while the agent digest is fixed, so two records made from the
// same arguments are identical.
json::Value releaseRecord(std::string_view version, std::int64_t size, std::string_view digest) {
    return {{"version", version},
            {"file", "Corvantis-" + std::string(version) + "-setup.exe"},
            {"size", size},
            {"sha256", digest},
            {"app_sha256", sha256Hex("the agent program")}};
}

// How one host answers for the installer.
struct Answer {
    int status = 200;
    std::string body;
    // Sends the body without a Content-Length, so the client can learn the size only by counting
    // the bytes that arrive.
    bool chunked = false;
};

// The launcher with both companion feed hosts on loopback.
struct CompanionLauncher {
    CompanionLauncher()
        : updateKeys(feed_test::freshEcdsaKeys()), companionKeys(feed_test::freshEd25519Keys()) {}
    // Runs before any member is destroyed, so a handler still waiting on the gate returns at once
    // and does not hold up the shutdown of the servers.
    ~CompanionLauncher() { releaseAll.open(); }

    test_support::LoopbackServer& host(const std::string& name) { return hosts.host(name); }

    // Signs the exact text it publishes with the key the settings were built from. A record
    // altered by a test is therefore still validly signed, and only its contents can make the
    // client turn it down.
    void publishFeed(const std::string& hostName, const json::Value& record, RouteHits& hits) {
        feed_test::serve(host(hostName), kFeedPath, 200,
                         feed_test::corvantisDocument(companionKeys, record.dump()), hits);
    }

    // The route keeps a reference to hits and may use it until the server stops, so tests declare
    // their counters before the launcher.
    void serveInstaller(const std::string& hostName, Answer answer, RouteHits& hits) {
        host(hostName).routes().Get(
            kInstallerPath, [answer = std::move(answer), &hits](const httplib::Request&,
                                                                httplib::Response& response) {
                // Counted when the request arrives, before any body is sent, so a download the
                // client breaks off still counts as one.
                ++hits.count;
                response.status = answer.status;
                if (!answer.chunked) {
                    response.set_content(answer.body, "application/octet-stream");
                    return;
                }
                // The provider holds its own copy of the body because httplib calls it after this
                // handler has returned.
                response.set_chunked_content_provider(
                    "application/octet-stream",
                    [body = answer.body](std::size_t offset, httplib::DataSink& sink) {
                        // At most 64 KiB a call. A body of 2,300,000 bytes goes out as 35 full
                        // pieces of 65,536 and a last one of 6,240.
                        std::size_t piece = std::min<std::size_t>(64 * 1024, body.size() - offset);
                        // A failed write means the client has hung up, as it may once it has seen
                        // more than the signed size; returning false ends the transfer.
                        if (!sink.write(body.data() + offset, piece)) {
                            return false;
                        }
                        // A chunked body has no announced end, so done() has to mark it; otherwise
                        // httplib would go on asking for data. An empty body reaches this on the
                        // first call.
                        if (offset + piece == body.size()) {
                            sink.done();
                        }
                        return true;
                    });
            });
    }

    // Builds the client and manager, and reads the companion entry the catalog would carry
    // from the companion host's feed.
    void start() {
        // The settings are copied into the client here, so a test that changes hosts or ports must
        // do so before start(). The companion feed must be published by then too, since it is read
        // below.
        ClientEnvironment environment;
        environment.settings = settings;
        environment.transport = hosts.transport();
        environment.clock = std::make_shared<feed_test::TestClock>(1'750'000'000);
        client = std::make_shared<const Client>(
            NewClient("https://catalog.lumivox.example", std::move(environment)));
        manager = std::make_shared<Manager>("0.1.22", client, system, downloads.string());
        // Reads the first listed feed only, which adds one hit to the companion host's counter
        // before any download begins. Tests that count feed reads include this one.
        auto [entry, error] =
            client->readCorvantisFeed(Context::background(), client->corvantisFeeds.at(0));
        // Throwing fails the test at its set-up; otherwise it would go on with an entry that has
        // no release and fail later for a misleading reason.
        if (error) {
            throw std::runtime_error("companion feed unreadable: " + error->text());
        }
        app = std::move(entry);
    }

    // Gives the context that CancelJob() later ends. A refused job throws, because the download
    // would have no context to run under.
    Context beginJob() {
        auto context = manager->startJob(Job{.AppID = "corvantis",
                                             .Action = JobAction::update,
                                             .Phase = JobPhase::downloading,
                                             .Message = "ダウンロードしています",
                                             .cancel = {}});
        if (!context) {
            throw std::runtime_error("job refused: " + context.error().text());
        }
        return *context;
    }

    // Runs on the calling thread and leaves the job as the download left it. After a failure the
    // job is not ended here, so a test that wants another one calls manager->fail() itself.
    Result<std::string> download() { return download(app); }
    Result<std::string> download(const App& entry) {
        return manager->downloadCorvantis(beginJob(), kFileName, entry);
    }

    std::future<Result<std::string>> downloadInBackground() {
        // The job is started on the caller's thread, before the task exists, so a CancelJob()
        // right after this method returns already has a job to cancel.
        Context context = beginJob();
        // The task uses this launcher, so the future must be destroyed first. Tests declare it
        // after the launcher, and a future from std::async waits for its task when destroyed.
        return std::async(std::launch::async, [this, context] {
            auto result = manager->downloadCorvantis(context, kFileName, app);
            // Reporting the error is what moves the job to its final phase; for an error caused by
            // cancelling, that phase is JobPhase::cancelled.
            if (!result) {
                manager->fail(result.error());
            }
            return result;
        });
    }

    // Needs a job to have been started; value() throws when the manager holds none.
    Job job() { return manager->State().Job.value(); }
    fs::path target() const { return downloads / kFileName; }
    // Where the bytes are collected until they are verified, here
    // "corvantis-1.4.0-setup.exe.part". Tests check that it is gone after success and failure
    // alike.
    fs::path part() const { return downloads / (std::string(kFileName) + ".part"); }

    // Opened when the launcher goes away; declared before the servers so it outlives them.
    Gate releaseAll;
    feed_test::ExampleHosts hosts;
    test_support::ScratchDirectory scratch;
    // Only a path: nothing in the launcher creates the folder, so its existence shows that a
    // download got as far as the disk.
    const fs::path downloads = scratch.path() / "downloads";
    KeyPair updateKeys;
    KeyPair companionKeys;
    // Built from both key pairs while the members are initialised, so it has to stay declared
    // below them.
    Settings settings = feed_test::exampleSettings(updateKeys, companionKeys);
    std::shared_ptr<test_support::FakeSystem> system = std::make_shared<test_support::FakeSystem>();
    // Client and manager stay null until start(), so no job or download may be started before it.
    std::shared_ptr<const Client> client;
    std::shared_ptr<Manager> manager;
    // The genuine entry read by start(). Tests that need a wrong one alter a copy and pass it to
    // download(entry).
    App app;
};

// Both hosts could deliver the same release, so the counters alone show which one was asked: the
// main site's feed and installer must stay untouched while the first host works.
TEST(CorvantisDownload, SignedReleaseIsDownloadedFromTheHostItsFeedNames) {
    const std::string installer = installerBytes(900'000, 1);
    const auto record = releaseRecord("1.4.0", installer.size(), sha256Hex(installer));
    RouteHits companionFeed, mainFeed, fromCompanion, fromMainSite;
    CompanionLauncher launcher;
    launcher.publishFeed(kCompanionHost, record, companionFeed);
    launcher.publishFeed(kMainSite, record, mainFeed);
    launcher.serveInstaller(kCompanionHost, {.body = installer}, fromCompanion);
    launcher.serveInstaller(kMainSite, {.body = installer}, fromMainSite);
    launcher.start();

    auto saved = launcher.download();

    ASSERT_TRUE(saved) << saved.error().text();
    // The result is the final path, not the ".part" one, so the rename has happened by the time
    // the caller sees it.
    EXPECT_EQ(*saved, launcher.target().string());
    EXPECT_EQ(readFile(launcher.target()), installer);
    EXPECT_FALSE(fs::exists(launcher.part()));
    EXPECT_EQ(fromCompanion.count, 1);
    EXPECT_EQ(fromMainSite.count, 0);
    EXPECT_EQ(companionFeed.count, 1);  // the read that built the entry
    EXPECT_EQ(mainFeed.count, 0);
}

TEST(CorvantisDownload, EntryThatDoesNotCarryItsVerifiedReleaseIsRefusedBeforeFetching) {
    const std::string installer = installerBytes(5000, 2);
    RouteHits feedHits, installerHits;
    CompanionLauncher launcher;
    // Feed and installer are both in order, so zero installer hits at the end can only come from
    // the refusal, not from a missing route.
    launcher.publishFeed(kCompanionHost,
                         releaseRecord("1.4.0", installer.size(), sha256Hex(installer)), feedHits);
    launcher.serveInstaller(kCompanionHost, {.body = installer}, installerHits);
    launcher.start();

    struct Case {
        const char* label;
        std::function<void(App&)> change;
        std::string message;
    };
    // The first three entries no longer agree with the signed release they should carry. The last
    // two keep that release and change only the address, which gives the other message.
    const Case cases[] = {
        {"no release", [](App& app) { app.corvantis.reset(); },
         "Corvantisの署名付き更新情報を確認できません"},
        {"another version", [](App& app) { app.Latest = "1.4.1"; },
         "Corvantisの署名付き更新情報を確認できません"},
        {"another digest", [](App& app) { app.InstallerSHA256 = sha256Hex("other"); },
         "Corvantisの署名付き更新情報を確認できません"},
        {"address outside the release folder",
         [](App& app) { app.InstallerURL = "https://desktop.corvantis.example/setup.exe"; },
         "配布元を確認できないため中止しました"},
        {"address on a host without a companion feed",
         [](App& app) { app.InstallerURL = "https://updates.lumivox.example" + kInstallerPath; },
         "配布元を確認できないため中止しました"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so one change never carries over into the next.
        App entry = launcher.app;
        c.change(entry);
        auto saved = launcher.download(entry);
        ASSERT_FALSE(saved) << c.label;
        EXPECT_EQ(saved.error().text(), c.message) << c.label;
        // Ends the failed job, since the next round starts a new one with the same manager.
        launcher.manager->fail(saved.error());
    }
    EXPECT_EQ(installerHits.count, 0);
    // Not even the folder was made, so the refusal comes before any work on disk.
    EXPECT_FALSE(fs::exists(launcher.downloads));
}

TEST(CorvantisDownload, InstallerMustHaveExactlyTheSignedSize) {
    const std::string installer = installerBytes(300'000, 3);
    const std::string shorter = installer.substr(0, installer.size() - 1);
    struct Case {
        const char* label;
        Answer answer;
        // The digest put in the signed record. It differs from the real installer's only in the
        // case where a short body has to match its digest.
        std::string releaseDigest;
        std::optional<std::string> message;  // none: accepted
    };
    // The record says 300,000 bytes throughout. Announced bodies of 300,001 and 299,999 can be
    // judged by their Content-Length; chunked ones only by counting. The fourth case sends 299,999
    // bytes whose digest is the signed one, which shows that a matching digest does not make up
    // for a wrong size.
    const Case cases[] = {
        {"announced one byte more",
         {.body = installer + "x"},
         sha256Hex(installer),
         std::string(kTooLarge)},
        {"announced one byte less",
         {.body = shorter},
         sha256Hex(installer),
         "Corvantisのインストーラーのサイズが署名付き更新情報と一致しません"},
        {"unannounced and longer",
         {.body = installer + installerBytes(2'000'000, 4), .chunked = true},
         sha256Hex(installer),
         std::string(kTooLarge)},
        {"unannounced and shorter, though matching the digest",
         {.body = shorter, .chunked = true},
         sha256Hex(shorter),
         std::string(kMismatch)},
        {"unannounced and exact",
         {.body = installer, .chunked = true},
         sha256Hex(installer),
         std::nullopt},
    };
    for (const Case& c : cases) {
        RouteHits feedHits, installerHits, otherHits;
        CompanionLauncher launcher;
        const auto record = releaseRecord("1.4.0", installer.size(), c.releaseDigest);
        launcher.publishFeed(kCompanionHost, record, feedHits);
        launcher.publishFeed(kMainSite, record, feedHits);
        launcher.serveInstaller(kCompanionHost, c.answer, installerHits);
        // The main site offers a correct copy under the same record, so zero hits there show that
        // a wrong size ends the download instead of starting the fall-back.
        launcher.serveInstaller(kMainSite, {.body = installer}, otherHits);
        launcher.start();

        auto saved = launcher.download();

        if (!c.message) {
            ASSERT_TRUE(saved) << c.label << ": " << saved.error().text();
            EXPECT_EQ(readFile(launcher.target()), installer) << c.label;
            continue;
        }
        ASSERT_FALSE(saved) << c.label;
        EXPECT_EQ(saved.error().text(), *c.message) << c.label;
        EXPECT_FALSE(fs::exists(launcher.part())) << c.label;
        EXPECT_FALSE(fs::exists(launcher.target())) << c.label;
        EXPECT_EQ(otherHits.count, 0) << c.label;
    }
}

TEST(CorvantisDownload, UnreachableHostFallsBackToTheOtherFeedHostForTheIdenticalRelease) {
    const std::string installer = installerBytes(1'200'000, 5);
    const auto record = releaseRecord("1.4.0", installer.size(), sha256Hex(installer));
    RouteHits companionFeed, mainFeed, fromCompanion, fromMainSite;
    CompanionLauncher launcher;
    launcher.publishFeed(kCompanionHost, record, companionFeed);
    launcher.publishFeed(kMainSite, record, mainFeed);
    // A 503 counts as an unreachable host, which is the kind of failure that allows the fall-back.
    launcher.serveInstaller(kCompanionHost, {.status = 503, .body = "busy"}, fromCompanion);
    launcher.serveInstaller(kMainSite, {.body = installer}, fromMainSite);
    launcher.start();

    auto saved = launcher.download();

    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(readFile(launcher.target()), installer);
    // The companion host's own feed names the address that already failed: it is not retried.
    EXPECT_EQ(fromCompanion.count, 1);
    EXPECT_EQ(fromMainSite.count, 1);
    // One read by start() and one when the fall-back goes through the feeds again.
    EXPECT_EQ(companionFeed.count, 2);
    EXPECT_EQ(mainFeed.count, 1);
    Job job = launcher.job();
    // The download stops at verifying and does not finish the job. Total is 1,200,000, the size of
    // the release, not the four bytes of the "busy" answer.
    EXPECT_EQ(job.Phase, JobPhase::verifying);
    EXPECT_EQ(job.Total, static_cast<std::int64_t>(installer.size()));
}

TEST(CorvantisDownload, HostsConfiguredWithAPortServeTheInstallerOnThatPort) {
    const std::string installer = installerBytes(400'000, 9);
    const auto record = releaseRecord("1.4.0", installer.size(), sha256Hex(installer));
    const std::string companionOnPort = "desktop.corvantis.example:8443";
    const std::string mainSiteOnPort = "www.lumivox.example:9443";
    RouteHits companionFeed, mainFeed, fromCompanion, fromMainSite, withoutPort;
    CompanionLauncher launcher;
    // Has to come before start(), which hands the settings to the client.
    launcher.settings.companionHost = "https://" + companionOnPort;
    launcher.settings.mainSite = "https://" + mainSiteOnPort;
    launcher.publishFeed(companionOnPort, record, companionFeed);
    launcher.publishFeed(mainSiteOnPort, record, mainFeed);
    launcher.serveInstaller(companionOnPort, {.status = 503, .body = "busy"}, fromCompanion);
    launcher.serveInstaller(mainSiteOnPort, {.body = installer}, fromMainSite);
    // The same hosts on port 443 would deliver a good installer too. If a port were dropped on the
    // way, the download would still succeed, and only this shared counter would show it.
    launcher.serveInstaller(kCompanionHost, {.body = installer}, withoutPort);
    launcher.serveInstaller(kMainSite, {.body = installer}, withoutPort);
    launcher.start();
    EXPECT_EQ(launcher.app.InstallerURL, "https://" + companionOnPort + kInstallerPath);

    auto saved = launcher.download();

    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(readFile(launcher.target()), installer);
    EXPECT_EQ(fromCompanion.count, 1);
    EXPECT_EQ(fromMainSite.count, 1);
    EXPECT_EQ(mainFeed.count, 1);
    EXPECT_EQ(withoutPort.count, 0);
}

TEST(CorvantisDownload, NoFallBackUnlessTheOtherHostOffersTheIdenticalRelease) {
    const std::string installer = installerBytes(200'000, 6);
    const std::string digest = sha256Hex(installer);
    const auto record = releaseRecord("1.4.0", installer.size(), digest);
    // Copies the record and replaces one field. publishFeed signs the result again, so the other
    // feed is valid and the changed field is the only reason not to use it.
    auto changed = [&](const char* key, json::Value value) {
        json::Value other = record;
        other[key] = std::move(value);
        return other;
    };
    struct Case {
        const char* label;
        std::optional<json::Value> otherFeed;  // none: the feed answers 500
        // Mostly 200: the other host would deliver, so a fall-back made by mistake would turn the
        // expected failure into a success.
        int otherInstallerStatus;
        int otherInstallerHits;
    };
    // Version, size, installer digest and agent digest each block the fall-back when they differ,
    // even a size of 200,001 against 200,000. Only the last case asks the other host, once, and
    // fails there as well.
    const Case cases[] = {
        {"newer release", releaseRecord("1.4.1", installer.size(), digest), 200, 0},
        {"other size", changed("size", installer.size() + 1), 200, 0},
        {"other installer digest", changed("sha256", sha256Hex("other")), 200, 0},
        {"other agent digest", changed("app_sha256", sha256Hex("other agent")), 200, 0},
        {"feed unavailable", std::nullopt, 200, 0},
        {"identical, but its host is unreachable too", record, 404, 1},
    };
    for (const Case& c : cases) {
        RouteHits feedHits, fromCompanion, fromMainSite;
        CompanionLauncher launcher;
        launcher.publishFeed(kCompanionHost, record, feedHits);
        if (c.otherFeed) {
            launcher.publishFeed(kMainSite, *c.otherFeed, feedHits);
        } else {
            feed_test::serve(launcher.host(kMainSite), kFeedPath, 500, "{}", feedHits);
        }
        launcher.serveInstaller(kCompanionHost, {.status = 404, .body = "gone"}, fromCompanion);
        launcher.serveInstaller(kMainSite, {.status = c.otherInstallerStatus, .body = installer},
                                fromMainSite);
        launcher.start();

        auto saved = launcher.download();

        ASSERT_FALSE(saved) << c.label;
        // Whatever stopped the fall-back, the caller sees the first host's kind of failure, not a
        // message about the other feed.
        EXPECT_EQ(saved.error().text(), kUnreachable) << c.label;
        EXPECT_TRUE(saved.error().is(ErrorIdentity::unreachable)) << c.label;
        EXPECT_EQ(fromCompanion.count, 1) << c.label;
        EXPECT_EQ(fromMainSite.count, c.otherInstallerHits) << c.label;
        EXPECT_FALSE(fs::exists(launcher.target())) << c.label;
    }
}

TEST(CorvantisDownload, InstallerFailingItsDigestIsNotFetchedAgainElsewhere) {
    const std::string installer = installerBytes(250'000, 7);
    const auto record = releaseRecord("1.4.0", installer.size(), sha256Hex(installer));
    RouteHits companionFeed, mainFeed, fromCompanion, fromMainSite;
    CompanionLauncher launcher;
    launcher.publishFeed(kCompanionHost, record, companionFeed);
    launcher.publishFeed(kMainSite, record, mainFeed);
    std::string tampered = installer;
    // Flipping one bit keeps the length at 250,000 bytes, so the size checks pass and only the
    // digest can catch the change.
    tampered[1000] = static_cast<char>(tampered[1000] ^ 0x01);
    launcher.serveInstaller(kCompanionHost, {.body = tampered}, fromCompanion);
    launcher.serveInstaller(kMainSite, {.body = installer}, fromMainSite);
    launcher.start();

    auto saved = launcher.download();

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), kMismatch);
    // Still just the read made by start(): a wrong digest does not even begin the search for
    // another host.
    EXPECT_EQ(companionFeed.count, 1);
    EXPECT_EQ(mainFeed.count, 0);
    EXPECT_EQ(fromMainSite.count, 0);
    EXPECT_FALSE(fs::exists(launcher.target()));
    EXPECT_FALSE(fs::exists(launcher.part()));
}

TEST(CorvantisDownload, CancelDuringTheFallBackEndsTheJobAsCancelled) {
    const std::string installer = installerBytes(1'500'000, 8);
    const auto record = releaseRecord("1.4.0", installer.size(), sha256Hex(installer));
    struct Case {
        const char* label;
        bool pauseInFeed;  // otherwise in the middle of the installer's body
    };
    for (const Case& c : {Case{"while the other feed is read", true},
                          Case{"while the installer comes from the other host", false}}) {
        RouteHits companionFeed, fromCompanion;
        // Opened by a handler to tell the test that the download has reached the point to cancel.
        // It is declared before the launcher because the servers' threads use it.
        Gate reached;
        CompanionLauncher launcher;
        launcher.publishFeed(kCompanionHost, record, companionFeed);
        launcher.serveInstaller(kCompanionHost, {.status = 503, .body = "busy"}, fromCompanion);
        // Signed here rather than through publishFeed, because the main site's feed route must be
        // able to pause before it answers.
        const std::string document =
            feed_test::corvantisDocument(launcher.companionKeys, record.dump());
        auto& mainSite = launcher.host(kMainSite);
        mainSite.routes().Get(kFeedPath,
                              [&, document](const httplib::Request&, httplib::Response& response) {
                                  if (c.pauseInFeed) {
                                      reached.open();
                                      // The limit lets a broken run end with a failure instead of
                                      // hanging. In a good run the gate opens only when the
                                      // launcher is destroyed.
                                      launcher.releaseAll.waitFor(20s);
                                  }
                                  response.set_content(document, "application/json");
                              });
        mainSite.routes().Get(
            kInstallerPath, [&](const httplib::Request&, httplib::Response& response) {
                response.set_content_provider(
                    installer.size(), "application/octet-stream",
                    [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        // The first call sends 200,000 of the 1,500,000 bytes. The next one, at
                        // offset 200,000, signals the test and blocks, so the client is left
                        // waiting in the middle of the body.
                        if (offset == 0) {
                            return sink.write(installer.data(), 200'000);
                        }
                        reached.open();
                        return launcher.releaseAll.waitFor(20s) &&
                               sink.write(installer.data() + offset, length);
                    });
            });
        launcher.start();

        auto running = launcher.downloadInBackground();
        // Cancelling before this signal could end the job while the first host is still being
        // asked, and the fall-back would go untested.
        ASSERT_TRUE(reached.waitFor(20s)) << c.label;
        launcher.manager->CancelJob();
        // Ten seconds is less than the handlers' twenty, so the download must end because of the
        // cancel, not because a paused server gave up.
        ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << c.label;
        auto saved = running.get();

        ASSERT_FALSE(saved) << c.label;
        // A cancelled request also fails to reach its host. It must be reported as an ended
        // context, since an unreachable error would leave the job failed rather than cancelled.
        EXPECT_TRUE(saved.error().isContextEnd()) << c.label;
        EXPECT_FALSE(saved.error().is(ErrorIdentity::unreachable)) << c.label;
        EXPECT_FALSE(fs::exists(launcher.part())) << c.label;
        Job job = launcher.job();
        EXPECT_EQ(job.Phase, JobPhase::cancelled) << c.label;
        EXPECT_EQ(job.Message, "中止しました") << c.label;
    }
}

}  // namespace
}  // namespace lumivox
