// The launcher's platform on Linux: a lock file and a Unix socket for the single instance, GTK
// for the warning box and the window's attention, libcurl for the network, the WebKitGTK window.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/curl_transport.hpp"
#include "platform/linux/linux_single_instance.hpp"
#include "platform/linux/page_font_config.hpp"
#include "platform/linux/stack_trace.hpp"
#include "platform/linux/wine/wine_bridge.hpp"
#include "platform/linux/wine/wine_bridge_location.hpp"
#include "platform/linux/wine/wine_bridge_system.hpp"
#include "platform/linux/wine/wine_prefix_files.hpp"
#include "shell/shell_platform.hpp"

namespace lumivox {
namespace {

constexpr const char* kTitle = "Lumivox Launcher";
// Wine is started this long after the launcher, once its window has painted the page, so that
// the user's first launch or install does not wait for it.
constexpr auto kWineStartDelay = std::chrono::seconds(3);

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The window the single-instance listener presents; cleared when the window goes.
struct PresentTarget {
    std::mutex mutex;
    WebViewWindow* window = nullptr;

    void present() {
        std::lock_guard lock(mutex);
        if (window == nullptr) {
            return;  // no window yet: the request is dropped, as the second start expects
        }
        WebViewWindow* target = window;
        target->post([target] {
            if (auto* handle = static_cast<GtkWindow*>(target->nativeHandle())) {
                gtk_window_present(handle);
            }
        });
    }
};

// The engine's window, registered with the listener for as long as it exists.
class PresentableWindow final : public WebViewWindow {
  public:
    PresentableWindow(std::unique_ptr<WebViewWindow> inner, std::shared_ptr<PresentTarget> target)
        : inner_(std::move(inner)), target_(std::move(target)) {
        std::lock_guard lock(target_->mutex);
        target_->window = inner_.get();
    }
    ~PresentableWindow() override { forget(); }
    PresentableWindow(const PresentableWindow&) = delete;
    PresentableWindow& operator=(const PresentableWindow&) = delete;

    void setMinimumSize(int width, int height) override { inner_->setMinimumSize(width, height); }
    Status bind(const std::string& name,
                std::function<Settlement(const json::Value& arguments)> call) override {
        return inner_->bind(name, std::move(call));
    }
    void loadHtml(const std::string& html) override { inner_->loadHtml(html); }
    void run() override { inner_->run(); }
    void post(std::function<void()> task) override { inner_->post(std::move(task)); }
    void endLoop() override { inner_->endLoop(); }
    void* nativeHandle() override { return inner_->nativeHandle(); }
    void destroy() override {
        forget();
        inner_->destroy();
    }

  private:
    void forget() {
        std::lock_guard lock(target_->mutex);
        if (target_->window == inner_.get()) {
            target_->window = nullptr;
        }
    }

    std::unique_ptr<WebViewWindow> inner_;
    std::shared_ptr<PresentTarget> target_;
};

void clearUrgencyOnActive(GObject* window, GParamSpec*, gpointer) {
    if (gtk_window_is_active(GTK_WINDOW(window))) {
        gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
    }
}

class LinuxShellPlatform final : public ShellPlatform {
  public:
    // Runs first in the process, before any other thread exists to read the environment.
    LinuxShellPlatform() {
        // The page is painted in software (no GPU compositing), yet WebKit's DMA-BUF renderer
        // still brings up GL (Mesa and its LLVM) in both of its processes to offer buffers:
        // a fifth of the time to the first painted page.
        setForWebEngine("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
        // WebKit's own allocator runs a scavenger in both of its processes that wakes several
        // times a second to hand memory back: more than half of what an idle window costs.
        // The system allocator serves the launcher's one small page as well. Read by WebKit at
        // its first allocation, and inherited by its web process.
        setForWebEngine("Malloc", "1");
        usePageFontConfig();
        // The prefix's own files answer the first questions only when no Wine session of the
        // prefix runs: a running session may hold registry changes not yet written back, and
        // programs of the prefix may be running.
        filesFirst_ = !prefixFiles_.sessionRunning();
    }

    SingleInstance claimSingleInstance() override {
        std::string folder = variable("XDG_RUNTIME_DIR");
        if (folder.empty()) {
            folder = variable("HOME");
        }
        if (folder.empty()) {
            return {};
        }
        return claimLinuxSingleInstance(folder, [target = target_] { target->present(); });
    }

    void focusExisting() override {
        std::string folder = variable("XDG_RUNTIME_DIR");
        if (folder.empty()) {
            folder = variable("HOME");
        }
        if (!folder.empty()) {
            askToPresent(folder);
        }
    }

    void message(std::string_view text) override {
        std::string owned(text);
        if (!gtk_init_check(nullptr, nullptr)) {
            std::cerr << kTitle << ": " << owned << "\n";
            return;
        }
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                                   GTK_BUTTONS_OK, "%s", owned.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }

    std::string environmentValue(std::string_view name) override {
        return variable(std::string(name).c_str());
    }

    std::string userCacheFolder() override {
        std::string cache = variable("XDG_CACHE_HOME");
        if (!cache.empty()) {
            return cache;
        }
        std::string home = variable("HOME");
        return home.empty() ? std::string() : home + "/.cache";
    }

    std::string joinPath(std::string_view base,
                         std::initializer_list<std::string_view> parts) override {
        std::string path(base);
        for (std::string_view part : parts) {
            if (!path.empty() && path.back() != '/') {
                path += '/';
            }
            path += part;
        }
        return path;
    }

    // The app operations and the companion's bridge file go to the Windows adapter under Wine,
    // through one bridge process.
    std::shared_ptr<System> newSystem() override {
        startBridgeSoon();
        return std::make_shared<WineBridgeSystem>(wineBridge(), sessionRest());
    }
    std::shared_ptr<const CorvantisBridgeFile> bridgeFile() override {
        return std::make_shared<WineBridgeFile>(wineBridge(), sessionRest());
    }

    std::shared_ptr<HttpTransport> catalogTransport() override {
        return std::make_shared<CurlTransport>();
    }
    std::shared_ptr<HttpTransport> newLocalServiceTransport() override {
        CurlTransportOptions options;
        options.proxy = CurlTransportOptions::Proxy::none;
        return std::make_shared<CurlTransport>(std::move(options));
    }

    std::unique_ptr<WebViewWindow> createWindow(const WindowOptions& options) override {
        std::unique_ptr<WebViewWindow> window = createWebViewWindow(options);
        if (!window) {
            return nullptr;
        }
        return std::make_unique<PresentableWindow>(std::move(window), target_);
    }

    void flash(void* nativeHandle) override {
        auto* window = static_cast<GtkWindow*>(nativeHandle);
        if (window == nullptr || gtk_window_is_active(window)) {
            return;
        }
        if (g_object_get_data(G_OBJECT(window), "lumivox-urgency-watch") == nullptr) {
            g_signal_connect(window, "notify::is-active", G_CALLBACK(&clearUrgencyOnActive),
                             nullptr);
            g_object_set_data(G_OBJECT(window), "lumivox-urgency-watch", window);
        }
        gtk_window_set_urgency_hint(window, TRUE);
    }

    std::string stackTrace() override { return currentStackTrace(); }

  private:
    // Sets a variable that the web engine reads, unless the user has set it: the user's own
    // setting wins. The programs the launcher starts do not inherit it.
    void setForWebEngine(const char* name, const std::string& value) {
        if (std::getenv(name) != nullptr) {
            return;
        }
        ::setenv(name, value.c_str(), 1);
        engineVariables_.emplace_back(name);
    }

    // The web engine reads fontconfig's configuration through pageFontConfig(), which finds the
    // page's first family where the system has its design under another name. Only where
    // fontconfig would read its default configuration: a user who points it elsewhere keeps
    // that. Without a folder to write the file to, the default stands as well.
    void usePageFontConfig() {
        for (const char* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT"}) {
            if (std::getenv(name) != nullptr) {
                return;
            }
        }
        const std::filesystem::path systemConfig = systemFontConfig();
        std::error_code missing;
        if (!std::filesystem::is_regular_file(systemConfig, missing)) {
            return;
        }
        std::string folder = variable("XDG_RUNTIME_DIR");
        if (folder.empty()) {
            folder = userCacheFolder();
            if (folder.empty()) {
                return;
            }
            folder = joinPath(folder, {"Quorvale", "Launcher"});
        }
        if (Result<std::filesystem::path> file = writeConfigFile(
                folder, "QuorvaleLauncher-page-fonts.conf", pageFontConfig(systemConfig))) {
            setForWebEngine("FONTCONFIG_FILE", file->string());
        }
    }

    // Wine takes seconds to come up. The page's first calls are answered from the prefix's
    // files meanwhile (WineBridgeSystem), and Wine starting together with the window would
    // take the processor from it, so it starts a moment later, on a thread of its own. With
    // a session already running it is quick to reach and starts at once. Without a display
    // there will be no window, and the launcher ends before anything needs Wine.
    void startBridgeSoon() {
        if (variable("DISPLAY").empty() && variable("WAYLAND_DISPLAY").empty()) {
            return;
        }
        sessionRest()->startBridgeAfter(filesFirst_ ? std::chrono::nanoseconds(kWineStartDelay)
                                                    : std::chrono::nanoseconds::zero());
    }

    std::shared_ptr<WineBridge> wineBridge() {
        std::call_once(bridgeMade_, [this] {
            bridge_ = std::make_shared<WineBridge>(WineBridgeOptions{
                .command = wineBridgeCommand(locateWinsysBridge()), .withheld = engineVariables_});
        });
        return bridge_;
    }

    // One for the app operations and the bridge file: they share the bridge.
    std::shared_ptr<WineSessionRest> sessionRest() {
        std::call_once(restMade_, [this] {
            rest_ = std::make_shared<WineSessionRest>(wineBridge(), prefixFiles_, filesFirst_);
        });
        return rest_;
    }

    std::shared_ptr<PresentTarget> target_ = std::make_shared<PresentTarget>();
    WinePrefixFiles prefixFiles_{WinePrefixFiles::defaultPrefix()};
    bool filesFirst_ = false;
    std::vector<std::string> engineVariables_;
    std::once_flag bridgeMade_;
    std::shared_ptr<WineBridge> bridge_;
    std::once_flag restMade_;
    std::shared_ptr<WineSessionRest> rest_;
};

}  // namespace

std::unique_ptr<ShellPlatform> newShellPlatform() {
    return std::make_unique<LinuxShellPlatform>();
}

}  // namespace lumivox
