#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

// Kept apart from the tests: Xlib's macros (None, Status, Bool) clash with GoogleTest's names.
namespace lumivox::launcher_test {

// The X display the launcher's window is on, seen from outside as a window manager sees it.
class XDisplay {
  public:
    using WindowId = unsigned long;
    struct Geometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        int screenWidth = 0;
        int screenHeight = 0;
    };

    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool open() const { return display_ != nullptr; }

    // The top-level window of process `pid` titled `title`, waiting up to `limit` for it.
    std::optional<WindowId> findWindow(pid_t pid, const std::string& title,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20));
    Geometry geometry(WindowId window);
    // The minimum size the window asks a window manager to keep; (0, 0) when it asks none.
    std::pair<int, int> minimumSize(WindowId window);
    // Whether the window asks for the user's attention (the urgency hint).
    bool urgent(WindowId window);
    bool waitForUrgent(WindowId window, bool urgent,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));
    void unmap(WindowId window);
    // Moves the pointer to (x, y) on the screen. Without a window manager the keyboard focus
    // follows the pointer, so this is how a test makes the window active or not.
    void movePointer(int x, int y);
    bool waitForMapped(WindowId window, bool mapped,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));
    // What a window manager's close button sends.
    void askToClose(WindowId window);

  private:
    std::optional<WindowId> search(WindowId window, pid_t pid, const std::string& title);

    void* display_;
};

}  // namespace lumivox::launcher_test
