/*
 * Shows a small titled window over an X connection of its own, and syncs after creating and after
 * destroying it, so that other connections see the result at once.
 */
#include "launcher/x_test_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <stdexcept>

namespace lumivox::launcher_test {

XTestWindow::XTestWindow(const std::string& title) : display_(XOpenDisplay(nullptr)) {
    auto* display = static_cast<::Display*>(display_);
    if (display == nullptr) {
        throw std::runtime_error("no X display");
    }
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0);
    XStoreName(display, window_, title.c_str());
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    // Format 32 makes Xlib read C longs, 64 bits wide on 64-bit Linux, so the pid is widened
    // first.
    XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(display, window_);
    XSync(display, False);
}

XTestWindow::~XTestWindow() {
    destroy();
    XCloseDisplay(static_cast<::Display*>(display_));
}

void XTestWindow::destroy() {
    // Zero marks the window as gone: the destructor's call after an explicit destroy() sends no
    // second request, which would raise BadWindow.
    if (window_ != 0) {
        XDestroyWindow(static_cast<::Display*>(display_), window_);
        XSync(static_cast<::Display*>(display_), False);
        window_ = 0;
    }
}

}  // namespace lumivox::launcher_test
