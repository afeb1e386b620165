#pragma once

#include <string>

// Kept apart from the tests: Xlib's macros (None, Status, Bool) clash with GoogleTest's names.
namespace lumivox::launcher_test {

// A top-level window of this process on the X display, on a connection of its own, as another
// program's window is: titled, with this process's _NET_WM_PID, mapped until destroyed.
class XTestWindow {
  public:
    explicit XTestWindow(const std::string& title);
    ~XTestWindow();
    XTestWindow(const XTestWindow&) = delete;
    XTestWindow& operator=(const XTestWindow&) = delete;

    unsigned long id() const { return window_; }
    // Destroys the window and waits until the server has done so.
    void destroy();

  private:
    void* display_;
    unsigned long window_ = 0;
};

}  // namespace lumivox::launcher_test
