#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/error.hpp"
#include "page/web_view.hpp"

namespace lumivox {

// The launcher's top-level window without its browser: the frame, the size and place it opens
// at, its icon, the minimum the user can shrink it to, the message loop and the queue of work
// posted to the window thread. The browser engine lives in its client area.
//
// Everything except `post` and `endLoop` is called on the thread that created the window.
class Win32Window {
  public:
    // Registers the window class (once per process; later calls find it registered), then
    // creates and shows the window: WS_OVERLAPPEDWINDOW, no owner, the program's icon group 1,
    // the outer size of `options` scaled for the primary monitor's DPI and placed by
    // `placeWindow` on that monitor (centred, inside its work area).
    static Result<std::unique_ptr<Win32Window>> create(const WindowOptions& options);

    // Destroys the window if it still exists.
    ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Null once the window is gone.
    HWND handle() const;

    // Answered in WM_GETMINMAXINFO as the minimum tracking size, given at 96 DPI and scaled for
    // the window's monitor; the current size stays.
    void setMinimumSize(int width, int height);

    // Called on the window thread: `resized` with the new client area whenever it changes,
    // `activated` whenever the window becomes active (to move the keyboard focus inward).
    void onResized(std::function<void(const RECT& client)> resized);
    void onActivated(std::function<void()> activated);
    // Called on the window thread whenever the window has moved on the screen.
    void onMoved(std::function<void()> moved);

    // Dispatches messages until the thread's quit message arrives (endLoop, or the window
    // destroyed). The quit message is taken from the queue.
    void run();

    // From any thread; returns at once. Tasks run on the window thread in the order posted, one
    // finishing before the next starts. Dropped once the window is gone.
    void post(std::function<void()> task);

    // From any thread: PostQuitMessage(0) on the window thread.
    void endLoop();

    // Destroys the window now; later calls do nothing.
    void destroy();

    // Lets go of the window without destroying it: it stays on screen, empty, until the process
    // ends, handled by the default window procedure (closing it still posts the quit message).
    // This object then owns nothing.
    void leaveOnScreen();

  private:
    struct Passkey {};

  public:
    // Through `create` only.
    explicit Win32Window(Passkey) {}

  private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void runPosted();
    HWND detach();

    mutable std::mutex mutex_;  // guards window_ and posted_ against `post` from other threads
    HWND window_ = nullptr;
    std::deque<std::function<void()>> posted_;

    // Window thread only.
    bool runningPosted_ = false;
    POINT minimumSize_{0, 0};
    std::function<void(const RECT&)> resized_;
    std::function<void()> activated_;
    std::function<void()> moved_;
};

}  // namespace lumivox
