#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "page/bindings.hpp"

// The launcher's window: an ordinary top-level window whose whole client area is a web view.
// WebView2 on Windows, WebKitGTK on Linux. The shell uses nothing else of either engine.
namespace lumivox {

struct WindowOptions {
    std::string title = "Lumivox Launcher";
    // The outer size at 100 % (96 DPI), centred on the primary screen. Both engines fit it
    // into the monitor's work area, never below the minimum size, with the caption on screen;
    // Windows also scales it for the monitor's DPI.
    int width = 1296;
    int height = 912;
    // The smallest size it opens at, at 96 DPI; the user's limit is `setMinimumSize`.
    int minimumWidth = 760;
    int minimumHeight = 560;
    // Where the engine keeps its own data (UTF-8 path); the engine creates it.
    std::string userDataFolder;
};

// All calls except `post` and `endLoop` are made on the thread that created the window.
class WebViewWindow {
  public:
    virtual ~WebViewWindow() = default;

    // Records the smallest size the user can drag the window to (at 96 DPI where the platform
    // scales); the window keeps its size.
    virtual void setMinimumSize(int width, int height) = 0;

    // Makes `name` a global function in every document the window loads, before the document's
    // own script runs. A call returns a promise at once; `call` runs later on the window thread
    // with the JSON array of the arguments, one call at a time in arrival order, and its
    // settlement is queued to the window thread to settle the promise after `call` returned.
    virtual Status bind(const std::string& name,
                        std::function<Settlement(const json::Value& arguments)> call) = 0;

    // Shows `html` as the document; no file or URL is involved.
    virtual void loadHtml(const std::string& html) = 0;

    // Runs the message loop until `endLoop` was asked for or the user closed the window.
    virtual void run() = 0;

    // From any thread: runs `task` on the window thread, in the order posted, between messages.
    virtual void post(std::function<void()> task) = 0;

    // From any thread: asks the message loop to end.
    virtual void endLoop() = 0;

    // The platform's handle of the top-level window (HWND, GtkWindow*), for `flash`.
    virtual void* nativeHandle() = 0;

    // Whether the loop ended because the browser failed while running and could not be brought
    // back: the shell then tells the user as it does when the browser cannot start.
    virtual bool browserLost() const { return false; }

    // Closes the window if it still exists.
    virtual void destroy() = 0;
};

// The window with its browser, or null when the browser cannot be started for any reason.
std::unique_ptr<WebViewWindow> createWebViewWindow(const WindowOptions& options);

}  // namespace lumivox
