// Manager::State on the Linux host: the real bridge under Wine in a prefix of the benchmark's
// own, with the demo's three catalog apps and 0, 1 and 3 of them installed. The lock is held for
// the whole snapshot, so its time is what a job's progress may wait. Prints the median and 95th
// percentile of each series, and the CPU the bridge and its Wine session spend per snapshot (a
// figure that other work on the machine changes little). The goal: a median under 5 ms with
// three apps installed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "catalog/catalog.hpp"
#include "launcher/child_program.hpp"
#include "launcher/wine_prefix.hpp"
#include "manager/manager.hpp"
#include "platform/linux/wine/wine_bridge.hpp"
#include "platform/linux/wine/wine_bridge_location.hpp"
#include "platform/linux/wine/wine_bridge_system.hpp"
#include "process_cpu.hpp"
#include "served_catalog.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch_directory.hpp"

namespace {

using namespace lumivox;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kWarmUp = 20;
constexpr int kSnapshots = 300;
constexpr double kGoalMs = 5.0;

struct DemoApp {
    const char* id;
    const char* appId;
    const char* executable;
    const char* installer;  // below the demo folder
};
// The order matters: main installs the first entries up to the count a series wants, so the series
// with one app has only ovidra.
constexpr DemoApp kApps[] = {
    {"ovidra", "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}", "QuorvaleOvidra.exe",
     "older/ovidra-1.0.0-setup.exe"},
    {"pellin", "{9F21C6A4-7E03-4B5D-8C19-E4A70B3D62F5}", "QuorvalePellin.exe",
     "installers/pellin-2.0.0-setup.exe"},
    {"mirelo", "{D45A08B1-2F96-4C7E-B3D0-68E1F9A24C7B}", "QuorvaleMirelo.exe",
     "installers/mirelo-0.9.0-setup.exe"},
};

// Builds the catalog from kApps, so that it lists the same apps the installers are for. The latest
// version, 3.0.0, is above the version in every installer's file name.
std::string catalogDocument() {
    std::string apps;
    for (const DemoApp& app : kApps) {
        apps += std::string(apps.empty() ? "" : ",") + R"({"id": ")" + app.id +
                R"(", "name": "Lumivox )" + app.id + R"(", "app_id": ")" + app.appId +
                R"(", "executable": ")" + app.executable + R"(", "latest": "3.0.0"})";
    }
    return R"({"apps": [)" + apps + "]}";
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    // Only the first field is read, the average over one minute; the text stays empty when the
    // file cannot be opened.
    std::string one;
    in >> one;
    return one;
}

}  // namespace

int main() {
    const fs::path demo = LUMIVOX_DEMO_DIR;
    // All installers are looked for before the prefix is made, as that step may take minutes (its
    // limit is 600 s).
    for (const DemoApp& app : kApps) {
        if (!fs::is_regular_file(demo / app.installer)) {
            std::fprintf(stderr,
                         "wine_state_bench: %s is missing (build the windows preset's "
                         "demo_installers)\n",
                         (demo / app.installer).c_str());
            return 1;
        }
    }
    test_support::ScratchDirectory scratch;
    const fs::path prefix = scratch.path() / "wine";
    const launcher_test::EnvironmentChanges wine = {{"WINEPREFIX", prefix.string()},
                                                    {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                                    {"WINEDEBUG", "-all"}};
    // An empty text means the prefix was made; otherwise it holds the reason for the failure.
    if (auto failed = launcher_test::makeWinePrefix(prefix, wine, 600s); !failed.empty()) {
        std::fprintf(stderr, "wine_state_bench: %s\n", failed.c_str());
        return 1;
    }

    test_support::LoopbackServer server;
    auto client = bench::servedCatalogClient(server, catalogDocument());

    WineBridgeOptions options;
    options.command = wineBridgeCommand(locateWinsysBridge());
    for (const auto& [name, value] : wine) {
        // The bridge gets the variables the prefix was made with, so it works in that same prefix.
        // Every entry of wine has a value here; an entry without one would break the dereference.
        options.environment.emplace_back(name, *value);
    }
    auto bridge = std::make_shared<WineBridge>(options);
    auto system = std::make_shared<WineBridgeSystem>(bridge);
    Manager manager("0.1.22", client, system, (scratch.path() / "downloads").string());
    if (!manager.Refresh(Context::background())) {
        std::fprintf(stderr, "wine_state_bench: the catalog did not load\n");
        return 1;
    }

    const std::string prefixText = prefix.string();
    // The meter takes a function instead of a fixed list, as the processes of the prefix change
    // while Wine starts and runs installers.
    bench::GroupCpuMeter wineCpu([prefixText] { return bench::processesOfWinePrefix(prefixText); });
    const double goalUs = kGoalMs * 1000.0;
    bool met = true;
    // Carries over between the series: nothing is uninstalled, so the third series adds only the
    // second and third app to the one already there.
    std::size_t installedSoFar = 0;
    for (std::size_t wanted : {0u, 1u, 3u}) {
        for (; installedSoFar < wanted; ++installedSoFar) {
            // Installing goes through the same bridge the snapshots use. The switches keep the
            // installer silent, since nobody is there to answer a dialog.
            auto ran = system->Run(Context::background(),
                                   (demo / kApps[installedSoFar].installer).string(),
                                   {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-"});
            // Covers both a Run that returned an error and an installer that ended with a code
            // other than 0.
            if (!ran || *ran != 0) {
                std::fprintf(stderr, "wine_state_bench: %s did not install\n",
                             kApps[installedSoFar].id);
                return 1;
            }
        }
        // The first snapshots after an installation count neither in the times nor in the CPU
        // figure, as the meter begins only after them.
        for (int i = 0; i < kWarmUp; ++i) {
            manager.State();
        }
        std::vector<double> microseconds;
        wineCpu.begin();
        const std::string load = loadAverage();
        for (int i = 0; i < kSnapshots; ++i) {
            auto start = std::chrono::steady_clock::now();
            auto state = manager.State();
            auto elapsed = std::chrono::steady_clock::now() - start;
            // The apps are counted outside the timed span. A wrong count ends the run, as the
            // times would belong to another state than the one printed with them.
            std::size_t found = 0;
            for (const AppView& view : state.Apps.value_or(std::vector<AppView>())) {
                found += view.Installed ? 1 : 0;
            }
            if (found != wanted) {
                std::fprintf(stderr, "wine_state_bench: %zu apps installed, %zu expected\n", found,
                             wanted);
                return 1;
            }
            microseconds.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
        }
        wineCpu.end();
        std::sort(microseconds.begin(), microseconds.end());
        const double median = bench::percentile(microseconds, 0.5);
        const double p95 = bench::percentile(microseconds, 0.95);
        // The CPU seconds of the whole series become milliseconds per snapshot: 0.6 s over 300
        // snapshots gives 2 ms.
        const double cpuPerState = 1000.0 * (wineCpu.seconds()) / kSnapshots;
        std::printf(
            "State on the Linux host, 3 apps, %zu installed: median %.2f ms, p95 %.2f ms, Wine "
            "CPU %.2f ms per State (load %s)",
            wanted, median / 1000.0, p95 / 1000.0, cpuPerState, load.c_str());
        // Only the series with three apps is held to the goal and sets the exit status. A median
        // of 2500 us against 5000 us prints 0.50 and counts as met.
        if (wanted == 3) {
            std::printf(", %.2f of the %.0f ms goal: %s", median / goalUs, kGoalMs,
                        median < goalUs ? "met" : "MISSED");
            met = median < goalUs;
        }
        std::printf("\n");
    }
    return met ? 0 : 1;
}
