// Installer downloads: answers, size limits, verification, clean-up, progress and the retry
// from the signed fallback feed, against real servers on loopback. Which of the product's hosts
// a download may come from is checked in download_hosts_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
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
#include "core/utf8_path.hpp"
#include "download_test_support.hpp"
#include "feed_documents.hpp"
#include "manager/manager.hpp"
#include "scripted_http_server.hpp"
#include "support/fake_system.hpp"
#include "support/gate.hpp"
#include "support/manual_clock.hpp"
#include "support/scratch_directory.hpp"
#include "transport_under_test.hpp"

namespace lumivox {
namespace {

namespace fs = std::filesystem;
using download_test::catalogApp;
using download_test::installerBytes;
using download_test::kMismatch;
using download_test::kTooLarge;
using download_test::kUnreachable;
using download_test::readFile;
using download_test::writeFile;
using namespace std::chrono_literals;
using test_support::Gate;
using transport_test::chunk;
using transport_test::Headers;
using transport_test::Reply;
using transport_test::responseHead;
using transport_test::ScriptedHttpServer;
using transport_test::ScriptedRequest;

// Given to the client and the manager through the test clock. The fallback feed is dated around
// it, so its validity does not depend on the real date.
constexpr std::int64_t kNow = 1'750'000'000;
constexpr std::string_view kFileName = "ovidra-1.4.0-setup.exe";
const std::string kInstallerPath = "/files/ovidra-1.4.0-setup.exe";
const std::string kMirrorPath = "/mirror/ovidra.exe";
const std::string kFeedPath = "/updates/suite.json";

const Headers kBinary = {{"Content-Type", "application/octet-stream"}};

// Serves `body` whole at `path`.
void serveBytes(ScriptedHttpServer& server, const std::string& path, int status, std::string body) {
    server.on(path, [status, body = std::move(body)](const ScriptedRequest&, Reply& reply) {
        reply.answer(status, body, kBinary);
    });
}

// Announces `body`'s length, sends its first `sent` bytes, opens `reached`, and then waits
// for `release`: the rest follows once it opens, or the connection is cut when `cut` is set.
void servePaused(ScriptedHttpServer& server, const std::string& path, const std::string& body,
                 std::size_t sent, Gate& reached, Gate& release, bool cut = false) {
    // The body and both gates are held by reference and must outlive the server's handlers. Tests
    // declare them before the Launcher, or use releaseAll, which is declared ahead of the servers.
    server.on(path, [&body, sent, &reached, &release, cut](const ScriptedRequest&, Reply& reply) {
        Headers headers = kBinary;
        headers.emplace_back("Content-Length", std::to_string(body.size()));
        // A failed send means the client has gone. Returning here leaves reached closed, so a test
        // waiting on it times out instead of going on with a false picture.
        if (!reply.send(responseHead(200, headers)) ||
            !reply.send(std::string_view(body).substr(0, sent))) {
            return;
        }
        // Opens once the bytes are handed to the connection, which does not mean the client has
        // stored them. Tests that need the part file on disk poll for it with awaitJob as well.
        reached.open();
        // The wait comes first even when cut is set, so the test decides the moment of the break.
        // If nobody opens the gate within 20 s the connection is dropped, which keeps a failed
        // test from hanging.
        if (!release.waitFor(20s) || cut) {
            reply.hangUp();
            return;
        }
        reply.send(std::string_view(body).substr(sent));
    });
}

// One launcher with its client, its manager and a fake system, and three servers on loopback:
// the default catalog server, the main site that publishes the signed fallback feed, and a
// server of the user's own choosing, which has no fallback feed. Routes are registered before
// start().
struct Launcher {
    Launcher()
        : updateKeys(feed_test::freshEcdsaKeys()), companionKeys(feed_test::freshEd25519Keys()) {}
    // A destructor's body runs before the members are destroyed, so paused handlers are woken
    // while the servers, gates and bodies they use still exist.
    ~Launcher() { releaseAll.open(); }

    // The client configured for the default server, or for `server`.
    void start() { start(catalogHost.url("")); }
    void start(const std::string& server) {
        for (ScriptedHttpServer* host : {&catalogHost, &mainSite, &customServer}) {
            host->start();
        }
        ClientEnvironment environment;
        environment.settings = feed_test::exampleSettings(updateKeys, companionKeys);
        // The example settings are pointed at the loopback servers. That makes catalogHost the
        // default server, whose missing files may be looked up in the feed, and mainSite the place
        // where the feed is fetched.
        environment.settings.defaultServer = catalogHost.url("");
        environment.settings.mainSite = mainSite.url("");
        environment.transport =
            transport_test::makeTransport(transport_test::ProxyChoice::none, transportTuning);
        environment.clock = clock;
        client = std::make_shared<const Client>(NewClient(server, std::move(environment)));
        // Creating the manager also clears old .part files from the downloads folder. A test that
        // wants such a file to be present during a download has to write it after start().
        manager = std::make_shared<Manager>("0.1.22", client, system, downloads.string(), clock);
    }

    std::string installerUrl() const { return catalogHost.url(kInstallerPath); }
    // A mirror on the default server: a plain-HTTP main site is no place the feed may name.
    std::string mirrorUrl(const std::string& path = kMirrorPath) const {
        return catalogHost.url(path);
    }

    // The fallback feed on the main site, signed and valid now.
    void publishFallback(const json::Value& catalog) {
        // Signed with the key pair that start() hands to the client, and valid from one minute
        // before kNow to one hour after it.
        std::string envelope = feed_test::signedUpdateEnvelope(
            updateKeys, feed_test::updatePayload(kNow - 60, kNow + 3600, catalog));
        mainSite.on(kFeedPath, [envelope](const ScriptedRequest&, Reply& reply) {
            reply.answer(200, envelope, {{"Content-Type", "application/json"}});
        });
    }
    int feedHits() const { return mainSite.hits(kFeedPath); }

    // Opens the job that a download reports its progress to. It throws when the manager refuses,
    // so a job left open by an earlier step stops the test at once.
    Context beginJob() {
        auto context = manager->startJob(Job{.AppID = "ovidra",
                                             .Action = JobAction::install,
                                             .Phase = JobPhase::downloading,
                                             .Message = "ダウンロードしています",
                                             .cancel = {}});
        if (!context) {
            throw std::runtime_error("job refused: " + context.error().text());
        }
        return *context;
    }

    Result<std::string> download(const std::string& url, const std::string& digest) {
        // Leaves the job open even when the download fails, so tests can inspect the phase it
        // stopped in. Before starting another download on the same launcher they must call
        // manager->fail themselves.
        return manager->download(beginJob(), url, digest, kFileName);
    }

    // Runs the download as the job's task would, ending the job with its error.
    std::future<Result<std::string>> downloadInBackground(const std::string& url,
                                                          const std::string& digest) {
        // The job is started on the calling thread, so it exists by the time this returns and a
        // refusal throws in the test itself. The address and digest are copied into the task,
        // since callers pass temporaries. The future waits for its task when destroyed, so a test
        // that stops early does not leave the task using a dead launcher.
        Context context = beginJob();
        return std::async(std::launch::async, [this, context, url, digest] {
            auto result = manager->download(context, url, digest, kFileName);
            if (!result) {
                manager->fail(result.error());
            }
            return result;
        });
    }

    // Throws when the manager has no job, so call it only after one has been started.
    Job job() { return manager->State().Job.value(); }

    // The first snapshot of the job that satisfies `wanted`, polling for up to 20 s.
    std::optional<Job> awaitJob(const std::function<bool(const Job&)>& wanted) {
        auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < giveUp) {
            // The predicate runs on a copy of one state, so its fields belong together. Files that
            // a predicate also checks are looked up a moment later and are not part of that
            // snapshot.
            if (auto job = manager->State().Job; job && wanted(*job)) {
                return job;
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

    fs::path target() const { return downloads / utf8Path(kFileName); }
    // The name used while data arrives, here ovidra-1.4.0-setup.exe.part. The file takes its final
    // name only after the digest has matched.
    fs::path part() const { return downloads / utf8Path(std::string(kFileName) + ".part"); }

    // Opened when the launcher goes away, so no paused handler outlives its test. Declared
    // before the servers, like everything their handlers touch, so it outlives them.
    Gate releaseAll;
    ScriptedHttpServer catalogHost;
    ScriptedHttpServer mainSite;
    ScriptedHttpServer customServer;
    test_support::ScratchDirectory scratch;
    const fs::path downloads = scratch.path() / u8"home" / u8"downloads";
    KeyPair updateKeys;
    KeyPair companionKeys;
    std::shared_ptr<feed_test::TestClock> clock = std::make_shared<feed_test::TestClock>(kNow);
    std::shared_ptr<test_support::FakeSystem> system = std::make_shared<test_support::FakeSystem>();
    std::shared_ptr<const Client> client;
    std::shared_ptr<Manager> manager;
    // The transport's pauses between resumed pieces pass at once; tests may shorten its limit
    // on silence before start().
    std::shared_ptr<test_support::ManualClock> transportClock = [] {
        auto stepping = std::make_shared<test_support::ManualClock>();
        stepping->stepsItself = true;
        return stepping;
    }();
    transport_test::Tuning transportTuning{.clock = transportClock};
};

// Serves `body` at `path` as a server that takes byte ranges does, under one ETag; answer
// number i (from 0) hangs up once the file's first cuts[i] bytes have gone out.
void serveRanges(ScriptedHttpServer& server, const std::string& path, const std::string& body,
                 std::vector<std::size_t> cuts) {
    // Shared and atomic, so the count carries over from one request to the next even if the
    // handler is copied or runs on another thread.
    auto answered = std::make_shared<std::atomic<std::size_t>>(0);
    server.on(path, [&body, cuts, answered](const ScriptedRequest& request, Reply& reply) {
        const std::size_t index = (*answered)++;
        std::size_t start = 0;
        Headers headers = kBinary;
        headers.emplace_back("Accept-Ranges", "bytes");
        headers.emplace_back("ETag", "\"ovidra-1.4.0\"");
        int status = 200;
        if (auto range = request.header("Range")) {
            // For "bytes=700000-" the number starts after the equals sign and stoul stops at the
            // dash, giving 700000. An end position in the request would be ignored.
            start = std::stoul(range->substr(range->find('=') + 1));
            status = 206;
            // With a body of 3,145,739 bytes resumed at 700,000 this reads "bytes
            // 700000-3145738/3145739": the last position is inclusive, hence the minus one.
            headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                      std::to_string(body.size() - 1) + "/" +
                                                      std::to_string(body.size()));
        }
        // Announces everything that is left, including what a cut will hold back, so the client
        // can tell that the answer ended early.
        headers.emplace_back("Content-Length", std::to_string(body.size() - start));
        // Cuts are positions in the file, not lengths of pieces. Each must be no smaller than the
        // start the client asks for, because end - start is unsigned. Answers beyond the list run
        // to the end of the body.
        const std::size_t end = index < cuts.size() ? cuts[index] : body.size();
        if (reply.send(responseHead(status, headers)) &&
            reply.send(std::string_view(body).substr(start, end - start)) && end < body.size()) {
            reply.hangUp();
        }
    });
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code a missing folder gives an empty list instead of an exception. Directory
    // order is unspecified, so compare the result only with one name or none.
    for (const auto& item : fs::directory_iterator(folder, error)) {
        names.push_back(item.path().filename().string());
    }
    return names;
}

TEST(Download, VerifiedFileIsSavedUnderItsNameInAnOwnerOnlyFolder) {
    // 17 bytes over 3 MiB, so the last piece written is not a round block and a lost tail would
    // change the digest.
    const std::string installer = installerBytes(3 * 1024 * 1024 + 17, 1);
    Launcher launcher;
    serveBytes(launcher.catalogHost, kInstallerPath, 200, installer);
    launcher.start();

    auto saved = launcher.download(launcher.installerUrl(), sha256Hex(installer));

    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(*saved, launcher.target().string());
    EXPECT_EQ(readFile(launcher.target()), installer);
    EXPECT_FALSE(fs::exists(launcher.part()));
    EXPECT_EQ(launcher.catalogHost.hits(kInstallerPath), 1);
#ifndef _WIN32
    // Windows folders take their access from the user's profile; permission bits are POSIX's.
    for (const fs::path& folder : {launcher.downloads, launcher.downloads.parent_path()}) {
        // The download created both folders, so the parent is checked too. Masking with perms::all
        // leaves just the nine access bits, which must equal 0700.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all)
            << folder;
    }
#endif
    Job job = launcher.job();
    // A successful download leaves the job in the verifying phase. Ending the job is left to the
    // caller.
    EXPECT_EQ(job.Phase, JobPhase::verifying);
    EXPECT_EQ(job.Message, "ファイルを確認しています");
    EXPECT_EQ(job.Received, static_cast<std::int64_t>(installer.size()));
    EXPECT_EQ(job.Total, static_cast<std::int64_t>(installer.size()));
}

TEST(Download, FileThatDoesNotMatchItsDigestIsNotKept) {
    const std::string installer = installerBytes(700'000, 2);
    Launcher launcher;
    serveBytes(launcher.catalogHost, kInstallerPath, 200, installer);
    launcher.start();

    struct Case {
        const char* label;
        std::string digest;
    };
    std::string upper = sha256Hex(installer);
    for (char& c : upper) {
        // The cast to unsigned char is needed because toupper is undefined for negative values.
        // Digits pass through unchanged.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const Case cases[] = {
        {"digest of other content", sha256Hex(installer + "x")},
        {"the right digest in upper case: compared character for character", upper},
    };
    for (const Case& c : cases) {
        auto saved = launcher.download(launcher.installerUrl(), c.digest);
        ASSERT_FALSE(saved) << c.label;
        EXPECT_EQ(saved.error().text(), kMismatch) << c.label;
        EXPECT_FALSE(fs::exists(launcher.target())) << c.label;
        EXPECT_FALSE(fs::exists(launcher.part())) << c.label;
        // Still verifying, not failed, because download() returns the error without ending the
        // job. The call to fail below does that, so the next case can start its own.
        EXPECT_EQ(launcher.job().Phase, JobPhase::verifying) << c.label;
        launcher.manager->fail(saved.error());
    }
}

TEST(Download, StalePartIsOverwrittenAndOlderFileReplacedOnlyOnceVerified) {
    const std::string installer = installerBytes(1024 * 1024, 3);
    Launcher launcher;
    serveBytes(launcher.catalogHost, kInstallerPath, 200, installer);
    launcher.start();
    // Done after start() on purpose: the manager removes leftover part files when it is created,
    // and this test needs one to be in the way of the download.
    fs::create_directories(launcher.downloads);
    // At 5 MiB the stale part is longer than the 1 MiB installer. Appending to it, or overwriting
    // it without cutting it short, would leave extra bytes and fail the digest check.
    writeFile(launcher.part(), installerBytes(5 * 1024 * 1024, 4));
    writeFile(launcher.target(), "an older installer");

    auto refused = launcher.download(launcher.installerUrl(), sha256Hex("something else"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), kMismatch);
    // The earlier installer survives a failed verification, because the target is replaced only
    // after the new file has matched its digest.
    EXPECT_EQ(readFile(launcher.target()), "an older installer");
    launcher.manager->fail(refused.error());

    writeFile(launcher.part(), installerBytes(5 * 1024 * 1024, 4));
    auto saved = launcher.download(launcher.installerUrl(), sha256Hex(installer));
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(readFile(launcher.target()), installer);
    EXPECT_FALSE(fs::exists(launcher.part()));
}

TEST(Download, PartFilesLeftByAnEarlierRunAreRemovedAtStartAndNothingElse) {
    Launcher launcher;
    // A folder with the .part ending must stay. The launcher has been built but not started, so
    // the clean-up has not run yet.
    fs::create_directories(launcher.downloads / u8"folder.part");
    // The second name belongs to a different download, which shows that the ending decides what is
    // removed and not the name of the app.
    for (const char* name : {"ovidra-1.4.0-setup.exe.part", "launcher-0.2.0-setup.exe.part"}) {
        writeFile(launcher.downloads / utf8Path(name), "cut short");
    }
    // Near misses that must survive: a finished installer, .part in the middle of a name, and a
    // name without the dot.
    for (const char* name : {"ovidra-1.4.0-setup.exe", "notes.part.txt", "part"}) {
        writeFile(launcher.downloads / utf8Path(name), "kept");
    }
    // Lies outside the downloads folder. Where links can be made, one ending in .part points here:
    // the clean-up has to remove the link and leave this file as it was.
    const fs::path outside = launcher.scratch.path() / u8"outside.exe";
    writeFile(outside, "not the launcher's");
#ifndef _WIN32
    // Windows needs a privilege to make links.
    fs::create_symlink(outside, launcher.downloads / u8"planted.exe.part");
#endif

    launcher.start();

    std::set<std::string> left;
    for (const auto& item : fs::directory_iterator(launcher.downloads)) {
        left.insert(item.path().filename().string());
    }
    // The planted link is missing from this set, so a link counts as a removable part file.
    EXPECT_EQ(left, (std::set<std::string>{"folder.part", "notes.part.txt",
                                           "ovidra-1.4.0-setup.exe", "part"}));
    EXPECT_EQ(readFile(outside), "not the launcher's");
}

TEST(Download, AnswersOtherThan200FromACustomServer) {
    Launcher launcher;
    auto& server = launcher.customServer;
    serveBytes(server, "/moved-here.exe", 200, "followed");
    struct Case {
        int status;
        std::string message;
        bool unreachable;
    };
    // 302, 403 and 206 put their number in the message and are not marked unreachable. 404, 410,
    // 500 and 503 share the general message and carry the unreachable identity.
    const Case cases[] = {
        {302, "ダウンロードできませんでした（302）", false},
        {403, "ダウンロードできませんでした（403）", false},
        {206, "ダウンロードできませんでした（206）", false},
        {404, std::string(kUnreachable), true},
        {410, std::string(kUnreachable), true},
        {500, std::string(kUnreachable), true},
        {503, std::string(kUnreachable), true},
    };
    const std::string movedHere = server.url("/moved-here.exe");
    for (const Case& c : cases) {
        // The reference binds to the array element, not to a loop variable, so it is still valid
        // when the second loop sends the requests.
        server.on("/answer/" + std::to_string(c.status) + ".exe",
                  [&c, movedHere](const ScriptedRequest&, Reply& reply) {
                      reply.answer(c.status, "not an installer",
                                   {{"Location", movedHere}, {"Content-Type", "text/plain"}});
                  });
    }
    launcher.start(server.url(""));

    for (const Case& c : cases) {
        std::string url = server.url("/answer/" + std::to_string(c.status) + ".exe");
        // The digest matches the body of these answers, so the status alone must make the download
        // fail.
        auto saved = launcher.download(url, sha256Hex("not an installer"));
        ASSERT_FALSE(saved) << c.status;
        EXPECT_EQ(saved.error().text(), c.message) << c.status;
        EXPECT_EQ(saved.error().is(ErrorIdentity::unreachable), c.unreachable) << c.status;
        launcher.manager->fail(saved.error());
        Job job = launcher.job();
        EXPECT_EQ(job.Phase, JobPhase::failed) << c.status;
        EXPECT_EQ(job.Message, c.message) << c.status;
    }
    // The 302 names an address that would have answered with 200, so no hits means the redirect
    // was not followed.
    EXPECT_EQ(server.hits("/moved-here.exe"), 0);
    // The status is judged before the folder is made, so a rejected answer leaves nothing on disk.
    EXPECT_FALSE(fs::exists(launcher.downloads));
}

TEST(Download, MissingFileOnTheDefaultServerIsFetchedFromTheLauncherReleaseOfTheFallbackFeed) {
    const std::string installer = installerBytes(400'000, 6);
    const std::string digest = sha256Hex(installer);
    Launcher launcher;
    serveBytes(launcher.catalogHost, kInstallerPath, 404, "gone");
    serveBytes(launcher.catalogHost, "/mirror/app.exe", 200, installer);
    serveBytes(launcher.catalogHost, "/mirror/launcher.exe", 200, installer);
    // Both entries carry the digest asked for and both mirrors hold the same bytes. The hit counts
    // below are what shows that the launcher release is chosen before the app entry.
    launcher.publishFallback(
        {{"apps", {catalogApp("ovidra", launcher.mirrorUrl("/mirror/app.exe"), digest)}},
         {"launcher",
          {{"latest", "0.2.0"},
           {"installer_url", launcher.mirrorUrl("/mirror/launcher.exe")},
           {"installer_sha256", digest}}}});
    launcher.start();

    auto saved = launcher.download(launcher.installerUrl(), digest);

    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(readFile(launcher.target()), installer);
    EXPECT_EQ(launcher.catalogHost.hits(kInstallerPath), 1);
    EXPECT_EQ(launcher.feedHits(), 1);
    EXPECT_EQ(launcher.catalogHost.hits("/mirror/launcher.exe"), 1);
    EXPECT_EQ(launcher.catalogHost.hits("/mirror/app.exe"), 0);
}

TEST(Download, FallbackThatCannotHelpReportsTheMatchingError) {
    const std::string installer = installerBytes(10'000, 7);
    const std::string digest = sha256Hex(installer);
    struct Case {
        const char* label;
        bool customServer;
        std::optional<std::string> mirrorDigest;  // none: the feed answers 500
        std::string message;
        int feedHits;
        int mirrorHits;
    };
    // In the first case the feed would have had the answer, yet it is not asked because the client
    // uses a custom server. In the last the mirror answers 404, and the count of one feed request
    // shows that a failed mirror does not start another lookup.
    const Case cases[] = {
        {"custom server: no fallback feed", true, digest, std::string(kUnreachable), 0, 0},
        {"feed without the digest", false, sha256Hex("other"), std::string(kUnreachable), 1, 0},
        {"feed that cannot be fetched", false, std::nullopt,
         "予備の更新情報を取得できませんでした（500）", 1, 0},
        {"mirror that is missing too: no second fallback", false, digest, std::string(kUnreachable),
         1, 1},
    };
    for (const Case& c : cases) {
        Launcher launcher;
        // Both servers lack the file, so each case fails its first request whichever of them the
        // client is configured for.
        serveBytes(launcher.catalogHost, kInstallerPath, 404, "gone");
        serveBytes(launcher.customServer, kInstallerPath, 404, "gone");
        serveBytes(launcher.catalogHost, kMirrorPath, 404, "gone");
        if (c.mirrorDigest) {
            launcher.publishFallback(
                {{"apps", {catalogApp("ovidra", launcher.mirrorUrl(), *c.mirrorDigest)}}});
        } else {
            launcher.mainSite.on(kFeedPath, [](const ScriptedRequest&, Reply& reply) {
                reply.answer(500, "{}", {{"Content-Type", "application/json"}});
            });
        }
        ScriptedHttpServer& server = c.customServer ? launcher.customServer : launcher.catalogHost;
        launcher.start(server.url(""));

        auto saved = launcher.download(server.url(kInstallerPath), digest);

        ASSERT_FALSE(saved) << c.label;
        EXPECT_EQ(saved.error().text(), c.message) << c.label;
        // The sum covers both servers because the cases use different ones. Exactly one request
        // means the original address is not tried again after its 404.
        EXPECT_EQ(
            launcher.catalogHost.hits(kInstallerPath) + launcher.customServer.hits(kInstallerPath),
            1)
            << c.label;
        EXPECT_EQ(launcher.feedHits(), c.feedHits) << c.label;
        EXPECT_EQ(launcher.catalogHost.hits(kMirrorPath), c.mirrorHits) << c.label;
    }
}

TEST(Download, BrokenOffTransferIsUnreachableAndLeavesNoPartFile) {
    const std::string installer = installerBytes(2 * 1024 * 1024, 8);
    // Declared before the launcher because the paused handler holds a reference to it; locals are
    // destroyed in reverse order.
    Gate reached;
    Launcher launcher;
    // With cut set, opening releaseAll breaks the connection instead of sending the second half.
    // Unlike serveRanges, this answer offers no byte ranges or ETag, and the break ends the
    // transfer.
    servePaused(launcher.customServer, kInstallerPath, installer, installer.size() / 2, reached,
                launcher.releaseAll, /*cut=*/true);
    launcher.start(launcher.customServer.url(""));

    auto running = launcher.downloadInBackground(launcher.customServer.url(kInstallerPath),
                                                 sha256Hex(installer));
    ASSERT_TRUE(reached.waitFor(20s));
    // Seeing the part file before the break gives the later check of its absence a meaning: it was
    // there and was removed.
    ASSERT_TRUE(launcher.awaitJob([&](const Job&) { return fs::exists(launcher.part()); }));
    launcher.releaseAll.open();
    auto saved = running.get();

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(),
              "更新ファイルの配信先に接続できません。ダウンロードが途中で止まりました");
    EXPECT_TRUE(saved.error().is(ErrorIdentity::unreachable));
    EXPECT_FALSE(fs::exists(launcher.part()));
    EXPECT_FALSE(fs::exists(launcher.target()));
    EXPECT_EQ(launcher.job().Phase, JobPhase::failed);
}

TEST(Download, BrokenOffTransferFromTheDefaultServerStartsAgainFromTheMirror) {
    const std::string installer = installerBytes(2 * 1024 * 1024, 9);
    const std::string digest = sha256Hex(installer);
    // The gates fix the order: half the body is out, the test sees the part file, the connection
    // is cut, the mirror is asked, the test inspects the job, and then the mirror answers.
    Gate cutReached, cutNow, mirrorReached, mirrorGo;
    Launcher launcher;
    servePaused(launcher.catalogHost, kInstallerPath, installer, installer.size() / 2, cutReached,
                cutNow, /*cut=*/true);
    launcher.catalogHost.on(kMirrorPath, [&](const ScriptedRequest&, Reply& reply) {
        // Holding the mirror's answer back keeps the job between the two attempts long enough for
        // the test to look at it.
        mirrorReached.open();
        mirrorGo.waitFor(20s);
        reply.answer(200, installer, kBinary);
    });
    launcher.publishFallback({{"apps", {catalogApp("ovidra", launcher.mirrorUrl(), digest)}}});
    launcher.start();

    auto running = launcher.downloadInBackground(launcher.installerUrl(), digest);
    ASSERT_TRUE(cutReached.waitFor(20s));
    // A total other than 0 means the answer's length has reached the job. Both conditions are
    // polled together because they become true separately from the server's gate.
    auto during = launcher.awaitJob(
        [&](const Job& job) { return job.Total != 0 && fs::exists(launcher.part()); });
    ASSERT_TRUE(during);
    EXPECT_EQ(during->Total, static_cast<std::int64_t>(installer.size()));
    cutNow.open();

    ASSERT_TRUE(mirrorReached.waitFor(20s));
    Job retrying = launcher.job();
    EXPECT_EQ(retrying.Phase, JobPhase::downloading);
    // Counters return to zero and the first half is discarded before the mirror is asked. The
    // second attempt is a full download, not a continuation.
    EXPECT_EQ(retrying.Received, 0);
    EXPECT_EQ(retrying.Total, 0);
    EXPECT_FALSE(fs::exists(launcher.part()));
    mirrorGo.open();

    auto saved = running.get();
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(readFile(launcher.target()), installer);
    EXPECT_EQ(launcher.feedHits(), 1);
}

TEST(Download, CancelDuringTheBodyStopsWithoutFallbackAndRemovesThePartFile) {
    const std::string installer = installerBytes(2 * 1024 * 1024, 10);
    const std::string digest = sha256Hex(installer);
    Gate reached;
    Launcher launcher;
    // The test never opens releaseAll itself, so the server neither finishes nor breaks the
    // transfer while the cancel is being checked.
    servePaused(launcher.catalogHost, kInstallerPath, installer, 300'000, reached,
                launcher.releaseAll);
    // The mirror and the feed would both work. Zero hits on them therefore show that a cancelled
    // download does not fall back.
    serveBytes(launcher.catalogHost, kMirrorPath, 200, installer);
    launcher.publishFallback({{"apps", {catalogApp("ovidra", launcher.mirrorUrl(), digest)}}});
    launcher.start();

    auto running = launcher.downloadInBackground(launcher.installerUrl(), digest);
    ASSERT_TRUE(reached.waitFor(20s));
    ASSERT_TRUE(launcher.awaitJob(
        [&](const Job& job) { return job.Total > 0 && fs::exists(launcher.part()); }));
    launcher.manager->CancelJob();
    // Ten seconds is less than the handler's 20 s pause, so finishing in time comes from the
    // cancel and not from the connection being dropped.
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    auto saved = running.get();

    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().isContextEnd());
    EXPECT_FALSE(saved.error().is(ErrorIdentity::unreachable));
    EXPECT_FALSE(fs::exists(launcher.part()));
    EXPECT_FALSE(fs::exists(launcher.target()));
    EXPECT_EQ(launcher.feedHits(), 0);
    EXPECT_EQ(launcher.catalogHost.hits(kMirrorPath), 0);
    Job job = launcher.job();
    // The background task passes its error to fail() here too, yet the job ends as cancelled and
    // not as failed.
    EXPECT_EQ(job.Phase, JobPhase::cancelled);
    EXPECT_EQ(job.Message, "中止しました");
}

TEST(Download, AnswerWithoutLengthShowsTotalMinusOneAndCompletes) {
    const std::string installer = installerBytes(1024 * 1024 + 5, 11);
    Gate reached;
    Launcher launcher;
    launcher.catalogHost.on(kInstallerPath, [&](const ScriptedRequest&, Reply& reply) {
        Headers headers = kBinary;
        headers.emplace_back("Transfer-Encoding", "chunked");
        const std::string_view body = installer;
        if (!reply.send(responseHead(200, headers)) ||
            !reply.send(chunk(body.substr(0, 100'000)))) {
            return;
        }
        reached.open();
        if (!launcher.releaseAll.waitFor(20s)) {
            reply.hangUp();
            return;
        }
        reply.send(chunk(body.substr(100'000)));
        // The empty chunk marks the end of a chunked body. Without it the client could not tell a
        // complete file from a broken-off one.
        reply.send(chunk(""));
    });
    launcher.start();

    auto running = launcher.downloadInBackground(launcher.installerUrl(), sha256Hex(installer));
    ASSERT_TRUE(reached.waitFor(20s));
    // Zero means that no answer has been reported yet, and -1 stands for an answer of unknown
    // length, so waiting for a nonzero total catches the change.
    auto during = launcher.awaitJob([](const Job& job) { return job.Total != 0; });
    ASSERT_TRUE(during);
    EXPECT_EQ(during->Total, -1);
    launcher.releaseAll.open();
    auto saved = running.get();

    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(readFile(launcher.target()), installer);
    Job job = launcher.job();
    // The total stays -1 even after the last byte, although the received count then equals the
    // file's size.
    EXPECT_EQ(job.Total, -1);
    EXPECT_EQ(job.Received, static_cast<std::int64_t>(installer.size()));
}

// Announces `length` bytes and sends the first few, then waits for the client to give up.
void serveAnnouncing(ScriptedHttpServer& server, std::int64_t length) {
    server.on("/big.exe", [length](const ScriptedRequest&, Reply& reply) {
        Headers headers = kBinary;
        headers.emplace_back("Content-Length", std::to_string(length));
        reply.send(responseHead(200, headers) + installerBytes(4096, 12));
    });
}

TEST(Download, AnnouncedSizeOfExactlyFiveGibibytesIsAccepted) {
    // Exactly 5 * 1024 * 1024 * 1024 bytes. The next test announces one byte more, so the two
    // together pin down which side of the limit is accepted.
    constexpr std::int64_t kLimit = 5'368'709'120;
    Launcher launcher;
    serveAnnouncing(launcher.customServer, kLimit);
    launcher.start(launcher.customServer.url(""));

    auto running =
        launcher.downloadInBackground(launcher.customServer.url("/big.exe"), sha256Hex("big"));
    // The total and the part file together show that the size passed the check and writing began.
    // The test then cancels, so the announced gigabytes need not be sent.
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
    Launcher launcher;
    serveAnnouncing(launcher.customServer, 5'368'709'121);
    launcher.start(launcher.customServer.url(""));

    auto saved = launcher.download(launcher.customServer.url("/big.exe"), sha256Hex("big"));

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), kTooLarge);
    // The length is refused before it is published as progress, so the total remains 0, and the
    // folder does not exist either.
    EXPECT_EQ(launcher.job().Total, 0);
    EXPECT_FALSE(fs::exists(launcher.downloads));
    EXPECT_EQ(launcher.customServer.requests().size(), 1u);
}

TEST(Download, FileSystemThatRefusesTheFileGivesItsOwnMessage) {
    const std::string installer = installerBytes(600'000, 13);
    struct Case {
        const char* label;
        // Runs after start(), so the clean-up done by the manager cannot disturb the obstacle
        // being set up.
        std::function<void(Launcher&)> prepare;
        std::string message;
        bool partRemains;
    };
    const Case cases[] = {
        {"downloads folder below a regular file",
         [](Launcher& launcher) {
             // downloads.parent_path() is the home folder. Creating just the scratch folder above
             // it and writing a regular file named home makes it impossible to create downloads
             // below it.
             fs::create_directories(launcher.downloads.parent_path().parent_path());
             writeFile(launcher.downloads.parent_path(), "a file, not a folder");
         },
         "ダウンロード先を作成できません", false},
        {"temporary name taken by a folder, which is left alone",
         [](Launcher& launcher) { fs::create_directories(launcher.part()); },
         "ダウンロード先に書き込めません", true},
        {"a full disk", [](Launcher& launcher) { launcher.system->diskFull = true; },
         "ディスクに書き込めません。空き容量を確認してください", false},
    };
    for (const Case& c : cases) {
        Launcher launcher;
        serveBytes(launcher.catalogHost, kInstallerPath, 200, installer);
        launcher.start();
        c.prepare(launcher);

        auto saved = launcher.download(launcher.installerUrl(), sha256Hex(installer));

        ASSERT_FALSE(saved) << c.label;
        EXPECT_EQ(saved.error().text(), c.message) << c.label;
        // symlink_status looks at the name itself without following a link. It reports not found
        // in the first case too, where the parent is a regular file.
        EXPECT_EQ(fs::exists(fs::symlink_status(launcher.part())), c.partRemains) << c.label;
    }
}

TEST(Download, VerifiedFileThatCannotBeMovedStaysUnderItsTemporaryName) {
    const std::string installer = installerBytes(300'000, 14);
    Launcher launcher;
    serveBytes(launcher.catalogHost, kInstallerPath, 200, installer);
    launcher.start();
    // A folder that is not empty takes the installer's final name, so the move after verification
    // has to fail.
    fs::create_directories(launcher.target() / u8"inside");

    auto saved = launcher.download(launcher.installerUrl(), sha256Hex(installer));

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "ダウンロードしたファイルを保存できません");
    // Unlike a file with the wrong digest, a verified one is kept when the move fails, complete
    // and under its temporary name.
    EXPECT_EQ(readFile(launcher.part()), installer);
    EXPECT_EQ(launcher.job().Phase, JobPhase::verifying);
}

TEST(Download, ProgressIsPublishedWhileDataArrivesButNeverTwiceWithin150ms) {
    // 80 pieces of 32 KiB with a 20 ms pause before each, so the transfer lasts at least 1.6 s.
    // That leaves room for about ten updates at 150 ms apart, well above the three required.
    const std::string installer = installerBytes(80 * 32 * 1024, 15);
    Launcher launcher;
    launcher.catalogHost.on(kInstallerPath, [&](const ScriptedRequest&, Reply& reply) {
        Headers headers = kBinary;
        headers.emplace_back("Content-Length", std::to_string(installer.size()));
        reply.send(responseHead(200, headers));
        for (std::size_t offset = 0; offset < installer.size(); offset += 32 * 1024) {
            std::this_thread::sleep_for(20ms);
            if (!reply.send(std::string_view(installer).substr(offset, 32 * 1024))) {
                return;
            }
        }
    });
    launcher.start();

    auto started = std::chrono::steady_clock::now();
    auto running = launcher.downloadInBackground(launcher.installerUrl(), sha256Hex(installer));
    std::set<std::int64_t> published;
    while (running.wait_for(0s) != std::future_status::ready) {
        Job job = launcher.job();
        // Zero is the starting value and not an update, and the count shown once verifying begins
        // is left out. Only progress published during the transfer is collected.
        if (job.Phase == JobPhase::downloading && job.Received > 0) {
            published.insert(job.Received);
        }
        std::this_thread::sleep_for(1ms);
    }
    auto elapsed = std::chrono::steady_clock::now() - started;
    auto saved = running.get();

    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_GE(published.size(), 3u);
    // Duration division drops the remainder: 1.7 s allows 11 distinct values. The clock starts
    // before the job does, so the bound errs on the generous side.
    EXPECT_LE(static_cast<std::int64_t>(published.size()), elapsed / 150ms);
}

TEST(Download, TransferThatDropsTwiceCarriesOnAndIsVerified) {
    const std::string installer = installerBytes(3 * 1024 * 1024 + 11, 12);
    Launcher launcher;
    // Gives three answers: bytes 0 to 700,000, then up to 2,100,000, then the rest. The third has
    // no cut and completes the file.
    serveRanges(launcher.customServer, kInstallerPath, installer, {700'000, 2'100'000});
    launcher.start(launcher.customServer.url(""));

    auto saved = launcher.download(launcher.customServer.url(kInstallerPath), sha256Hex(installer));

    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_TRUE(readFile(launcher.target()) == installer);
    EXPECT_EQ(namesIn(launcher.downloads), std::vector<std::string>{std::string(kFileName)});
    EXPECT_EQ(launcher.customServer.hits(kInstallerPath), 3);
    // One pause before each of the two resumed requests. The stepping clock lets them pass without
    // real waiting but still records them.
    EXPECT_EQ(launcher.transportClock->waits().size(), 2u);
    Job job = launcher.job();
    EXPECT_EQ(job.Received, static_cast<std::int64_t>(installer.size()));
    // The total is the size of the whole file. The last answer announced just the remaining
    // 1,045,739 bytes, and that length must not replace it.
    EXPECT_EQ(job.Total, static_cast<std::int64_t>(installer.size()));
}

TEST(Download, TransferThatGoesSilentFailsAndLeavesNothingBehind) {
    const std::string installer = installerBytes(2 * 1024 * 1024, 13);
    Gate reached;
    Launcher launcher;
    // Set before start(), which is where the tuning is handed to the transport. It is far below
    // the handler's 20 s pause, so the client gives up while the connection is still open.
    launcher.transportTuning.silenceLimit = 300ms;
    servePaused(launcher.customServer, kInstallerPath, installer, installer.size() / 2, reached,
                launcher.releaseAll);
    launcher.start(launcher.customServer.url(""));

    auto running = launcher.downloadInBackground(launcher.customServer.url(kInstallerPath),
                                                 sha256Hex(installer));
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
    auto saved = running.get();

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(),
              "更新ファイルの配信先に接続できません。ダウンロードが途中で止まりました");
    EXPECT_TRUE(saved.error().is(ErrorIdentity::unreachable));
    // A silent server counts as unreachable and not as a cancel, so the job ends as failed.
    EXPECT_FALSE(saved.error().isContextEnd());
    EXPECT_TRUE(namesIn(launcher.downloads).empty());
    EXPECT_EQ(launcher.job().Phase, JobPhase::failed);
}

}  // namespace
}  // namespace lumivox
