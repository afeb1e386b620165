// Where the launcher's window opens, for any sizes, DPI and rectangles (the sanitisers catch an
// overflow on the way). The oracle: sizes scale as MulDiv(length, dpi, 96) rounds, worked out
// here on magnitudes, and stop at the int range; the caption is never above or left of the work
// area; and for the launcher's kind of request (a size at least its minimum, a minimum that fits
// a well-formed work area) the window lies inside the work area, at least the minimum and never
// larger than asked, keeps its size when that fits, and is centred on the screen or in the work
// area.
//
// Input: the DPI, the size and minimum (width, height), the screen and the work area (left,
// top, right, bottom), each a 32-bit integer taken from the input's bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <limits>

#include "fuzz_support.hpp"
#include "platform/windows/window_placement.hpp"

namespace {

using namespace lumivox;
using Wide = std::int64_t;

int oracleMulDiv96(int length, int dpi) {
    const Wide magnitude = length < 0 ? -static_cast<Wide>(length) : length;
    Wide quotient = magnitude * dpi / 96;
    if (magnitude * dpi % 96 >= 48) {
        ++quotient;  // a half or more goes away from zero
    }
    const Wide value = length < 0 ? -quotient : quotient;
    if (value > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    if (value < std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

Wide width(const ScreenRect& rect) {
    return Wide{rect.right} - rect.left;
}

Wide height(const ScreenRect& rect) {
    return Wide{rect.bottom} - rect.top;
}

// Whether `inner` is centred on `outer` across, to the pixel that halving may leave over.
bool centredOn(const ScreenRect& inner, const ScreenRect& outer) {
    const Wide leftGap = Wide{inner.left} - outer.left;
    const Wide rightGap = Wide{outer.right} - inner.right;
    const Wide topGap = Wide{inner.top} - outer.top;
    const Wide bottomGap = Wide{outer.bottom} - inner.bottom;
    return leftGap - rightGap >= -1 && leftGap - rightGap <= 1 && topGap - bottomGap >= -1 &&
           topGap - bottomGap <= 1;
}

ScreenRect rect(FuzzedDataProvider& input) {
    ScreenRect out;
    out.left = input.ConsumeIntegral<int>();
    out.top = input.ConsumeIntegral<int>();
    out.right = input.ConsumeIntegral<int>();
    out.bottom = input.ConsumeIntegral<int>();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    PlacementRequest request;
    request.dpi = input.ConsumeIntegral<int>();
    request.size = {input.ConsumeIntegral<int>(), input.ConsumeIntegral<int>()};
    request.minimum = {input.ConsumeIntegral<int>(), input.ConsumeIntegral<int>()};
    request.screen = rect(input);
    request.workArea = rect(input);

    const int dpi = request.dpi > 0 ? request.dpi : 96;
    const PixelSize wanted = scaledForDpi(request.size, request.dpi);
    const PixelSize minimum = scaledForDpi(request.minimum, request.dpi);
    FUZZ_CHECK(wanted.width == oracleMulDiv96(request.size.width, dpi));
    FUZZ_CHECK(wanted.height == oracleMulDiv96(request.size.height, dpi));

    const ScreenRect placed = placeWindow(request);
    const ScreenRect& work = request.workArea;
    FUZZ_CHECK(placed.left >= work.left);
    FUZZ_CHECK(placed.top >= work.top);

    const bool launcherLike = minimum.width >= 0 && minimum.height >= 0 &&
                              wanted.width >= minimum.width && wanted.height >= minimum.height;
    const bool minimumFits = minimum.width <= width(work) && minimum.height <= height(work);
    if (!launcherLike || !minimumFits) {
        return 0;
    }
    FUZZ_CHECK(placed.right <= work.right && placed.bottom <= work.bottom);
    FUZZ_CHECK(width(placed) >= minimum.width && height(placed) >= minimum.height);
    FUZZ_CHECK(width(placed) <= wanted.width && height(placed) <= wanted.height);
    if (wanted.width <= width(work) && wanted.height <= height(work)) {
        FUZZ_CHECK(width(placed) == wanted.width && height(placed) == wanted.height);
        FUZZ_CHECK(centredOn(placed, request.screen) || centredOn(placed, work));
    }
    return 0;
}
