#include "platform/windows/win32_window.hpp"

#include <utility>

#include "platform/windows/win32_dpi.hpp"
#include "platform/windows/window_placement.hpp"
#include "platform/windows/winsys/utf16.hpp"
#include "platform/windows/winsys/windows_error.hpp"

namespace lumivox {
namespace {

constexpr const wchar_t* kWindowClass = L"LumivoxLauncherWindow";
// Tells the window thread that posted tasks wait in the queue.
constexpr UINT kRunPostedMessage = WM_APP + 1;
constexpr WORD kIconGroup = 1;

Status registerWindowClass(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    // Shared: the system keeps the icon, nobody destroys it. Null when the program carries
    // none (test programs), and the system draws its default.
    windowClass.hIcon = static_cast<HICON>(LoadImageW(
        instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kWindowClass;
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected(
            winsys::windowsError("cannot register the window class", GetLastError()));
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<Win32Window>> Win32Window::create(const WindowOptions& options) {
    Result<std::wstring> title = winsys::toUtf16(options.title);
    if (!title) {
        return std::unexpected(title.error());
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (Status registered = registerWindowClass(instance, &Win32Window::windowProcedure);
        !registered) {
        return std::unexpected(registered.error());
    }

    auto self = std::make_unique<Win32Window>(Passkey{});
    const PrimaryMonitor monitor = primaryMonitor();
    PlacementRequest request{
        .size = PixelSize{options.width, options.height},
        .minimum = PixelSize{options.minimumWidth, options.minimumHeight},
        .dpi = monitor.dpi,
        .screen = monitor.screen,
        .workArea = monitor.workArea,
    };
    const ScreenRect placed = placeWindow(request);
    // WM_NCCREATE hands `self` to the window procedure and records the handle.
    HWND window = CreateWindowExW(0, kWindowClass, title->c_str(), WS_OVERLAPPEDWINDOW, placed.left,
                                  placed.top, placed.width(), placed.height(), nullptr, nullptr,
                                  instance, self.get());
    if (window == nullptr) {
        return std::unexpected(
            winsys::windowsError("cannot create the launcher window", GetLastError()));
    }
    // A process that is not aware of each monitor's DPI sees another DPI in its window than the
    // monitor reports: the window's own decides.
    if (request.dpi = windowDpi(window); request.dpi != monitor.dpi) {
        const ScreenRect replaced = placeWindow(request);
        SetWindowPos(window, nullptr, replaced.left, replaced.top, replaced.width(),
                     replaced.height(), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The starter's wish (a shortcut set to open minimised, say) decides the first showing.
    ShowWindow(window, SW_SHOWDEFAULT);
    UpdateWindow(window);
    return self;
}

Win32Window::~Win32Window() {
    destroy();
}

HWND Win32Window::handle() const {
    std::lock_guard lock(mutex_);
    return window_;
}

void Win32Window::setMinimumSize(int width, int height) {
    minimumSize_ = POINT{width, height};
}

void Win32Window::onResized(std::function<void(const RECT&)> resized) {
    resized_ = std::move(resized);
}

void Win32Window::onActivated(std::function<void()> activated) {
    activated_ = std::move(activated);
}

void Win32Window::onMoved(std::function<void()> moved) {
    moved_ = std::move(moved);
}

void Win32Window::run() {
    MSG message;
    // GetMessageW answers 0 for the quit message and -1 when it cannot wait at all.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Win32Window::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr || !task) {
        return;
    }
    posted_.push_back(std::move(task));
    PostMessageW(window_, kRunPostedMessage, 0, 0);
}

void Win32Window::endLoop() {
    post([] { PostQuitMessage(0); });
}

void Win32Window::destroy() {
    if (HWND window = detach(); window != nullptr) {
        DestroyWindow(window);
    }
}

void Win32Window::leaveOnScreen() {
    if (HWND window = detach(); window != nullptr) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
}

HWND Win32Window::detach() {
    std::lock_guard lock(mutex_);
    posted_.clear();
    return std::exchange(window_, nullptr);
}

void Win32Window::runPosted() {
    // A task that runs a modal loop of its own (a message box) lets further run-posted messages
    // through; the outer loop below serves them once that task has finished, keeping the order.
    if (runningPosted_) {
        return;
    }
    runningPosted_ = true;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) {
                break;
            }
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        task();
    }
    runningPosted_ = false;
}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Win32Window*>(
            reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        std::lock_guard lock(self->mutex_);
        self->window_ = window;
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        return self->handle(window, message, wParam, lParam);
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT Win32Window::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kRunPostedMessage:
            runPosted();
            return 0;
        case WM_GETMINMAXINFO:
            if (minimumSize_.x > 0 || minimumSize_.y > 0) {
                const PixelSize minimum =
                    scaledForDpi(PixelSize{minimumSize_.x, minimumSize_.y}, windowDpi(window));
                reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize =
                    POINT{minimum.width, minimum.height};
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale, or the scale changed: Windows suggests the
            // rectangle that keeps the window's look.
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            if (resized_) {
                RECT client{};
                GetClientRect(window, &client);
                resized_(client);
            }
            break;
        case WM_MOVE:
            if (moved_) {
                moved_();
            }
            break;
        case WM_ACTIVATE: {
            LRESULT result = DefWindowProcW(window, message, wParam, lParam);
            if (LOWORD(wParam) != WA_INACTIVE && activated_) {
                activated_();
            }
            return result;
        }
        case WM_DESTROY:
            // The user closed the window, or destroy(): either way the loop ends.
            {
                std::lock_guard lock(mutex_);
                posted_.clear();
                window_ = nullptr;
            }
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace lumivox
