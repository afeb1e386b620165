#include "platform/windows/window_placement.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace lumivox {
namespace {

// Every sum and difference is taken in 64 bits: rectangles anywhere in the 32-bit plane, and
// sizes at any DPI, stay exact there.
using Wide = std::int64_t;

int narrowed(Wide value) {
    return static_cast<int>(
        std::clamp<Wide>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int scaled(int length, int dpi) {
    // Rounded half away from zero, as MulDiv does (negative lengths too); beyond what an int
    // holds, the nearest int.
    const Wide product = static_cast<Wide>(length) * dpi;
    const Wide half = kDefaultDpi / 2;
    return narrowed((product >= 0 ? product + half : product - half) / kDefaultDpi);
}

// Where a window of `length` starts so that it is centred on `from`..`to`.
Wide centred(Wide from, Wide to, Wide length) {
    return from + (to - from - length) / 2;
}

struct WideRect {
    Wide left, top, right, bottom;
};

WideRect widened(const ScreenRect& rect) {
    return {rect.left, rect.top, rect.right, rect.bottom};
}

bool inside(const WideRect& inner, const WideRect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

ScreenRect narrowed(const WideRect& rect) {
    return {narrowed(rect.left), narrowed(rect.top), narrowed(rect.right), narrowed(rect.bottom)};
}

}  // namespace

PixelSize scaledForDpi(PixelSize size, int dpi) {
    if (dpi <= 0) {
        dpi = kDefaultDpi;
    }
    return PixelSize{scaled(size.width, dpi), scaled(size.height, dpi)};
}

ScreenRect placeWindow(const PlacementRequest& request) {
    const PixelSize wanted = scaledForDpi(request.size, request.dpi);
    const PixelSize minimum = scaledForDpi(request.minimum, request.dpi);
    const WideRect screen = widened(request.screen);
    const WideRect work = widened(request.workArea);

    const Wide screenLeft = centred(screen.left, screen.right, wanted.width);
    const Wide screenTop = centred(screen.top, screen.bottom, wanted.height);
    WideRect placed{screenLeft, screenTop, screenLeft + wanted.width, screenTop + wanted.height};
    if (inside(placed, work)) {
        return narrowed(placed);
    }

    const Wide width =
        std::max<Wide>(std::min<Wide>(wanted.width, work.right - work.left), minimum.width);
    const Wide height =
        std::max<Wide>(std::min<Wide>(wanted.height, work.bottom - work.top), minimum.height);
    placed.left = std::max(centred(work.left, work.right, width), work.left);
    placed.top = std::max(centred(work.top, work.bottom, height), work.top);
    placed.right = placed.left + width;
    placed.bottom = placed.top + height;
    return narrowed(placed);
}

}  // namespace lumivox
