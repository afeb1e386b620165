#pragma once

#include <windows.h>

#include "platform/windows/window_placement.hpp"

// The DPI and the work area that the launcher's window is sized for. The per-monitor calls exist
// from Windows 8.1 (GetDpiForMonitor) and 10 (GetDpiForWindow) on, so they are looked up at run
// time; older systems, and calls that fail, fall back to the system DPI and then to 96.
namespace lumivox {

struct PrimaryMonitor {
    ScreenRect screen;
    ScreenRect workArea;
    int dpi = kDefaultDpi;
};

PrimaryMonitor primaryMonitor();

// The DPI of the monitor the window is on, as the window itself sees it.
int windowDpi(HWND window);

}  // namespace lumivox
