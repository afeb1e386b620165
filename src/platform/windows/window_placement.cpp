#include "platform/windows/window_placement.hpp"

#include <algorithm>
#include <cstdint>

namespace lumivox {
namespace {

int scaled(int length, int dpi) {
    // Rounded half away from zero, as MulDiv does.
    const std::int64_t product = static_cast<std::int64_t>(length) * dpi;
    return static_cast<int>((product + kDefaultDpi / 2) / kDefaultDpi);
}

// Where a window of `length` starts so that it is centred on `from`..`to`.
int centred(int from, int to, int length) {
    return from + (to - from - length) / 2;
}

bool inside(const ScreenRect& inner, const ScreenRect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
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
    const ScreenRect& work = request.workArea;

    const int screenLeft = centred(request.screen.left, request.screen.right, wanted.width);
    const int screenTop = centred(request.screen.top, request.screen.bottom, wanted.height);
    ScreenRect placed{screenLeft, screenTop, screenLeft + wanted.width, screenTop + wanted.height};
    if (inside(placed, work)) {
        return placed;
    }

    const int width = std::max(std::min(wanted.width, work.width()), minimum.width);
    const int height = std::max(std::min(wanted.height, work.height()), minimum.height);
    placed.left = std::max(centred(work.left, work.right, width), work.left);
    placed.top = std::max(centred(work.top, work.bottom, height), work.top);
    placed.right = placed.left + width;
    placed.bottom = placed.top + height;
    return placed;
}

}  // namespace lumivox
