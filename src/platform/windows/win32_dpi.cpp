/*
 * Gathers the primary monitor's rectangles and the DPI of a monitor or window, the figures a
 * window is sized from. `primaryMonitor` takes its DPI from `monitorDpi`, and `windowDpi` turns
 * there only when the window itself gives no answer. Nothing is cached, so each call looks the
 * system functions up again and sees the current settings.
 */
#include "platform/windows/win32_dpi.hpp"

namespace lumivox {
namespace {

// GetDpiForMonitor's MDT_EFFECTIVE_DPI: the DPI the user's scale setting asks for.
constexpr int kEffectiveDpi = 0;

using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);

// `Function` must match the export's real signature, as the cast checks nothing. A missing module
// and a missing export both give null, so callers test one pointer.
template <typename Function>
Function lookUp(HMODULE module, const char* name) {
    if (module == nullptr) {
        return nullptr;
    }
    // The cast through void(*)() keeps GCC's -Wcast-function-type quiet about FARPROC.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

int systemDpi() {
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) {
        return kDefaultDpi;
    }
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kDefaultDpi;
}

int monitorDpi(HMONITOR monitor) {
    // Only from System32: never a shcore.dll from the current folder or PATH.
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto getDpiForMonitor = lookUp<GetDpiForMonitorFunction>(shcore, "GetDpiForMonitor");
    UINT dpiX = 0;
    UINT dpiY = 0;
    // The order matters: the pointer is tested before it is called, and `dpiX` is read only after
    // success.
    const bool answered = getDpiForMonitor != nullptr && monitor != nullptr &&
                          SUCCEEDED(getDpiForMonitor(monitor, kEffectiveDpi, &dpiX, &dpiY)) &&
                          dpiX > 0;
    // Released only after the call, because `getDpiForMonitor` points into this DLL.
    if (shcore != nullptr) {
        FreeLibrary(shcore);
    }
    return answered ? static_cast<int>(dpiX) : systemDpi();
}

ScreenRect screenRect(const RECT& rect) {
    return ScreenRect{rect.left, rect.top, rect.right, rect.bottom};
}

}  // namespace

PrimaryMonitor primaryMonitor() {
    PrimaryMonitor primary;
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    // GetMonitorInfoW fails unless the size is set beforehand.
    info.cbSize = sizeof info;
    if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
        primary.screen = screenRect(info.rcMonitor);
        primary.workArea = screenRect(info.rcWork);
    } else {
        // The primary monitor starts at 0,0, so its size doubles as right and bottom: 1920 by 1080
        // gives {0, 0, 1920, 1080}.
        primary.screen =
            ScreenRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        RECT work{};
        primary.workArea = SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) != FALSE
                               ? screenRect(work)
                               : primary.screen;
    }
    // `monitor` may be null here; `monitorDpi` then answers with the system DPI.
    primary.dpi = monitorDpi(monitor);
    return primary;
}

int windowDpi(HWND window) {
    // GetModuleHandleW adds no reference, so there is nothing to free.
    auto getDpiForWindow =
        lookUp<GetDpiForWindowFunction>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
    if (getDpiForWindow != nullptr) {
        if (const UINT dpi = getDpiForWindow(window); dpi > 0) {
            return static_cast<int>(dpi);
        }
    }
    return monitorDpi(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY));
}

}  // namespace lumivox
