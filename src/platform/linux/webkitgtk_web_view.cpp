// The launcher's window on Linux: a GtkWindow holding one WebKitWebView (WebKitGTK 4.1). The
// page's calls arrive through a script message handler and are settled by evaluating a script;
// everything the window does happens on the thread that created it, inside its GTK main loop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "page/web_view.hpp"
#ifdef LUMIVOX_TEST_HOOK
#include "platform/linux/webkitgtk_test_hook.hpp"
#endif
#include "page/embedded_files.hpp"
#include "page/page_calls.hpp"
#include "platform/windows/webview2_rules.hpp"
#include "platform/windows/window_placement.hpp"

namespace lumivox {
namespace {

constexpr const char* kCallChannel = "lumivoxCall";

// An address as the document rule takes it. WebKit hands out addresses in ASCII, with anything
// else percent-encoded; one that is not is nobody's document of ours.
std::optional<std::wstring> ruleAddress(const char* uri) {
    if (uri == nullptr) {
        return std::nullopt;
    }
    std::wstring wide;
    for (const char* c = uri; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) >= 0x80) {
            return std::nullopt;
        }
        wide.push_back(static_cast<wchar_t>(*c));
    }
    return wide;
}
constexpr std::string_view kSendExpression =
    "(text) => window.webkit.messageHandlers.lumivoxCall.postMessage(text)";

ScreenRect screenRect(const GdkRectangle& area) {
    return {area.x, area.y, area.x + area.width, area.y + area.height};
}

// Where the window opens: the Windows window's rule, on the primary monitor (or the first one
// where the display names none). GTK's sizes are already in the monitor's logical pixels, so
// nothing is scaled here.
ScreenRect placement(const WindowOptions& options) {
    PlacementRequest request{
        .size = PixelSize{options.width, options.height},
        .minimum = PixelSize{options.minimumWidth, options.minimumHeight},
        .dpi = kDefaultDpi,
    };
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display == nullptr ? nullptr : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return {0, 0, options.width, options.height};
    }
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    request.screen = screenRect(area);
    // The monitor itself where the window manager names no work area.
    gdk_monitor_get_workarea(monitor, &area);
    request.workArea = screenRect(area);
    return placeWindow(request);
}

template <typename T>
struct GObjectRelease {
    void operator()(T* object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease<T>>;

struct MainLoopRelease {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// Tasks posted to the window thread. Shared with the idle sources that drain it, so a source
// that fires after the window is gone finds the queue closed and runs nothing.
struct TaskQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool drainScheduled = false;
    bool closed = false;

    static gboolean drain(gpointer data) {
        auto& queue = **static_cast<std::shared_ptr<TaskQueue>*>(data);
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(queue.mutex);
            batch.swap(queue.tasks);
            queue.drainScheduled = false;
        }
        for (auto& task : batch) {
            // A task may close the window; the rest of the batch then has nothing to act on.
            {
                std::lock_guard lock(queue.mutex);
                if (queue.closed) {
                    return G_SOURCE_REMOVE;
                }
            }
            task();
        }
        return G_SOURCE_REMOVE;
    }

    static void release(gpointer data) {
        std::unique_ptr<std::shared_ptr<TaskQueue>> owner(
            static_cast<std::shared_ptr<TaskQueue>*>(data));
    }

    static void push(const std::shared_ptr<TaskQueue>& queue, std::function<void()> task) {
        std::lock_guard lock(queue->mutex);
        if (queue->closed) {
            return;
        }
        queue->tasks.push_back(std::move(task));
        if (!queue->drainScheduled) {
            queue->drainScheduled = true;
            // Adding a source to the default context is safe from any thread and wakes it.
            g_idle_add_full(G_PRIORITY_DEFAULT, &TaskQueue::drain,
                            std::make_unique<std::shared_ptr<TaskQueue>>(queue).release(),
                            &TaskQueue::release);
        }
    }

    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        tasks.clear();
    }
};

gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// The artwork's logo at the sizes a window manager asks for; the 256-pixel logo is the page's.
GList* iconList() {
    std::span<const std::uint8_t> png = embeddedWebFile("web/logo.png");
    if (png.empty()) {
        return nullptr;
    }
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
        return nullptr;
    }
    GdkPixbuf* logo = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (logo == nullptr) {
        return nullptr;
    }
    GList* icons = nullptr;
    for (int size : {256, 128, 64, 48, 32, 24, 16}) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(logo, size, size, GDK_INTERP_BILINEAR);
        if (scaled != nullptr) {
            icons = g_list_append(icons, scaled);
        }
    }
    return icons;
}

class WebKitGtkWindow final : public WebViewWindow {
  public:
    WebKitGtkWindow() = default;
    ~WebKitGtkWindow() override {
        destroy();
        queue_->close();
        if (content_) {
            g_signal_handlers_disconnect_by_data(content_.get(), this);
        }
    }
    WebKitGtkWindow(const WebKitGtkWindow&) = delete;
    WebKitGtkWindow& operator=(const WebKitGtkWindow&) = delete;

    bool open(const WindowOptions& options) {
        loop_.reset(g_main_loop_new(nullptr, FALSE));

        GObjectPtr<WebKitWebsiteDataManager> data;
        if (!options.userDataFolder.empty()) {
            std::string cache = options.userDataFolder + "/cache";
            data.reset(webkit_website_data_manager_new(
                "base-data-directory", options.userDataFolder.c_str(), "base-cache-directory",
                cache.c_str(), nullptr));
        }
        GObjectPtr<WebKitWebContext> context(
            data ? webkit_web_context_new_with_website_data_manager(data.get())
                 : webkit_web_context_new());
        content_.reset(webkit_user_content_manager_new());
        if (!context || !content_ ||
            !webkit_user_content_manager_register_script_message_handler(content_.get(),
                                                                         kCallChannel)) {
            return false;
        }
        std::string signal = std::string("script-message-received::") + kCallChannel;
        g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(&WebKitGtkWindow::onMessage),
                         this);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
        const ScreenRect placed = placement(options);
        gtk_window_set_default_size(GTK_WINDOW(window_), placed.width(), placed.height());
        gtk_window_move(GTK_WINDOW(window_), placed.left, placed.top);
        if (GList* icons = iconList()) {
            gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
            g_list_free_full(icons, g_object_unref);
        }
        g_signal_connect(window_, "destroy", G_CALLBACK(&WebKitGtkWindow::onDestroyed), this);
        g_signal_connect(window_, "notify::is-active", G_CALLBACK(&WebKitGtkWindow::onActive),
                         this);

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                             "user-content-manager", content_.get(), nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        // The page is the launcher's own and needs no GPU compositing; setting that up delays
        // the first painted frame by most of a second where the GL driver is a software one.
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        g_signal_connect(view_, "context-menu", G_CALLBACK(&WebKitGtkWindow::refuseContextMenu),
                         nullptr);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitGtkWindow::decidePolicy), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitGtkWindow::onLoadChanged), this);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        gtk_widget_grab_focus(GTK_WIDGET(view_));

#ifdef LUMIVOX_TEST_HOOK
        startTestHook();
#endif
        return true;
    }

    void setMinimumSize(int width, int height) override {
        if (window_ == nullptr) {
            return;
        }
        GdkGeometry hints{};
        hints.min_width = width;
        hints.min_height = height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }

    Status bind(const std::string& name,
                std::function<Settlement(const json::Value& arguments)> call) override {
        if (Status bound = router_.bind(name, std::move(call)); !bound) {
            return bound;
        }
        // One script defines every bound name, so it is replaced whole with each new name.
        webkit_user_content_manager_remove_all_scripts(content_.get());
        std::string script = pageCallScript(router_.names(), kSendExpression);
        WebKitUserScript* user =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_.get(), user);
        webkit_user_script_unref(user);
        return {};
    }

    void loadHtml(const std::string& html) override {
        if (view_ != nullptr) {
            document_.expectLoad();
            webkit_web_view_load_html(view_, html.c_str(), nullptr);
        }
    }

    void run() override {
        if (window_ == nullptr || endRequested_.load()) {
            return;
        }
        g_main_loop_run(loop_.get());
    }

    void post(std::function<void()> task) override {
        TaskQueue::push(queue_, std::move(task));
    }

    void endLoop() override {
        endRequested_ = true;
        g_main_loop_quit(loop_.get());
        // Also from inside the loop, in case it had not started yet when asked.
        g_idle_add_full(G_PRIORITY_DEFAULT, &quitLoop, g_main_loop_ref(loop_.get()),
                        reinterpret_cast<GDestroyNotify>(&g_main_loop_unref));
    }

    void* nativeHandle() override {
        return window_;
    }

    void destroy() override {
        if (window_ != nullptr) {
            GdkDisplay* display = gtk_widget_get_display(window_);
            gtk_widget_destroy(window_);  // onDestroyed forgets the widgets
            // Off the screen before the exit steps go on: without the round trip the request
            // would wait in the connection's buffer until the process ends, after the
            // single-instance lock is free, and a new launcher could still meet this window.
            if (display != nullptr) {
                gdk_display_sync(display);
            }
        }
    }

  private:
    static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                          gpointer self) {
        auto* window = static_cast<WebKitGtkWindow*>(self);
        // Calls count only while the launcher's own document is shown.
        auto shown = window->view_ != nullptr ? ruleAddress(webkit_web_view_get_uri(window->view_))
                                              : std::nullopt;
        if (!shown || !window->document_.isOwn(*shown)) {
            return;
        }
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (value == nullptr || !jsc_value_is_string(value)) {
            return;
        }
        std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
        if (!text) {
            return;
        }
        // The call runs now, on this thread, before the next message is looked at; its promise
        // is settled from the queue, after the call returned.
        std::optional<std::string> settle = window->router_.handle(text.get());
        if (settle) {
            window->post([window, script = std::move(*settle)] { window->evaluate(script); });
        }
    }

    void evaluate(const std::string& script) {
        if (view_ != nullptr) {
            webkit_web_view_evaluate_javascript(view_, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    }

    static void onDestroyed(GtkWidget*, gpointer self) {
        auto* window = static_cast<WebKitGtkWindow*>(self);
        window->window_ = nullptr;
        window->view_ = nullptr;
        // Nothing posted from now on has a window to act on.
        window->queue_->close();
        g_main_loop_quit(window->loop_.get());
    }

    static void onActive(GObject*, GParamSpec*, gpointer self) {
        auto* window = static_cast<WebKitGtkWindow*>(self);
        if (window->window_ != nullptr && window->view_ != nullptr &&
            gtk_window_is_active(GTK_WINDOW(window->window_))) {
            gtk_widget_grab_focus(GTK_WIDGET(window->view_));
        }
    }

    // The bound functions install and start programs, so only the launcher's own document may
    // have them: the window loads nothing but the page the launcher gave it, in no frame (a
    // link dropped on the window, a script setting location, a frame's address, a fresh blank
    // document) and opens no other window. Moving to a fragment of the document stays possible.
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) {
        auto* window = static_cast<WebKitGtkWindow*>(self);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            return FALSE;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto target =
            ruleAddress(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        if (target && window->document_.admitNavigation(*target)) {
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
        auto* window = static_cast<WebKitGtkWindow*>(self);
        if (event != WEBKIT_LOAD_COMMITTED) {
            return;
        }
        if (auto shown = ruleAddress(webkit_web_view_get_uri(view))) {
            window->document_.committed(*shown);
        }
    }

    static gboolean refuseContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                      WebKitHitTestResult*, gpointer) {
        return TRUE;
    }

#ifdef LUMIVOX_TEST_HOOK
    void startTestHook() {
        const char* control = std::getenv("LUMIVOX_TEST_CONTROL");
        if (control == nullptr || *control == '\0') {
            return;
        }
        std::weak_ptr<TaskQueue> queue = queue_;
        startWebViewTestHook(
            control,
            [queue](std::function<void()> task) {
                if (auto alive = queue.lock()) {
                    TaskQueue::push(alive, std::move(task));
                }
            },
            [this] { return view_; });
    }
#endif

    std::unique_ptr<GMainLoop, MainLoopRelease> loop_;
    GObjectPtr<WebKitUserContentManager> content_;
    GtkWidget* window_ = nullptr;    // owned by GTK as a toplevel until destroyed
    WebKitWebView* view_ = nullptr;  // owned by window_
    PageCallRouter router_;
    // Touched on the window thread only.
    webview2::OwnDocument document_;
    std::atomic<bool> endRequested_ = false;
    std::shared_ptr<TaskQueue> queue_ = std::make_shared<TaskQueue>();
};

}  // namespace

std::unique_ptr<WebViewWindow> createWebViewWindow(const WindowOptions& options) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return nullptr;
    }
    auto window = std::make_unique<WebKitGtkWindow>();
    if (!window->open(options)) {
        return nullptr;
    }
    return window;
}

}  // namespace lumivox
