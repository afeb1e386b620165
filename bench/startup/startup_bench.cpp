// Time from starting the launcher to the first painted page that shows the catalog's apps, on
// Linux under Xvfb, against a catalog server on loopback. Median of five cold starts, each with
// a fresh home folder; the goal is under one second.
//
// Runs lumivox-launcher-testhook and watches the page through its control socket
// (docs/testing.md): the moment counts when the app list holds the catalog's app and the
// browser has reached the frame after it.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_process.hpp"
#include "support/scratch_directory.hpp"

namespace {

using namespace lumivox;
using namespace std::chrono_literals;

constexpr int kStarts = 5;
constexpr auto kGoal = 1000ms;

// One line the page evaluates: the number of app cards, after the frame that shows them.
constexpr const char* kShown =
    "const shown = document.querySelectorAll('#apps .card h2').length; "
    "if (shown > 0) { await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))); } "
    "return shown";

std::chrono::duration<double, std::milli> oneStart(int port) {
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
    auto start = std::chrono::steady_clock::now();
    launcher_test::LauncherProcess launcher(environment);
    if (!control.accept(30s)) {
        std::fprintf(stderr, "the launcher never connected:\n%s\n", launcher.errors().c_str());
        return 60s;
    }
    while (std::chrono::steady_clock::now() - start < 30s) {
        json::Value reply = control.run(kShown);
        if (reply.is_object() && reply.value("value", json::Value()) == 1) {
            return std::chrono::steady_clock::now() - start;
        }
        std::this_thread::sleep_for(5ms);
    }
    std::fprintf(stderr, "the catalog never showed:\n%s\n", launcher.errors().c_str());
    return 60s;
}

}  // namespace

int main() {
    httplib::Server catalog;
    catalog.Get("/v1/launcher", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            R"({"apps":[{"id":"ovidra","name":"Lumivox Ovidra",)"
            R"("app_id":"{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}","executable":"Ovidra.exe",)"
            R"("latest":"2.0.0"}]})",
            "application/json");
    });
    int port = catalog.bind_to_any_port("127.0.0.1");
    std::thread server([&catalog] { catalog.listen_after_bind(); });

    std::vector<double> times;
    for (int i = 0; i < kStarts; ++i) {
        double ms = oneStart(port).count();
        std::printf("start %d: %.0f ms\n", i + 1, ms);
        times.push_back(ms);
    }
    catalog.stop();
    server.join();

    std::sort(times.begin(), times.end());
    double median = times[times.size() / 2];
    double goal = std::chrono::duration<double, std::milli>(kGoal).count();
    std::printf("startup to catalog shown: median %.0f ms of %d starts, %.2f of the %.0f ms goal\n",
                median, kStarts, median / goal, goal);
    return median < goal ? 0 : 1;
}
