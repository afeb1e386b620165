// lumivox-launcher-testhook as a real process under Xvfb: the catalog from a loopback server in
// the page, the window's size, one launcher per user, the ways out.

#include "launcher/launcher_process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/settings.hpp"
#include "core/url.hpp"
#include "launcher/x_display.hpp"
#include "scripted_http_server.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch_directory.hpp"

namespace lumivox::launcher_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kAppNames =
    "return [...document.querySelectorAll('#apps .card h2')].map((e) => e.textContent)";
constexpr std::string_view kRuntimeMissing =
    "WebView2 Runtime が見つかりません。Microsoft Edge WebView2 Runtime "
    "をインストールしてから起動してください。";

class LauncherProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(display.open()) << "no X display: run under xvfb-run";
        fs::create_directories(runtime());
        fs::create_directories(cache());
        catalog.routes().Get(
            "/v1/launcher", [this](const httplib::Request&, httplib::Response& res) {
                json::Value document = {{"apps",
                                         {{{"id", "ovidra"},
                                           {"name", "Lumivox Ovidra"},
                                           {"app_id", "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}"},
                                           {"executable", "Ovidra.exe"},
                                           {"latest", "2.0.0"}}}}};
                if (offerLauncherRelease_) {
                    document["launcher"] = {
                        {"latest", "99.0.0"},
                        {"installer_url", catalog.url("/downloads/launcher-setup.exe")},
                        {"installer_sha256", std::string(64, 'a')},
                    };
                }
                res.set_content(document.dump(), "application/json");
            });
        // An installer that never finishes: a first piece, then nothing until the test ends.
        catalog.routes().Get("/downloads/launcher-setup.exe", [this](const httplib::Request&,
                                                                     httplib::Response& res) {
            ++downloadsStarted_;
            res.set_content_provider(
                kStalledInstallerSize, "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0) {
                        const std::string piece(64 * 1024, 'x');
                        return sink.write(piece.data(), piece.size());
                    }
                    std::this_thread::sleep_for(50ms);
                    return !releaseDownloads_ && sink.is_writable();
                });
        });
        catalog.start();
    }

    void TearDown() override { releaseDownloads_ = true; }

    fs::path runtime() const { return scratch.path() / "run"; }
    fs::path cache() const { return scratch.path() / "cache"; }
    fs::path home() const { return scratch.path() / "launcher-home"; }

    // The environment of a launcher of this test's user, talking to the loopback catalog.
    std::map<std::string, std::optional<std::string>> environment() const {
        return {
            {"HOME", scratch.path().string()},
            {"XDG_RUNTIME_DIR", runtime().string()},
            {"XDG_CACHE_HOME", cache().string()},
            {"QUORVALE_LAUNCHER_SERVER", catalog.url("/")},
            {"QUORVALE_LAUNCHER_HOME", home().string()},
            {"LUMIVOX_TEST_CONTROL", std::nullopt},
        };
    }

    // Starts a launcher that the test controls, and waits for its page to connect.
    std::unique_ptr<LauncherProcess> startControlled(
        std::map<std::string, std::optional<std::string>> env, ControlSocket& control) {
        env["LUMIVOX_TEST_CONTROL"] = control.path();
        auto launcher = std::make_unique<LauncherProcess>(env);
        EXPECT_TRUE(control.accept(30s)) << "the launcher never connected:\n" << launcher->errors();
        return launcher;
    }

    static constexpr std::size_t kStalledInstallerSize = 64 * 1024 * 1024;

    test_support::ScratchDirectory scratch;
    // Set before the launcher starts, read by the server's threads.
    std::atomic<bool> offerLauncherRelease_ = false;
    std::atomic<bool> releaseDownloads_ = false;
    std::atomic<int> downloadsStarted_ = 0;
    test_support::LoopbackServer catalog;
    XDisplay display;
};

TEST_F(LauncherProcessTest, ShowsTheCatalogInAWindowOfTheLaunchersSizeAndMinimum) {
    ControlSocket control((scratch.path() / "control.sock").string());
    auto launcher = startControlled(environment(), control);
    EXPECT_EQ(control.waitForValue(kAppNames, json::Value::array({"Lumivox Ovidra"})),
              json::Value::array({"Lumivox Ovidra"}))
        << launcher->errors();
    // The page's functions are the launcher's own, with their checks and settlements.
    EXPECT_EQ(control.run("return (await launcherState()).loaded")["value"], true);
    EXPECT_EQ(control.run("try { await launcherInstall('ovidra'); return 'resolved'; } "
                          "catch (reason) { return [typeof reason, reason]; }")["value"],
              json::Value::array({"string", "function arguments mismatch"}));

    auto window = display.findWindow(launcher->pid(), "Lumivox Launcher");
    ASSERT_TRUE(window.has_value());
    XDisplay::Geometry geometry = display.geometry(*window);
    EXPECT_EQ(geometry.width, 1296);
    EXPECT_EQ(geometry.height, 912);
    // Centred on the screen of the test's display.
    EXPECT_EQ(geometry.x, (geometry.screenWidth - 1296) / 2);
    EXPECT_EQ(geometry.y, (geometry.screenHeight - 912) / 2);
    EXPECT_EQ(display.minimumSize(*window), std::make_pair(760, 560));

    // In front (the pointer, and so the focus, on the window): nothing to draw attention to.
    display.movePointer(geometry.x + 100, geometry.y + 100);
    ASSERT_EQ(control.waitForValue("return document.hasFocus()", true), true);
    EXPECT_EQ(control.run("return await launcherAttention()")["value"], nullptr);
    EXPECT_FALSE(display.waitForUrgent(*window, true, 500ms));
    // Behind: it asks for attention until it is active again.
    display.movePointer(0, 0);
    ASSERT_EQ(control.waitForValue("return document.hasFocus()", false), false);
    EXPECT_EQ(control.run("return await launcherAttention()")["value"], nullptr);
    EXPECT_TRUE(display.waitForUrgent(*window, true));
    display.movePointer(geometry.x + 100, geometry.y + 100);
    EXPECT_TRUE(display.waitForUrgent(*window, false));

    // The browser's data goes under the chosen home; nothing under the user cache folder.
    EXPECT_TRUE(fs::exists(home() / "WebView2")) << launcher->errors();
    EXPECT_FALSE(fs::exists(cache() / "Quorvale"));

    display.askToClose(*window);
    EXPECT_EQ(launcher->waitForExit(20s), 0) << launcher->errors();
    EXPECT_TRUE(lockIsFree(runtime()));
}

TEST_F(LauncherProcessTest, ASecondStartPresentsTheFirstWindowAndEndsWithStatusZero) {
    ControlSocket control((scratch.path() / "control.sock").string());
    auto first = startControlled(environment(), control);
    ASSERT_EQ(control.waitForValue(kAppNames, json::Value::array({"Lumivox Ovidra"})),
              json::Value::array({"Lumivox Ovidra"}))
        << first->errors();
    auto window = display.findWindow(first->pid(), "Lumivox Launcher");
    ASSERT_TRUE(window.has_value());
    // Hidden from outside, as a window manager hides a minimised window.
    display.unmap(*window);
    ASSERT_TRUE(display.waitForMapped(*window, false));
    EXPECT_FALSE(lockIsFree(runtime()));

    LauncherProcess second(environment());
    EXPECT_EQ(second.waitForExit(20s), 0) << second.errors();
    EXPECT_FALSE(display.findWindow(second.pid(), "Lumivox Launcher", 500ms).has_value());
    EXPECT_TRUE(display.waitForMapped(*window, true)) << "the first window stayed hidden";
    EXPECT_FALSE(first->waitForExit(0ms).has_value()) << "the first launcher ended";

    display.askToClose(*window);
    EXPECT_EQ(first->waitForExit(20s), 0) << first->errors();
    EXPECT_TRUE(lockIsFree(runtime()));
    EXPECT_FALSE(fs::exists(runtime() / "QuorvaleLauncher-3f6c1d2e.sock"));
}

TEST_F(LauncherProcessTest, WithoutADisplayItReportsTheMissingEngineAndLeavesTheLockFree) {
    auto env = environment();
    env["DISPLAY"] = std::nullopt;
    env["WAYLAND_DISPLAY"] = std::nullopt;
    LauncherProcess launcher(env);
    EXPECT_EQ(launcher.waitForExit(20s), 0);
    EXPECT_NE(launcher.errors().find(kRuntimeMissing), std::string::npos) << launcher.errors();
    EXPECT_TRUE(lockIsFree(runtime()));
    // A new start right after is not taken for a second instance: it reports the same again.
    LauncherProcess again(env);
    EXPECT_EQ(again.waitForExit(20s), 0);
    EXPECT_NE(again.errors().find(kRuntimeMissing), std::string::npos) << again.errors();
}

// Nothing waits for a job: the user closing the window while the launcher's own update is still
// downloading (and would download for ever) ends the process at once, through the exit steps.
TEST_F(LauncherProcessTest, ClosingTheWindowDuringADownloadEndsWithoutWaitingForIt) {
    offerLauncherRelease_ = true;
    ControlSocket control((scratch.path() / "control.sock").string());
    auto launcher = startControlled(environment(), control);
    ASSERT_EQ(control.waitForValue("const s = await launcherState(); "
                                   "return s.loaded && !!s.launcherUpdate",
                                   true),
              true)
        << launcher->errors();
    ASSERT_EQ(control.run("return await launcherUpdateSelf()")["ok"], true) << launcher->errors();
    // The installer's length announced: its answer has begun, and stalls after a first piece.
    const std::string downloading =
        "const j = (await launcherState()).job; return j ? [j.action, j.phase, j.total] : null";
    const json::Value inFlight =
        json::Value::array({"launcher", "downloading", kStalledInstallerSize});
    ASSERT_EQ(control.waitForValue(downloading, inFlight), inFlight) << launcher->errors();
    EXPECT_EQ(downloadsStarted_, 1);

    auto window = display.findWindow(launcher->pid(), "Lumivox Launcher");
    ASSERT_TRUE(window.has_value());
    display.askToClose(*window);
    // The download would never end: the launcher must not wait for it.
    EXPECT_EQ(launcher->waitForExit(10s), 0) << launcher->errors();
    EXPECT_TRUE(lockIsFree(runtime()));
    // The unfinished installer is not taken for a finished one.
    EXPECT_FALSE(fs::exists(home() / "downloads" / "launcher-99.0.0-setup.exe"));
}

// Empty variables count as unset: the default catalog server (reached here through the proxy the
// environment names, which the catalog's transport honours) and the home under the cache folder.
TEST_F(LauncherProcessTest, EmptyServerAndHomeFallBackToTheDefaults) {
    transport_test::ScriptedHttpServer proxy;
    proxy.on("*", [](const transport_test::ScriptedRequest&, transport_test::Reply& reply) {
        reply.answer(403, "");
    });
    proxy.start();
    auto env = environment();
    env["QUORVALE_LAUNCHER_SERVER"] = "";
    env["QUORVALE_LAUNCHER_HOME"] = "";
    env["https_proxy"] = proxy.url("/");
    env["http_proxy"] = proxy.url("/");
    ControlSocket control((scratch.path() / "control.sock").string());
    auto launcher = startControlled(env, control);

    auto server = parseUrl(Settings::fromBuild().defaultServer);
    ASSERT_TRUE(server.has_value());
    std::string expected = "CONNECT " + server->host + ":443 ";
    bool seen = false;
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         !seen && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        for (const auto& request : proxy.requests()) {
            seen = seen || request.head.starts_with(expected);
        }
    }
    EXPECT_TRUE(seen) << "no request for the default catalog server through the proxy";
    EXPECT_EQ(control.run("return 1")["value"], 1);
    EXPECT_TRUE(fs::exists(cache() / "Quorvale" / "Launcher" / "WebView2"));
    EXPECT_FALSE(fs::exists(home()));
}

}  // namespace
}  // namespace lumivox::launcher_test
