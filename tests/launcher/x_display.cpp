/*
 * Lets a test look at and act on another program's windows through its own Xlib connection. A
 * window is found by walking the tree from the root until both title and process id match, and the
 * id that comes back is what the other calls take. Since that window can vanish at any moment,
 * requests about it run inside a scoped error trap, and the waiting calls simply poll until a
 * deadline.
 */
#include "launcher/x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>

namespace lumivox::launcher_test {
namespace {

::Display* native(void* display) {
    return static_cast<::Display*>(display);
}

// Any window of another program may go away between two requests about it (the launcher's own
// window does, as it ends), and Xlib's default error handler ends the whole process on the
// BadWindow that follows. A trap turns the errors of the requests made in its lifetime into a
// flag, so a vanished window reads as one that is not there. Xlib keeps one handler per
// process; the trap restores the one it found.
class ErrorTrap {
  public:
    explicit ErrorTrap(::Display* display) : display_(display) {
        // Errors reach Xlib asynchronously, so this first drains those of earlier requests into
        // the handler they belong to; without it they would be charged to this trap.
        XSync(display_, False);
        outer_ = active_;
        active_ = this;
        previous_ = XSetErrorHandler(&ErrorTrap::record);
    }
    ~ErrorTrap() {
        // Requests without a reply, such as the unmap below, may still have an error on its way.
        // It has to arrive while the trap's handler is installed, or the restored one would get
        // it.
        XSync(display_, False);
        XSetErrorHandler(previous_);
        active_ = outer_;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Whether any request made since the trap was set failed; waits for the server's answers.
    bool failed() {
        XSync(display_, False);
        return failed_;
    }

  private:
    // Xlib passes a handler no user data, so the trap to mark is reached through active_. Xlib
    // ignores the returned value.
    static int record(::Display*, XErrorEvent*) {
        if (active_ != nullptr) {
            active_->failed_ = true;
        }
        return 0;
    }

    static thread_local ErrorTrap* active_;
    ::Display* display_;
    // Lets traps nest: the inner one collects errors while it lives, then hands active_ back to
    // this one.
    ErrorTrap* outer_ = nullptr;
    XErrorHandler previous_ = nullptr;
    bool failed_ = false;
};
thread_local ErrorTrap* ErrorTrap::active_ = nullptr;

std::string nameOf(::Display* display, Window window) {
    char* name = nullptr;
    std::string text;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        text = name;
        XFree(name);
    }
    return text;
}

// Gives -1 when the property is absent or not a single 32-bit value, so such a window matches no
// real process id.
pid_t pidOf(::Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    pid_t pid = -1;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        // Xlib hands over format 32 data as an array of longs, even where a long has 64 bits,
        // hence the read through unsigned long.
        if (count == 1 && format == 32) {
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        }
        XFree(data);
    }
    return pid;
}

}  // namespace

XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) {}

XDisplay::~XDisplay() {
    if (display_ != nullptr) {
        XCloseDisplay(native(display_));
    }
}

std::optional<XDisplay::WindowId> XDisplay::findWindow(pid_t pid, const std::string& title,
                                                       std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The body runs before the deadline is checked, so a limit of 0ms still searches the tree
    // once; a miss then costs one 50 ms pause.
    do {
        if (auto found = search(DefaultRootWindow(native(display_)), pid, title)) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::optional<XDisplay::WindowId> XDisplay::search(WindowId window, pid_t pid,
                                                   const std::string& title) {
    ::Display* display = native(display_);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    {
        // The trap ends with this block, before the recursion below, so each window has a trap of
        // its own and a vanished child ends only its own branch.
        ErrorTrap trap(display);
        const bool matches = nameOf(display, window) == title && pidOf(display, window) == pid;
        if (trap.failed()) {
            return std::nullopt;
        }
        if (matches) {
            return window;
        }
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0 || trap.failed()) {
            if (children != nullptr) {
                XFree(children);
            }
            return std::nullopt;
        }
    }
    // Depth first, stopping at the first match. The child list belongs to the caller of XQueryTree
    // and is freed only after the loop has finished with it.
    std::optional<WindowId> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        found = search(children[i], pid, title);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// The position is relative to the parent window, which need not be the root under a window manager
// that adds frames. A vanished window gives a default Geometry.
XDisplay::Geometry XDisplay::geometry(WindowId window) {
    XWindowAttributes attributes{};
    {
        ErrorTrap trap(native(display_));
        if (XGetWindowAttributes(native(display_), window, &attributes) == 0 || trap.failed()) {
            return Geometry{};
        }
    }
    return Geometry{attributes.x,
                    attributes.y,
                    attributes.width,
                    attributes.height,
                    WidthOfScreen(attributes.screen),
                    HeightOfScreen(attributes.screen)};
}

std::pair<int, int> XDisplay::minimumSize(WindowId window) {
    XSizeHints hints{};
    long supplied = 0;
    ErrorTrap trap(native(display_));
    // The minimum fields mean something only when PMinSize is set; without it the answer is {0,
    // 0}.
    if (XGetWMNormalHints(native(display_), window, &hints, &supplied) == 0 || trap.failed() ||
        (hints.flags & PMinSize) == 0) {
        return {0, 0};
    }
    return {hints.min_width, hints.min_height};
}

bool XDisplay::urgent(WindowId window) {
    ErrorTrap trap(native(display_));
    XWMHints* hints = XGetWMHints(native(display_), window);
    if (hints == nullptr) {
        return false;
    }
    bool urgent = (hints->flags & XUrgencyHint) != 0;
    XFree(hints);
    return urgent;
}

void XDisplay::movePointer(int x, int y) {
    ::Display* display = native(display_);
    // With no source window the pointer moves wherever it is now, and the root as destination
    // makes x and y root coordinates. No reply is awaited, so the flush is what sends the request.
    XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XFlush(display);
}

bool XDisplay::waitForUrgent(WindowId window, bool urgent, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (this->urgent(window) == urgent) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void XDisplay::unmap(WindowId window) {
    ErrorTrap trap(native(display_));
    XUnmapWindow(native(display_), window);
    XFlush(native(display_));
}

// Only IsViewable counts as mapped, so a mapped window inside an unmapped parent is reported as
// unmapped.
bool XDisplay::waitForMapped(WindowId window, bool mapped, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        XWindowAttributes attributes{};
        bool gone = false;
        {
            ErrorTrap trap(native(display_));
            gone =
                XGetWindowAttributes(native(display_), window, &attributes) == 0 || trap.failed();
        }
        // A window that is gone is as unmapped as it gets.
        if ((!gone && attributes.map_state == IsViewable) == mapped) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Sends the message a window manager sends for its close button, so the program can run its own
// closing steps rather than lose its connection. The call does not wait for the window to go.
void XDisplay::askToClose(WindowId window) {
    ::Display* display = native(display_);
    ErrorTrap trap(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask delivers the event to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

}  // namespace lumivox::launcher_test
