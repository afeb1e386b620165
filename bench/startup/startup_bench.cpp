// Time from starting the launcher to the first painted page that shows the catalog's apps, on
// Linux under Xvfb, against a catalog server on loopback. Median of five cold starts, each with
// a fresh home folder; the goal is under 400 ms. Each start is broken down by when the catalog
// server was asked, when the page began to load in the web process and when it first painted.
//
// Runs lumivox-launcher-testhook and watches the page through its control socket
// (docs/testing.md): the moment counts when the app list holds the catalog's app and the
// browser has reached the frame after it.
//
// The launcher's System is Wine, in a prefix the benchmark makes once (a user's prefix exists
// before the launcher starts). Two series: with no Wine session running, as when the user
// starts the launcher (the goal applies to it), and with the prefix's session already up.
//
// scripts/bench.sh runs it in a session bus of its own, as a desktop has one. One start before
// the series is not counted: it brings up the session's accessibility bus, which a desktop
// has running already.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/child_program.hpp"
#include "launcher/launcher_process.hpp"
#include "launcher/wine_prefix.hpp"
#include "support/scratch_directory.hpp"

namespace {

using namespace lumivox;
using namespace std::chrono_literals;

constexpr int kStarts = 5;
constexpr auto kGoal = 400ms;

// One line the page evaluates: the number of app cards, after the frame that shows them.
constexpr const char* kShown =
    "const shown = document.querySelectorAll('#apps .card h2').length; "
    "if (shown > 0) { await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))); } "
    "return shown";

// The Wine prefix of the whole run, and the environment every Wine program of it gets.
launcher_test::EnvironmentChanges wineEnvironment(const std::filesystem::path& prefix) {
    return {{"WINEPREFIX", prefix.string()},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
            {"WINEDEBUG", "-all"}};
}

// The page's own clock at the end of a start: its origin (the start of its load in the web
// process, in milliseconds since 1970) and its first paint, in milliseconds after the origin.
constexpr const char* kPageTimes =
    "const paint = {}; "
    "for (const entry of performance.getEntriesByType('paint')) paint[entry.name] = "
    "entry.startTime; "
    "return {origin: performance.timeOrigin, "
    "painted: paint['first-contentful-paint'] || paint['first-paint'] || 0}";

// Where one start spent its time, in milliseconds from the launcher's start.
struct Breakdown {
    double catalog = 0;     // the catalog request reached the server
    double navigation = 0;  // GTK, the window and the web process, up to the page's load
    double painted = 0;     // the page's first paint
    double shown = 0;       // the frame after the catalog's apps were drawn
};

// When the catalog server was last asked, in milliseconds since 1970.
std::atomic<double> catalogRequested{0};

double wallMilliseconds() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Breakdown oneStart(int port, const std::filesystem::path& prefix) {
    test_support::ScratchDirectory scratch;
    std::filesystem::create_directories(scratch.path() / "run");
    launcher_test::ControlSocket control((scratch.path() / "control.sock").string());
    std::map<std::string, std::optional<std::string>> environment = {
        {"HOME", scratch.path().string()},
        {"XDG_RUNTIME_DIR", (scratch.path() / "run").string()},
        {"XDG_CACHE_HOME", (scratch.path() / "cache").string()},
        {"QUORVALE_LAUNCHER_SERVER", "http://127.0.0.1:" + std::to_string(port) + "/"},
        {"QUORVALE_LAUNCHER_HOME", (scratch.path() / "home").string()},
        {"LUMIVOX_TEST_CONTROL", control.path()},
    };
    for (const auto& [name, value] : wineEnvironment(prefix)) {
        environment[name] = value;
    }
    Breakdown failed;
    failed.shown = 60000;
    catalogRequested = 0;
    auto start = std::chrono::steady_clock::now();
    const double startWall = wallMilliseconds();
    launcher_test::LauncherProcess launcher(environment);
    if (!control.accept(30s)) {
        std::fprintf(stderr, "the launcher never connected:\n%s\n", launcher.errors().c_str());
        return failed;
    }
    while (std::chrono::steady_clock::now() - start < 30s) {
        json::Value reply = control.run(kShown);
        if (reply.is_object() && reply.value("value", json::Value()) == 1) {
            Breakdown times;
            times.shown =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            times.catalog = catalogRequested.load() - startWall;
            json::Value page = control.run(kPageTimes).value("value", json::Value());
            if (page.is_object()) {
                const double origin = page.value("origin", 0.0) - startWall;
                times.navigation = origin;
                times.painted = origin + page.value("painted", 0.0);
            }
            return times;
        }
        std::this_thread::sleep_for(5ms);
    }
    std::fprintf(stderr, "the catalog never showed:\n%s\n", launcher.errors().c_str());
    return failed;
}

}  // namespace

int main() {
    httplib::Server catalog;
    catalog.Get("/v1/launcher", [](const httplib::Request&, httplib::Response& response) {
        catalogRequested = wallMilliseconds();
        response.set_content(
            R"({"apps":[{"id":"ovidra","name":"Lumivox Ovidra",)"
            R"("app_id":"{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}","executable":"Ovidra.exe",)"
            R"("latest":"2.0.0"}]})",
            "application/json");
    });
    int port = catalog.bind_to_any_port("127.0.0.1");
    std::thread server([&catalog] { catalog.listen_after_bind(); });

    test_support::ScratchDirectory wine;
    const auto prefix = wine.path() / "prefix";
    if (auto failed = launcher_test::makeWinePrefix(prefix, wineEnvironment(prefix), 600s);
        !failed.empty()) {
        std::fprintf(stderr, "startup_bench: %s\n", failed.c_str());
        return 1;
    }
    auto endSession = [&prefix] {
        launcher_test::runProgram({"wineserver", "-k"}, wineEnvironment(prefix), 60s);
        launcher_test::runProgram({"wineserver", "-w"}, wineEnvironment(prefix), 60s);
    };

    endSession();
    std::printf("warm-up start, not counted: %.0f ms\n", oneStart(port, prefix).shown);

    const double goal = std::chrono::duration<double, std::milli>(kGoal).count();
    auto series = [&](const char* name, bool coldWine) {
        std::vector<double> times;
        std::vector<Breakdown> breakdowns;
        for (int i = 0; i < kStarts; ++i) {
            if (coldWine) {
                endSession();
            }
            const Breakdown start = oneStart(port, prefix);
            std::printf(
                "%s, start %d: %.0f ms (catalog asked %.0f, page loading %.0f, first paint "
                "%.0f)\n",
                name, i + 1, start.shown, start.catalog, start.navigation, start.painted);
            times.push_back(start.shown);
            breakdowns.push_back(start);
        }
        auto medianOf = [&](double Breakdown::*stage) {
            std::vector<double> values;
            for (const Breakdown& each : breakdowns) {
                values.push_back(each.*stage);
            }
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        std::printf(
            "  medians from the start: catalog asked %.0f ms, page loading %.0f ms, first paint "
            "%.0f ms, catalog shown %.0f ms\n",
            medianOf(&Breakdown::catalog), medianOf(&Breakdown::navigation),
            medianOf(&Breakdown::painted), medianOf(&Breakdown::shown));
        std::sort(times.begin(), times.end());
        double median = times[times.size() / 2];
        std::printf(
            "startup to catalog shown, %s: median %.0f ms of %d starts, %.2f of the %.0f ms "
            "goal\n",
            name, median, kStarts, median / goal, goal);
        return median;
    };
    const double cold = series("no Wine session running", true);
    // A session that outlives the launchers between starts.
    launcher_test::runProgram({"wineserver", "-p"}, wineEnvironment(prefix), 60s);
    series("Wine session already up", false);
    endSession();
    catalog.stop();
    server.join();
    return cold < goal ? 0 : 1;
}
