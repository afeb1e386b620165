// The Windows build without the WebView2 SDK: there is no browser engine to start. The window
// still comes up as it would with one, and stays on screen, empty, while the start-up tells the
// user that the runtime is missing; it goes with the process.

#include <memory>

#include "page/web_view.hpp"
#include "platform/windows/win32_window.hpp"

namespace lumivox {

std::unique_ptr<WebViewWindow> createWebViewWindow(const WindowOptions& options) {
    if (auto window = Win32Window::create(options); window && *window) {
        (*window)->leaveOnScreen();
    }
    return nullptr;
}

}  // namespace lumivox
