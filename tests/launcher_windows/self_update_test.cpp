// The launcher's ways out that need no browser, with the real window under Wine: a self-update's
// job (the real Manager, the Windows adapter and WinHTTP against a catalog server on loopback)
// starts the new installer with the launcher's switches and its `Exit` ends the window's message
// loop through the window thread; and the user closing the window ends the loop while a download
// still runs. Wine has no WebView2 runtime, so the window here is the launcher's own window
// without its browser.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.hpp"
#include "core/utf8_path.hpp"
#include "manager/manager.hpp"
#include "platform/windows/win32_window.hpp"
#include "platform/windows/winsys/winsys_windows.hpp"
#include "scripted_http_server.hpp"
#include "shell/window_exit.hpp"
#include "transport_under_test.hpp"
#include "winsys_test_support.hpp"

namespace lumivox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using transport_test::ProxyChoice;
using transport_test::Reply;
using transport_test::ScriptedHttpServer;
using transport_test::ScriptedRequest;
using winsys_test::eventually;
using winsys_test::ScratchFolder;

// The launcher's window as the shell sees it, without the browser.
class WindowWithoutBrowser final : public WebViewWindow {
  public:
    explicit WindowWithoutBrowser(std::unique_ptr<Win32Window> window)
        : window_(std::move(window)) {}

    void setMinimumSize(int width, int height) override { window_->setMinimumSize(width, height); }
    Status bind(const std::string&, std::function<Settlement(const json::Value&)>) override {
        return {};
    }
    void loadHtml(const std::string&) override {}
    void run() override { window_->run(); }
    void post(std::function<void()> task) override { window_->post(std::move(task)); }
    void endLoop() override { window_->endLoop(); }
    void* nativeHandle() override { return window_->handle(); }
    void destroy() override { window_->destroy(); }

  private:
    std::unique_ptr<Win32Window> window_;
};

// A catalog that offers a newer launcher, whose installer is the echo fixture: it writes down the
// arguments it was started with beside itself. The stalled installer sends a first piece, then
// nothing until the test ends.
class LauncherReleaseServer {
  public:
    explicit LauncherReleaseServer(bool stalled) {
        const std::string installer =
            winsys_test::readFile(utf8Path(LUMIVOX_ECHO_APP)).value_or("");
        server_.on("/v1/launcher", [this, digest = sha256Hex(installer)](const ScriptedRequest&,
                                                                         Reply& reply) {
            json::Value catalog = {{"apps",
                                    {{{"id", "ovidra"},
                                      {"name", "Lumivox Ovidra"},
                                      {"app_id", "{3B7E9D20-51C4-4E8A-A6F2-0D94C1E5B378}"},
                                      {"executable", "QuorvaleOvidra.exe"},
                                      {"latest", "2.0.0"}}}},
                                   {"launcher",
                                    {{"latest", "99.0.0"},
                                     {"installer_url", server_.url("/files/launcher-setup.exe")},
                                     {"installer_sha256", digest}}}};
            reply.answer(200, catalog.dump(), {{"Content-Type", "application/json"}});
        });
        server_.on("/files/launcher-setup.exe", [this, installer, stalled](const ScriptedRequest&,
                                                                           Reply& reply) {
            if (!stalled) {
                reply.answer(200, installer, {{"Content-Type", "application/octet-stream"}});
                return;
            }
            reply.send(transport_test::responseHead(
                200, {{"Content-Length", std::to_string(installer.size())}}));
            reply.send(std::string_view(installer).substr(0, installer.size() / 2));
            while (!released_) {
                std::this_thread::sleep_for(20ms);
            }
            reply.hangUp();
        });
        server_.start();
    }
    ~LauncherReleaseServer() { released_ = true; }

    std::string url() const { return server_.url("/"); }
    int installerRequests() const { return server_.hits("/files/launcher-setup.exe"); }

  private:
    std::atomic<bool> released_ = false;
    ScriptedHttpServer server_;
};

class SelfUpdate : public testing::Test {
  protected:
    std::shared_ptr<Manager> managerFor(const LauncherReleaseServer& catalog) {
        ClientEnvironment environment;
        environment.transport = transport_test::makeTransport(ProxyChoice::none);
        auto client =
            std::make_shared<const Client>(NewClient(catalog.url(), std::move(environment)));
        auto manager =
            std::make_shared<Manager>("0.1.22", client, winsys::New(), downloads().string());
        if (auto refreshed = manager->Refresh(Context::background()); !refreshed) {
            ADD_FAILURE() << refreshed.error().text();
        }
        return manager;
    }

    fs::path downloads() const { return home_.path() / u8"downloads"; }

    // Runs `body` on a thread of its own with a window, as the launcher's window thread.
    static void onWindowThread(const std::function<void(std::shared_ptr<WebViewWindow>)>& body) {
        std::thread([&body] {
            Result<std::unique_ptr<Win32Window>> created = Win32Window::create(WindowOptions{});
            ASSERT_TRUE(created) << created.error().text();
            body(std::make_shared<WindowWithoutBrowser>(std::move(*created)));
        }).join();
    }

    // Ends `window`'s loop after `limit` if nothing else has, so that a failure cannot hang.
    static std::jthread watchdog(std::shared_ptr<WebViewWindow> window, std::atomic<bool>& fired,
                                 std::chrono::seconds limit) {
        return std::jthread([window, &fired, limit](std::stop_token stop) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
            if (!stop.stop_requested()) {
                fired = true;
                window->endLoop();
            }
        });
    }

    ScratchFolder home_;
};

TEST_F(SelfUpdate, StartsTheNewInstallerAndEndsTheLoopThroughTheWindowThread) {
    LauncherReleaseServer catalog(false);
    std::shared_ptr<Manager> manager = managerFor(catalog);
    std::atomic<DWORD> exitThread = 0;
    onWindowThread([&](std::shared_ptr<WebViewWindow> window) {
        const DWORD windowThread = GetCurrentThreadId();
        std::atomic<DWORD> loopEndedOn = 0;
        manager->Exit = [&, exit = exitThroughWindowThread(window)] {
            exitThread = GetCurrentThreadId();
            exit();
        };
        ASSERT_TRUE(manager->UpdateLauncher());
        std::atomic<bool> timedOut = false;
        {
            auto guard = watchdog(window, timedOut, 60s);
            window->run();
            loopEndedOn = GetCurrentThreadId();
        }
        ASSERT_FALSE(timedOut) << "Exit never ended the loop; the job: "
                               << (manager->State().Job ? manager->State().Job->Message : "none");
        EXPECT_EQ(loopEndedOn, windowThread);
        EXPECT_NE(exitThread, 0u);
        EXPECT_NE(exitThread, windowThread) << "Exit is called from the job's task";
        // The job stays as it was while the launcher ends.
        std::optional<Job> job = manager->State().Job;
        ASSERT_TRUE(job.has_value());
        EXPECT_EQ(job->Action, JobAction::launcher);
        EXPECT_EQ(job->Phase, JobPhase::installing);

        auto* handle = static_cast<HWND>(window->nativeHandle());
        EXPECT_TRUE(IsWindow(handle)) << "the loop ends first; the exit steps destroy the window";
        window->destroy();
        EXPECT_FALSE(IsWindow(handle));
    });
    // A late Exit, with the window gone, does nothing.
    manager->Exit();

    // The installer was started with the launcher installer's switches, from the downloads
    // folder, where it stays.
    const fs::path installer = downloads() / u8"launcher-99.0.0-setup.exe";
    EXPECT_TRUE(fs::is_regular_file(installer));
    fs::path report = installer;
    report += u8".report.json";
    ASSERT_TRUE(eventually([&] { return fs::exists(report); }, 20s)) << "the installer never ran";
    std::optional<json::Value> started;
    eventually([&] {
        // Read until the fixture has finished writing it.
        if (auto text = winsys_test::readFile(report)) {
            if (auto parsed = json::parse(*text, json::Trailing::whitespaceOnly)) {
                started = *parsed;
            }
        }
        return started.has_value();
    });
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ((*started)["arguments"],
              json::Value::array({"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-"}));
}

TEST_F(SelfUpdate, ClosingTheWindowEndsTheLoopWhileTheDownloadStillRuns) {
    LauncherReleaseServer catalog(true);
    std::shared_ptr<Manager> manager = managerFor(catalog);
    onWindowThread([&](std::shared_ptr<WebViewWindow> window) {
        manager->Exit = exitThroughWindowThread(window);
        ASSERT_TRUE(manager->UpdateLauncher());
        // The installer's answer has begun and stalls half-way.
        ASSERT_TRUE(eventually([&] {
            std::optional<Job> job = manager->State().Job;
            return job && job->Phase == JobPhase::downloading && catalog.installerRequests() == 1;
        })) << "the download never started";

        // The user's close button.
        PostMessageW(static_cast<HWND>(window->nativeHandle()), WM_CLOSE, 0, 0);
        std::atomic<bool> timedOut = false;
        {
            auto guard = watchdog(window, timedOut, 20s);
            window->run();
        }
        EXPECT_FALSE(timedOut) << "closing the window did not end the loop";
        EXPECT_EQ(manager->State().Job->Phase, JobPhase::downloading)
            << "the loop waited for the job";
        window->destroy();
    });
}

}  // namespace
}  // namespace lumivox
