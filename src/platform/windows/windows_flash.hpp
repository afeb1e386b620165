#pragma once

#include <windows.h>

#include <optional>

namespace lumivox {

// What FlashWindowEx is given to draw the user's attention to `window`: its taskbar button
// flashes until the window comes to the foreground, the caption does not. Nothing when there is
// no window or when it is `foreground`, the window the user is looking at.
std::optional<FLASHWINFO> attentionFlash(HWND window, HWND foreground);

// Flashes `window` as above unless it is the foreground window now.
void flashUnlessInFront(HWND window);

}  // namespace lumivox
