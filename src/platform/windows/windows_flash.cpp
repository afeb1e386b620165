#include "platform/windows/windows_flash.hpp"

namespace lumivox {
namespace {

// FLASHW_TRAY (0x2) with FLASHW_TIMERNOFG (0xC): the taskbar button only, until the window is
// brought forward.
constexpr DWORD kTrayUntilForeground = 14;

}  // namespace

std::optional<FLASHWINFO> attentionFlash(HWND window, HWND foreground) {
    if (window == nullptr || window == foreground) {
        return std::nullopt;
    }
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = window;
    flash.dwFlags = kTrayUntilForeground;
    flash.uCount = 0;
    flash.dwTimeout = 0;
    return flash;
}

void flashUnlessInFront(HWND window) {
    if (std::optional<FLASHWINFO> flash = attentionFlash(window, GetForegroundWindow())) {
        FlashWindowEx(&*flash);
    }
}

}  // namespace lumivox
