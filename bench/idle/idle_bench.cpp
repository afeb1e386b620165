// What the launcher costs while it idles: the demo (three apps, one installed in a Wine prefix
// of the benchmark's own) with its window open and nothing happening. Measures the CPU time of
// the whole process tree over 60 s: the launcher, its web processes, the bridge and every
// program of the prefix's Wine session, the wineserver included. The goal is under 1 % of one
// core.
//
// CPU time rather than wall time, so that other work on the machine changes the figure little;
// the load average during the measurement is printed beside it.
//
// scripts/bench.sh runs it under Xvfb in a session bus of its own, as startup_bench.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launcher/child_program.hpp"
#include "launcher/launcher_process.hpp"
#include "launcher/wine_prefix.hpp"
#include "process_cpu.hpp"
#include "support/scratch_directory.hpp"

namespace {

using namespace lumivox;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kSettle = 15s;
// The launcher lets Wine's session end once it has been idle for a while; an idle window is
// measured from then on.
constexpr auto kSessionEndLimit = 120s;
constexpr auto kMeasured = 60s;
constexpr double kGoalPercent = 1.0;

launcher_test::EnvironmentChanges wineEnvironment(const fs::path& prefix) {
    return {{"WINEPREFIX", prefix.string()},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
            {"WINEDEBUG", "-all"}};
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    // The launcher to measure: this build's, or another build's given as the first argument.
    const std::string launcherProgram = argc > 1 ? argv[1] : LUMIVOX_PLAIN_LAUNCHER;
    const fs::path demo = LUMIVOX_DEMO_DIR;
    if (!fs::is_regular_file(demo / "catalog.json") ||
        !fs::is_regular_file(demo / "older" / "ovidra-1.0.0-setup.exe")) {
        std::fprintf(stderr,
                     "idle_bench: the demo installers are missing in %s (build the windows "
                     "preset's demo_installers)\n",
                     demo.c_str());
        return 1;
    }
    test_support::ScratchDirectory scratch;
    const fs::path prefix = scratch.path() / "wine";
    auto wine = wineEnvironment(prefix);
    if (auto failed = launcher_test::makeWinePrefix(prefix, wine, 600s); !failed.empty()) {
        std::fprintf(stderr, "idle_bench: %s\n", failed.c_str());
        return 1;
    }
    auto installed =
        launcher_test::runProgram({"wine", (demo / "older" / "ovidra-1.0.0-setup.exe").string(),
                                   "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-"},
                                  wine, 300s);
    if (installed.status != 0) {
        std::fprintf(stderr, "idle_bench: Ovidra 1.0.0 did not install:\n%s\n",
                     installed.output.c_str());
        return 1;
    }
    // The user starts the launcher with no Wine session running.
    launcher_test::runProgram({"wineserver", "-k"}, wine, 60s);
    launcher_test::runProgram({"wineserver", "-w"}, wine, 60s);

    launcher_test::ChildProgram server(
        {LUMIVOX_RELEASE_TOOL, "serve", "--description", (demo / "catalog.json").string(),
         "--installers", (demo / "installers").string(), "--port", "0"},
        {});
    auto url = server.waitForLine("serving ", 30s);
    if (!url) {
        std::fprintf(stderr, "idle_bench: the catalog server did not start:\n%s\n",
                     server.output().c_str());
        return 1;
    }

    fs::create_directories(scratch.path() / "run");
    launcher_test::EnvironmentChanges environment = {
        {"HOME", scratch.path().string()},
        {"XDG_RUNTIME_DIR", (scratch.path() / "run").string()},
        {"XDG_CACHE_HOME", (scratch.path() / "cache").string()},
        {"QUORVALE_LAUNCHER_SERVER", *url},
        {"QUORVALE_LAUNCHER_HOME", (scratch.path() / "home").string()},
    };
    environment.insert(wine.begin(), wine.end());
    launcher_test::LauncherProcess launcher(environment, launcherProgram);
    const auto started = std::chrono::steady_clock::now();
    while (server.output().find("GET /v1/launcher 200") == std::string::npos) {
        if (std::chrono::steady_clock::now() - started > 60s || launcher.waitForExit(0ms)) {
            std::fprintf(stderr, "idle_bench: the launcher never fetched the catalog:\n%s\n",
                         launcher.errors().c_str());
            return 1;
        }
        std::this_thread::sleep_for(100ms);
    }
    // Time for the bridge's delayed start and Wine's session to come up, and the page to draw.
    std::this_thread::sleep_for(kSettle);
    const std::string prefixText = prefix.string();
    while (!bench::wineProgramsOfPrefix(prefixText).empty()) {
        if (std::chrono::steady_clock::now() - started > kSessionEndLimit) {
            std::printf("the Wine session was still up %lld s after the start: measured with it\n",
                        static_cast<long long>(kSessionEndLimit.count()));
            break;
        }
        std::this_thread::sleep_for(500ms);
    }
    std::printf("the Wine session's programs were gone %.1f s after the catalog was asked\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    const pid_t root = launcher.pid();
    bench::GroupCpuMeter meter([root, prefixText] {
        std::vector<pid_t> members = bench::descendantsOf(root);
        members.push_back(root);
        for (pid_t pid : bench::processesOfWinePrefix(prefixText)) {
            if (std::find(members.begin(), members.end(), pid) == members.end()) {
                members.push_back(pid);
            }
        }
        return members;
    });
    const std::string loadBefore = loadAverage();
    meter.begin();
    const auto from = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - from < kMeasured) {
        std::this_thread::sleep_for(1s);
        meter.sample();
    }
    meter.end();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const std::string loadAfter = loadAverage();
    if (launcher.waitForExit(0ms)) {
        std::fprintf(stderr, "idle_bench: the launcher ended while measured:\n%s\n",
                     launcher.errors().c_str());
        return 1;
    }

    const double percent = 100.0 * meter.seconds() / wall;
    for (const auto& [name, seconds] : meter.secondsByName()) {
        std::printf("  %-24s %7.3f s CPU, %5.2f %% of one core\n", name.c_str(), seconds,
                    100.0 * seconds / wall);
    }
    std::printf("load average before %s, after %s\n", loadBefore.c_str(), loadAfter.c_str());
    std::printf(
        "idle, demo (3 apps, 1 installed), whole process tree over %.0f s: %.3f s CPU, %.2f %% of "
        "one core, %.2f of the %.0f %% goal: %s\n",
        wall, meter.seconds(), percent, percent / kGoalPercent, kGoalPercent,
        percent < kGoalPercent ? "met" : "MISSED");
    return percent < kGoalPercent ? 0 : 1;
}
