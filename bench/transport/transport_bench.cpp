// Throughput, memory and cancellation latency of CurlTransport against a loopback server,
// compared with the curl command line in the same run:
//   ours:   a 1 GiB body read through CurlTransport, SHA-256 computed while reading
//   theirs: curl -s URL | sha256sum
// Both are also timed without hashing, to show the transfer alone.
// Usage: transport_bench [--bytes N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "body_server.hpp"
#include "child_process.hpp"
#include "core/context.hpp"
#include "core/crypto.hpp"
#include "platform/linux/curl_transport.hpp"

namespace lumivox::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr std::uint64_t kDefaultBytes = std::uint64_t{1} << 30;
constexpr int kRounds = 3;
constexpr int kCancelTrials = 10;
// The transfer buffer the launcher's downloads use.
constexpr std::size_t kReadPiece = 256 * 1024;
// The least share of curl's throughput that CurlTransport must reach while both hash.
constexpr double kRatioGoal = 0.9;
constexpr double kMemoryGoalMiB = 32;
constexpr double kCancelGoalMs = 100;

CurlTransport directTransport() {
    CurlTransportOptions options;
    // Without this, a proxy set in the environment could come between the benchmark and its
    // loopback server; runCurl passes --noproxy for the same reason.
    options.proxy = CurlTransportOptions::Proxy::none;
    return CurlTransport(options);
}

// The reader process: prints "<digest> <bytes> <seconds>" (the digest is "-" without hashing).
int readThroughTransport(const std::string& url, bool hash) {
    CurlTransportOptions options;
    options.proxy = CurlTransportOptions::Proxy::none;
    CurlTransport transport(options);
    std::vector<char> buffer(kReadPiece);
    Sha256 digest;
    std::uint64_t total = 0;
    // The clock starts before send, so connecting and waiting for the head count, while the start
    // of this process and the set-up of the transport do not.
    const auto start = Clock::now();
    HttpRequest request;
    request.url = url;
    auto response = transport.send(Context::background(), request);
    if (!response) {
        std::fprintf(stderr, "send failed: %s\n", response.error().text().c_str());
        return 1;
    }
    for (;;) {
        // One buffer serves every read. An error ends the process with status 1, a count of 0
        // marks the end of the body, and any other count says how much of the buffer is filled.
        auto got = (*response)->read(buffer);
        if (!got) {
            std::fprintf(stderr, "read failed: %s\n", got.error().text().c_str());
            return 1;
        }
        if (*got == 0) {
            break;
        }
        if (hash) {
            digest.update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), *got));
        }
        total += *got;
    }
    // Finishing the digest belongs to the timed work, so the seconds are taken after it.
    const std::string hex = hash ? digest.finishHex() : "-";
    const double seconds = Seconds(Clock::now() - start).count();
    // runOurs parses this line with sscanf, so the order and form of the three fields must stay
    // the same in both places.
    std::printf("%s %llu %.6f\n", hex.c_str(), static_cast<unsigned long long>(total), seconds);
    return 0;
}

// Starts this same program again as the reader, so that the peak memory is that of the transfer
// alone and not of the benchmark around it.
Run runOurs(const std::string& self, const std::string& url, std::uint64_t bytes, bool hash) {
    ChildProcess reader({self, hash ? "--read" : "--read-only", url});
    const std::string line = reader.readRest();
    const auto exit = reader.wait();
    Run run;
    // Room for the 64 hex digits of a SHA-256 and the closing null; the width in %64s must stay
    // one below this size.
    char digest[65] = {};
    unsigned long long total = 0;
    if (exit.status == 0 &&
        std::sscanf(line.c_str(), "%64s %llu %lf", digest, &total, &run.seconds) == 3) {
        run.digest = digest;
        // A body cut short would look like a fast transfer, so the byte count has to match as
        // well.
        run.ok = total == bytes;
    }
    run.peakMiB = exit.peakResidentKiB / 1024.0;
    return run;
}

Run runCurl(const std::string& url, bool hash) {
    // Without hashing, the dash is echoed only if curl succeeded. With hashing, the shell reports
    // the status of sha256sum, so a body that curl cut short shows up only when compare looks at
    // the digests.
    const std::string command =
        "curl -s --noproxy '*' '" + url + "'" + (hash ? " | sha256sum" : " -o /dev/null && echo -");
    const auto start = Clock::now();
    ChildProcess pipeline({"sh", "-c", command});
    const std::string line = pipeline.readRest();
    const auto exit = pipeline.wait();
    Run run;
    // This time covers the whole pipeline, the start of the shell and its programs included.
    run.seconds = Seconds(Clock::now() - start).count();
    // sha256sum prints the digest, blanks and a file name; the cut at the first blank or line end
    // keeps the digest, or the lone dash of a run without hashing.
    run.digest = line.substr(0, line.find_first_of(" \n"));
    run.ok = exit.status == 0 && run.digest.size() == (hash ? 64u : 1u);
    return run;
}

// Runs both readers kRounds times, alternating, and keeps the fastest run of each.
struct Comparison {
    Run ours;
    Run curl;
    // The highest peak of all our rounds, not that of the fastest one.
    double peakMiB = 0;
    bool digestsAgree = true;
    bool ok = true;
};

Comparison compare(const std::string& self, const std::string& url, std::uint64_t bytes,
                   bool hash) {
    Comparison result;
    std::string firstDigest;
    for (int round = 0; round < kRounds; ++round) {
        // The two take turns, so that a slow spell of the machine is less likely to hit only one
        // of them.
        Run ours = runOurs(self, url, bytes, hash);
        Run theirs = runCurl(url, hash);
        if (!ours.ok || !theirs.ok) {
            std::fprintf(stderr, "round %d failed (ours %s, curl %s)\n", round + 1,
                         ours.ok ? "ok" : "failed", theirs.ok ? "ok" : "failed");
            result.ok = false;
            return result;
        }
        // Our digest of the first round is the reference for both readers in all rounds. Without
        // hashing every digest is a dash, so they agree trivially.
        if (firstDigest.empty()) {
            firstDigest = ours.digest;
        }
        result.digestsAgree =
            result.digestsAgree && ours.digest == firstDigest && theirs.digest == firstDigest;
        result.peakMiB = std::max(result.peakMiB, ours.peakMiB);
        // A time of 0 stands for no run kept yet, so the first round is taken in any case.
        if (result.ours.seconds == 0 || ours.seconds < result.ours.seconds) {
            result.ours = ours;
        }
        if (result.curl.seconds == 0 || theirs.seconds < result.curl.seconds) {
            result.curl = theirs;
        }
    }
    return result;
}

struct Latencies {
    std::vector<double> milliseconds;
    bool allContextErrors = true;
};

// Cancels an exchange `delay` after it starts waiting, and measures from the cancel call to
// the moment send or read returns.
Latencies cancellationLatency(const std::string& url, bool duringBody) {
    auto transport = directTransport();
    Latencies result;
    for (int trial = 0; trial < kCancelTrials; ++trial) {
        // Each trial needs a context of its own, as a cancelled one cannot be used again.
        auto [context, cancel] = Context::withCancel(Context::background());
        HttpRequest request;
        request.url = url;
        std::optional<std::unique_ptr<HttpResponse>> response;
        if (duringBody) {
            auto sent = transport.send(context, request);
            // Reading a first piece before the canceller starts makes sure the head has arrived,
            // so the cancel falls into a body read and not into send.
            std::vector<char> first(1000);
            if (!sent || !(*sent)->read(first)) {
                result.allContextErrors = false;
                // A failed trial adds no time; if all of them fail, the list stays empty and
                // runBenchmark reports that no trial completed.
                continue;
            }
            // Moved out of the block because the response must live on until the read below.
            response = std::move(*sent);
        }
        Clock::time_point cancelledAt;
        std::thread canceller([&, cancel = cancel] {
            // Gives the main thread time to enter send or read and wait there before the cancel
            // comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Taken before the call, so the time cancel itself needs is part of the latency.
            cancelledAt = Clock::now();
            cancel();
        });
        bool contextError = false;
        if (duringBody) {
            std::vector<char> buffer(kReadPiece);
            auto got = (**response).read(buffer);
            contextError = !got && got.error().isContextEnd();
        } else {
            auto sent = transport.send(context, request);
            contextError = !sent && sent.error().isContextEnd();
        }
        // Taken before the join, so waiting for the thread does not count. cancelledAt is written
        // by that thread and may be read only after the join.
        const auto returnedAt = Clock::now();
        canceller.join();
        result.allContextErrors = result.allContextErrors && contextError;
        result.milliseconds.push_back(
            std::chrono::duration<double, std::milli>(returnedAt - cancelledAt).count());
    }
    // The caller relies on this order: it takes the middle element as the median and the last as
    // the worst.
    std::sort(result.milliseconds.begin(), result.milliseconds.end());
    return result;
}

// Returns 0 when every goal is met, 1 when one is missed, and 2 when the server or a throughput
// run failed and there is nothing to judge.
int runBenchmark(std::uint64_t bytes) {
    const std::string self = selfPath();
    ChildProcess server({self, "--serve", std::to_string(bytes)});
    // The server process names its port in its first line; an empty line means it did not come up.
    const std::string port = server.readLine();
    if (port.empty()) {
        std::fprintf(stderr, "the body server did not start\n");
        return 2;
    }
    const std::string base = "http://127.0.0.1:" + port;
    const std::string url = base + "/body";

    const Comparison hashed = compare(self, url, bytes, true);
    const Comparison plain = compare(self, url, bytes, false);
    if (!hashed.ok || !plain.ok) {
        return 2;
    }
    const auto rate = [&](const Run& run) { return mib(static_cast<double>(bytes)) / run.seconds; };
    // Both read the same number of bytes, so this is curl's time over ours: 1 GiB in 2 s is 512
    // MiB/s, against 640 MiB/s for 1.6 s, which gives 0.80 and misses the goal.
    const double ratio = rate(hashed.ours) / rate(hashed.curl);
    // Memory and digests are judged on the hashed series; the plain one only has to succeed.
    const double peakMiB = hashed.peakMiB;
    const bool digestsAgree = hashed.digestsAgree;
    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };

    std::printf(
        "transport: %.0f MiB body from a loopback server, SHA-256 while reading, best of %d\n",
        mib(static_cast<double>(bytes)), kRounds);
    std::printf("  CurlTransport + Sha256        %8.1f MiB/s\n", rate(hashed.ours));
    std::printf("  curl -s | sha256sum           %8.1f MiB/s\n", rate(hashed.curl));
    std::printf("  throughput ratio ours/curl    %8.2f   goal >= %.2f  %s\n", ratio, kRatioGoal,
                verdict(ratio >= kRatioGoal));
    std::printf("  peak memory of the reader     %8.1f MiB goal < %.0f MiB  %s\n", peakMiB,
                kMemoryGoalMiB, verdict(peakMiB < kMemoryGoalMiB));
    std::printf("  digests ours/curl             %s\n", digestsAgree ? "identical" : "DIFFER");
    std::printf("  without hashing (for comparison only):\n");
    std::printf("  CurlTransport                 %8.1f MiB/s\n", rate(plain.ours));
    std::printf("  curl -s -o /dev/null          %8.1f MiB/s  ratio %.2f\n", rate(plain.curl),
                rate(plain.ours) / rate(plain.curl));

    bool cancelMet = true;
    bool cancelErrors = true;
    std::printf("transport: cancellation latency, %d trials each, goal about %.0f ms\n",
                kCancelTrials, kCancelGoalMs);
    for (bool duringBody : {false, true}) {
        Latencies latencies =
            cancellationLatency(base + (duringBody ? "/stall" : "/stall-head"), duringBody);
        if (latencies.milliseconds.empty()) {
            std::printf("  %-28s no trial completed\n",
                        duringBody ? "while reading the body" : "while waiting for the head");
            cancelMet = false;
            continue;
        }
        const double median = latencies.milliseconds[latencies.milliseconds.size() / 2];
        const double worst = latencies.milliseconds.back();
        // The slowest trial decides, not the median, so a single late return misses the goal.
        cancelMet = cancelMet && worst <= kCancelGoalMs;
        cancelErrors = cancelErrors && latencies.allContextErrors;
        std::printf("  %-28s median %6.2f ms, worst %6.2f ms  %s%s\n",
                    duringBody ? "while reading the body" : "while waiting for the head", median,
                    worst, verdict(worst <= kCancelGoalMs),
                    latencies.allContextErrors ? "" : "  (not always the context's error)");
    }

    // The throughput without hashing is left out here, as it has no goal.
    const bool allMet = ratio >= kRatioGoal && peakMiB < kMemoryGoalMiB && digestsAgree &&
                        cancelMet && cancelErrors;
    return allMet ? 0 : 1;
}

}  // namespace
}  // namespace lumivox::bench

int main(int argc, char** argv) {
    using namespace lumivox::bench;
    const std::vector<std::string> args(argv + 1, argv + argc);
    // This mode and the two read modes below are for the child processes that runBenchmark and
    // runOurs start; the usage text names only --bytes.
    if (args.size() == 2 && args[0] == "--serve") {
        runBodyServer(std::stoull(args[1]));
    }
    if (args.size() == 2 && (args[0] == "--read" || args[0] == "--read-only")) {
        return readThroughTransport(args[1], args[0] == "--read");
    }
    std::uint64_t bytes = kDefaultBytes;
    if (args.size() == 2 && args[0] == "--bytes") {
        bytes = std::stoull(args[1]);
    } else if (!args.empty()) {
        std::fprintf(stderr, "usage: transport_bench [--bytes N]\n");
        return 2;
    }
    return runBenchmark(bytes);
}
