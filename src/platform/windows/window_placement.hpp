#pragma once

// Where the launcher's window opens and how large, decided without any window system so that
// both builds test it. Sizes are given at 96 DPI (100 %) and scaled for the monitor's DPI.
namespace lumivox {

struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const ScreenRect&) const = default;
};

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

inline constexpr int kDefaultDpi = 96;

// `size` (pixels at 96 DPI) at `dpi`, rounded to the nearest pixel with halves away from zero,
// as MulDiv rounds; a result beyond what an int holds is the nearest int. A DPI of zero or less
// counts as 96.
PixelSize scaledForDpi(PixelSize size, int dpi);

struct PlacementRequest {
    PixelSize size;     // the outer size wanted, at 96 DPI
    PixelSize minimum;  // the smallest outer size, at 96 DPI
    int dpi = kDefaultDpi;
    ScreenRect screen;    // the whole primary monitor
    ScreenRect workArea;  // the part of it not covered by the taskbar and other bars
};

// The window's outer rectangle. Where the scaled size fits into the work area, the window keeps
// that size, centred on the screen, or centred in the work area when centring on the screen
// would put it under a bar. Otherwise each side too long for the work area shrinks to fit it
// (never below the scaled minimum), and the window is centred in the work area. Whatever the
// sizes, the caption never lies above the work area's top or left of its left edge, so the user
// can always reach it to move the window. Any rectangles are taken, however far out; only a
// side that would end beyond what an int holds is cut there.
ScreenRect placeWindow(const PlacementRequest& request);

}  // namespace lumivox
