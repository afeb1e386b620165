// The launcher's installer download against the curl command line, in the same run:
//   ours:    Manager::download of a 1 GiB installer from a loopback server into the downloads
//            folder, SHA-256 verified and moved to its final name, in a process of its own
//   theirs:  curl -s -o FILE URL && sha256sum FILE
//            curl -s URL | openssl dgst -sha256   (transfer and the fastest digest overlapped)
//   dropped: ours again from a server that breaks the body off twice, so that the transport
//            resumes twice (its pauses between attempts are not counted: the downloader's clock
//            does not wait)
// and how long CancelJob takes, during a download, until the job shows "cancelled".
// Usage: download_bench [--bytes N] [--cancel-trials N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "body_server.hpp"
#include "catalog/catalog.hpp"
#include "child_process.hpp"
#include "manager/manager.hpp"
#include "platform/linux/curl_transport.hpp"
#include "platform/linux/posix_files.hpp"

namespace lumivox::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr std::uint64_t kDefaultBytes = std::uint64_t{1} << 30;
// The four transfers take turns within a round, and the fastest run of each enters the comparison.
constexpr int kRounds = 3;
constexpr int kDefaultCancelTrials = 50;
// A floor: at 0.9 our download may take up to about 1.11 times as long as curl followed by
// sha256sum.
constexpr double kRatioGoal = 0.9;
// Against the overlapped pipeline: a tenth below the lowest ratio measured before resuming
// existed (0.57 to 0.66 over three runs).
constexpr double kPipeRatioGoal = 0.51;
// Two resumptions cost less than this over the same transfer without a drop.
constexpr double kResumeCostGoal = 1.1;
// A ceiling on the downloading child's peak resident memory, over its normal and its dropped
// transfers.
constexpr double kMemoryGoalMiB = 32;
constexpr double kCancelGoalMs = 200;
// The manager saves under this name, and the checks below look for it and for its ".part" file in
// the downloads folder.
constexpr const char* kFileName = "bench-1.0.0-setup.exe";

// The download touches the system only for its file; nothing else here is ever asked.
class QuietSystem final : public System {
  public:
    // File access goes to the real disk, so writing the installer is part of the measured time.
    Result<std::unique_ptr<NewFile>> CreateNew(std::string_view path) override {
        return createNewPosixFile(path);
    }
    Result<std::unique_ptr<HeldFile>> Hold(std::string_view path) override {
        return holdPosixFile(path);
    }
    // From here on the members do nothing and return default values.
    Status Close(const Context&, std::string_view, std::string_view) override { return {}; }
    std::pair<lumivox::Installed, bool> Installed(std::string_view) override { return {}; }
    Status OpenURL(std::string_view) override { return {}; }
    Result<std::int64_t> Run(const Context&, std::string_view,
                             const std::vector<std::string>&) override {
        return 0;
    }
    bool Running(std::string_view) override { return false; }
    Status Spawn(std::string_view, const std::vector<std::string>&) override { return {}; }
    Status Start(std::string_view, std::string_view) override { return {}; }
};

// Real time, but the transport's pauses between resumed attempts pass at once: what is measured
// is the transfer, not the waiting.
class NoPauseClock final : public lumivox::Clock {
  public:
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::now();
    }
    bool waitUntil(std::chrono::steady_clock::time_point, const Context& context) const override {
        // Returns at once, but still reports a context that is done, so a cancelled job is noticed
        // between attempts.
        return context.done();
    }
};

// A launcher whose catalog server is the loopback body server.
std::shared_ptr<Manager> launcherFor(const std::string& server, const fs::path& downloads) {
    CurlTransportOptions options;
    // Keeps proxy settings from the environment out of the loopback transfer, as --noproxy does
    // for the curl runs.
    options.proxy = CurlTransportOptions::Proxy::none;
    options.clock = std::make_shared<NoPauseClock>();
    ClientEnvironment environment;
    environment.transport = std::make_shared<CurlTransport>(options);
    auto client = std::make_shared<const Client>(NewClient(server, std::move(environment)));
    return std::make_shared<Manager>("0.1.22", client, std::make_shared<QuietSystem>(),
                                     downloads.string());
}

// Registers the job that download() reports to and CancelJob acts on. A refusal ends the program
// with status 2, since nothing could be measured without a job.
Context beginJob(Manager& manager) {
    auto context = manager.startJob(Job{.AppID = "bench",
                                        .Action = JobAction::install,
                                        .Phase = JobPhase::downloading,
                                        .Message = "ダウンロードしています",
                                        .cancel = {}});
    if (!context) {
        std::fprintf(stderr, "job refused: %s\n", context.error().text().c_str());
        std::exit(2);
    }
    return *context;
}

// The downloading process: prints the seconds the download took, verification included.
int downloadOnce(const std::string& server, const std::string& url, const std::string& digest,
                 const fs::path& downloads) {
    auto manager = launcherFor(server, downloads);
    Context context = beginJob(*manager);
    // The clock starts after the manager and the job exist, so process start and setup are not
    // counted. The shell pipelines' times do include their start.
    const auto start = Clock::now();
    auto saved = manager->download(context, url, digest, kFileName);
    const double seconds = Seconds(Clock::now() - start).count();
    if (!saved) {
        std::fprintf(stderr, "download failed: %s\n", saved.error().text().c_str());
        return 1;
    }
    // The parent parses this line from standard output; errors go to standard error so that they
    // cannot mix with it.
    std::printf("%.6f\n", seconds);
    return 0;
}

// A shell pipeline that prints the digest first on its line, timed from start to end.
Run runDigestPipeline(const std::string& command) {
    const auto start = Clock::now();
    ChildProcess pipeline({"sh", "-c", command});
    // Reading until the output closes comes before wait, so the time covers the pipeline to its
    // end.
    const std::string line = pipeline.readRest();
    const auto exit = pipeline.wait();
    Run run;
    run.seconds = Seconds(Clock::now() - start).count();
    // Both sha256sum and openssl with -r print the digest, a space and then the file name, so the
    // cut at the first space leaves the digest.
    run.digest = line.substr(0, line.find(' '));
    // A SHA-256 digest has 64 hex digits. In a shell pipe the status is that of the last command,
    // so a failed curl can still look fine here; runBenchmark catches it by comparing digests.
    run.ok = exit.status == 0 && run.digest.size() == 64;
    return run;
}

Run runCurl(const std::string& url, const fs::path& file) {
    // The && starts sha256sum after curl has finished writing, so transfer and digest do not
    // overlap as they do in runPipe.
    return runDigestPipeline("curl -s --noproxy '*' -o '" + file.string() + "' '" + url +
                             "' && sha256sum '" + file.string() + "'");
}

Run runPipe(const std::string& url) {
    return runDigestPipeline("curl -s --noproxy '*' '" + url + "' | openssl dgst -sha256 -r");
}

Run runOurs(const std::string& self, const std::string& server, const std::string& url,
            const std::string& digest, const fs::path& downloads) {
    // A process of its own gives the download its own peak memory figure. The arguments must keep
    // the order in which main hands them to downloadOnce.
    ChildProcess downloader({self, "--download", server, url, digest, downloads.string()});
    const std::string line = downloader.readRest();
    const auto exit = downloader.wait();
    Run run;
    // The kernel reports KiB here, so 20480 becomes 20 MiB.
    run.peakMiB = exit.peakResidentKiB / 1024.0;
    // The order matters: file_size throws when the file is missing, so it is asked after the exit
    // status and the printed time have proved good. `digest` stays empty because the child does
    // the verifying.
    run.ok = exit.status == 0 && std::sscanf(line.c_str(), "%lf", &run.seconds) == 1 &&
             fs::file_size(downloads / kFileName) > 0;
    return run;
}

// From CancelJob to the first snapshot whose job is "cancelled", during a transfer whose body
// has started and then stalls.
std::vector<double> cancelLatencies(const std::string& server, const std::string& url,
                                    const fs::path& downloads, int trials) {
    auto manager = launcherFor(server, downloads);
    const fs::path part = downloads / (std::string(kFileName) + ".part");
    std::vector<double> milliseconds;
    for (int trial = 0; trial < trials; ++trial) {
        Context context = beginJob(*manager);
        // The thread borrows the manager and the URL by reference, so it must be joined before
        // this function returns. download() blocks, which is why it needs a thread while this one
        // watches and cancels.
        std::thread task([&manager, context, &url] {
            auto saved = manager->download(context, url, std::string(64, '0'), kFileName);
            if (!saved) {
                manager->fail(saved.error());
            }
        });
        // One deadline covers both waits, so a slow start leaves less time for the cancellation to
        // show.
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        // Cancelling waits until the job has a total size and the part file exists; otherwise a
        // trial could measure a cancel before the transfer was under way.
        while (Clock::now() < giveUp && !(manager->State().Job->Total > 0 && fs::exists(part))) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // Taken before the call, so the time CancelJob itself needs is included.
        const auto cancelledAt = Clock::now();
        manager->CancelJob();
        while (manager->State().Job->Phase != JobPhase::cancelled && Clock::now() < giveUp) {
            // The polling step can add a little over 0.1 ms to a measured latency.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // Taken before the join, so the thread's own ending is not counted.
        const auto shownAt = Clock::now();
        task.join();
        if (manager->State().Job->Phase != JobPhase::cancelled) {
            std::fprintf(stderr, "trial %d ended as \"%s\"\n", trial + 1,
                         std::string(toText(manager->State().Job->Phase)).c_str());
            // One failed trial discards the earlier samples too; the empty result tells
            // runBenchmark that cancellation did not complete.
            return {};
        }
        milliseconds.push_back(Milliseconds(shownAt - cancelledAt).count());
    }
    // percentile() and the worst case read from the back both need ascending order.
    std::sort(milliseconds.begin(), milliseconds.end());
    return milliseconds;
}

// Returns 0 when the goals are met, 1 when one is missed or a cancellation did not complete, and 2
// when a transfer or the body server failed.
int runBenchmark(std::uint64_t bytes, int cancelTrials) {
    const std::string self = selfPath();
    // Lives until this function returns, when its destructor stops the server process.
    ChildProcess bodyServer({self, "--serve", std::to_string(bytes)});
    // The server prints its port after listen has succeeded, so connections can be made as soon as
    // this line arrives. It is empty if the server ended without printing one.
    const std::string port = bodyServer.readLine();
    if (port.empty()) {
        std::fprintf(stderr, "the body server did not start\n");
        return 2;
    }
    const std::string server = "http://127.0.0.1:" + port;
    const std::string url = server + "/body";

    // The process id keeps benchmarks that run at the same time in separate folders.
    const fs::path scratch =
        fs::temp_directory_path() / ("lumivox-download-bench-" + std::to_string(getpid()));
    const fs::path downloads = scratch / "downloads";
    const fs::path curlFile = scratch / "curl-download.exe";
    fs::create_directories(scratch);

    Run bestOurs;
    Run bestCurl;
    Run bestPipe;
    Run bestDropped;
    double peakMiB = 0;
    const auto keepBest = [](Run& best, const Run& run) {
        // Zero seconds means that no run has been stored yet.
        if (best.seconds == 0 || run.seconds < best.seconds) {
            best = run;
        }
    };
    std::string digest;
    int status = 0;
    for (int round = 0; round < kRounds && status == 0; ++round) {
        Run theirs = runCurl(url, curlFile);
        fs::remove(curlFile);
        if (!theirs.ok) {
            std::fprintf(stderr, "round %d: curl failed\n", round + 1);
            status = 2;
            break;
        }
        // curl's digest is what ours must verify against: two independent readings agree.
        if (digest.empty()) {
            // The first round's digest serves the later rounds as well, since the server sends the
            // same bytes for the whole benchmark.
            digest = theirs.digest;
        }
        Run piped = runPipe(url);
        if (!piped.ok || piped.digest != digest) {
            std::fprintf(stderr, "round %d: curl | openssl failed\n", round + 1);
            status = 2;
            break;
        }
        Run ours = runOurs(self, server, url, digest, downloads);
        // The next download must not find a finished or partial file from this one.
        fs::remove_all(downloads);
        // /drops sends the same bytes as /body, so the same digest applies once the pieces are
        // joined.
        Run dropped = runOurs(self, server, server + "/drops", digest, downloads);
        fs::remove_all(downloads);
        if (!ours.ok || !dropped.ok) {
            std::fprintf(stderr, "round %d: our download failed\n", round + 1);
            status = 2;
            break;
        }
        // Kept apart from the best runs: the fastest run need not be the one that used the most
        // memory.
        peakMiB = std::max({peakMiB, ours.peakMiB, dropped.peakMiB});
        keepBest(bestOurs, ours);
        keepBest(bestCurl, theirs);
        keepBest(bestPipe, piped);
        keepBest(bestDropped, dropped);
    }
    std::vector<double> latencies;
    if (status == 0) {
        latencies = cancelLatencies(server, server + "/stall", downloads, cancelTrials);
    }
    // Comes before the early return, so a failed round also leaves no scratch files.
    fs::remove_all(scratch);
    if (status != 0) {
        return status;
    }

    const double oursRate = mib(static_cast<double>(bytes)) / bestOurs.seconds;
    const double curlRate = mib(static_cast<double>(bytes)) / bestCurl.seconds;
    // Both rates use the same size, so this is curl's time over ours: 1024 MiB in 2.0 s against
    // 1.9 s gives 512 / 538.9 = 0.95, which meets the goal.
    const double ratio = oursRate / curlRate;
    const double pipeRate = mib(static_cast<double>(bytes)) / bestPipe.seconds;
    const double pipeRatio = oursRate / pipeRate;
    // Here the dropped run is on top, so lower is better: 2.1 s against 2.0 s gives 1.05, below
    // the limit of 1.1.
    const double resumeCost = bestDropped.seconds / bestOurs.seconds;
    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf(
        "download: %.0f MiB installer from a loopback server to disk, verified, best of %d\n",
        mib(static_cast<double>(bytes)), kRounds);
    std::printf("  Manager::download             %8.1f MiB/s\n", oursRate);
    std::printf("  curl -s -o FILE && sha256sum  %8.1f MiB/s\n", curlRate);
    std::printf("  curl -s | openssl dgst        %8.1f MiB/s\n", pipeRate);
    std::printf("  throughput ratio ours/curl    %8.2f   goal >= %.2f  %s\n", ratio, kRatioGoal,
                verdict(ratio >= kRatioGoal));
    std::printf("  ratio ours/(curl | openssl)   %8.2f   goal >= %.2f  %s\n", pipeRatio,
                kPipeRatioGoal, verdict(pipeRatio >= kPipeRatioGoal));
    std::printf("  resumed twice / no drop       %8.2f   goal < %.2f   %s\n", resumeCost,
                kResumeCostGoal, verdict(resumeCost < kResumeCostGoal));
    std::printf("  peak memory of the downloader %8.1f MiB goal < %.0f MiB  %s\n", peakMiB,
                kMemoryGoalMiB, verdict(peakMiB < kMemoryGoalMiB));

    // percentile() and back() need at least one sample, so this check must precede them. The
    // throughput results are already printed by then.
    if (latencies.empty()) {
        std::printf("download: cancellation did not complete\n");
        return 1;
    }
    // With 50 trials this is the 48th smallest, so the two slowest do not affect the goal.
    const double p95 = percentile(latencies, 0.95);
    std::printf("download: CancelJob until the job shows \"cancelled\", %zu runs\n",
                latencies.size());
    std::printf("  median %6.2f ms, p95 %6.2f ms, worst %6.2f ms   goal p95 < %.0f ms  %s\n",
                percentile(latencies, 0.5), p95, latencies.back(), kCancelGoalMs,
                verdict(p95 < kCancelGoalMs));

    // The median and the worst latency are printed but not judged.
    const bool allMet = ratio >= kRatioGoal && pipeRatio >= kPipeRatioGoal &&
                        resumeCost < kResumeCostGoal && peakMiB < kMemoryGoalMiB &&
                        p95 < kCancelGoalMs;
    return allMet ? 0 : 1;
}

}  // namespace
}  // namespace lumivox::bench

int main(int argc, char** argv) {
    using namespace lumivox::bench;
    const std::vector<std::string> args(argv + 1, argv + argc);
    // This program starts itself in two child modes, told apart by the first argument and the
    // argument count. runBodyServer does not return, so the server process goes no further.
    if (args.size() == 2 && args[0] == "--serve") {
        runBodyServer(std::stoull(args[1]));
    }
    if (args.size() == 5 && args[0] == "--download") {
        return downloadOnce(args[1], args[2], args[3], args[4]);
    }
    std::uint64_t bytes = kDefaultBytes;
    int cancelTrials = kDefaultCancelTrials;
    // Options come in pairs, and the bound on i + 1 keeps a lone last option from reading past the
    // end; the odd count is then refused below.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--bytes") {
            bytes = std::stoull(args[i + 1]);
        } else if (args[i] == "--cancel-trials") {
            cancelTrials = std::stoi(args[i + 1]);
        } else {
            std::fprintf(stderr, "usage: download_bench [--bytes N] [--cancel-trials N]\n");
            return 2;
        }
    }
    // Zero trials would leave no latencies, which runBenchmark would report as a cancellation that
    // did not complete.
    if (args.size() % 2 != 0 || cancelTrials < 1) {
        std::fprintf(stderr, "usage: download_bench [--bytes N] [--cancel-trials N]\n");
        return 2;
    }
    return runBenchmark(bytes, cancelTrials);
}
