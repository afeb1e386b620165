// Where the launcher's window opens on screens of every size and scale. Built and run on both
// builds; the Windows build runs it under Wine, and tests/launcher_windows checks the real window
// against the same rule.

#include "platform/windows/window_placement.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

namespace lumivox {

void PrintTo(const ScreenRect& rect, std::ostream* out) {
    *out << "{" << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom
         << "}";
}

void PrintTo(const PixelSize& size, std::ostream* out) {
    *out << size.width << " x " << size.height;
}

namespace {

constexpr PixelSize kLauncherSize{1296, 912};
constexpr PixelSize kLauncherMinimum{760, 560};

TEST(ScaledForDpi, ScalesFrom96DpiRoundingToTheNearestPixel) {
    EXPECT_EQ(scaledForDpi(kLauncherSize, 96), kLauncherSize);
    EXPECT_EQ(scaledForDpi(kLauncherSize, 120), (PixelSize{1620, 1140}));
    EXPECT_EQ(scaledForDpi(kLauncherSize, 144), (PixelSize{1944, 1368}));
    EXPECT_EQ(scaledForDpi(kLauncherMinimum, 192), (PixelSize{1520, 1120}));
    // Halves round up: 761 × 1.5 = 1141.5 and 1 × 1.5 = 1.5; 1 × 1.25 = 1.25 rounds down.
    EXPECT_EQ(scaledForDpi(PixelSize{761, 1}, 144), (PixelSize{1142, 2}));
    EXPECT_EQ(scaledForDpi(PixelSize{761, 1}, 120), (PixelSize{951, 1}));
    // No DPI known: as at 100 %.
    EXPECT_EQ(scaledForDpi(kLauncherSize, 0), kLauncherSize);
    EXPECT_EQ(scaledForDpi(kLauncherSize, -144), kLauncherSize);
}

constexpr int kMax = std::numeric_limits<int>::max();
constexpr int kMin = std::numeric_limits<int>::min();

TEST(ScaledForDpi, RoundsHalvesAwayFromZeroAsMulDivAndStopsAtTheIntRange) {
    struct Case {
        PixelSize size;
        int dpi;
        PixelSize expected;
    };
    const Case cases[] = {
        // -761 × 1.5 = -1141.5 and -1 × 1.5 = -1.5 go away from zero, as positive halves do.
        {{-761, -1}, 144, {-1142, -2}},    {{-761, -1}, 120, {-951, -1}},
        {{kMax, kMin}, 96, {kMax, kMin}},  {{kMax / 2, kMin / 2}, 192, {kMax - 1, kMin}},
        {{kMax, kMin}, 192, {kMax, kMin}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scaledForDpi(c.size, c.dpi), c.expected)
            << c.size.width << " x " << c.size.height << " at " << c.dpi;
    }
}

TEST(WindowPlacementAtTheEdges, RectanglesAnywhereInThePlaneFollowTheSameRule) {
    struct Case {
        const char* what;
        ScreenRect screen;
        ScreenRect workArea;
        ScreenRect expected;
    };
    const Case cases[] = {
        {"a screen as large as the plane",
         {kMin, kMin, kMax, kMax},
         {kMin, kMin, kMax, kMax},
         {-649, -457, 647, 455}},
        {"full HD in the far corner",
         {kMax - 1920, kMax - 1080, kMax, kMax},
         {kMax - 1920, kMax - 1080, kMax, kMax - 40},
         {kMax - 1608, kMax - 996, kMax - 312, kMax - 84}},
        // Below the minimum, the window would hang off beyond the plane: it ends at its edge.
        {"VGA in the far corner",
         {kMax - 640, kMax - 480, kMax, kMax},
         {kMax - 640, kMax - 480, kMax, kMax - 40},
         {kMax - 640, kMax - 480, kMax, kMax}},
        {"an empty work area at the near corner",
         {kMin, kMin, kMin, kMin},
         {kMin, kMin, kMin, kMin},
         {kMin, kMin, kMin + 760, kMin + 560}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(placeWindow(PlacementRequest{
                      .size = kLauncherSize,
                      .minimum = kLauncherMinimum,
                      .dpi = 96,
                      .screen = c.screen,
                      .workArea = c.workArea,
                  }),
                  c.expected)
            << c.what;
    }
}

struct PlacementCase {
    std::string what;
    int dpi;
    ScreenRect screen;
    ScreenRect workArea;
    ScreenRect expected;
};

class WindowPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(WindowPlacement, LiesInsideTheWorkAreaWithItsCaptionReachable) {
    const PlacementCase& given = GetParam();
    const ScreenRect placed = placeWindow(PlacementRequest{
        .size = kLauncherSize,
        .minimum = kLauncherMinimum,
        .dpi = given.dpi,
        .screen = given.screen,
        .workArea = given.workArea,
    });
    EXPECT_EQ(placed, given.expected);

    // What the user must always have, whatever the table says: the caption's top-left corner
    // inside the work area, and never less than the minimum.
    const PixelSize minimum = scaledForDpi(kLauncherMinimum, given.dpi);
    EXPECT_GE(placed.top, given.workArea.top);
    EXPECT_GE(placed.left, given.workArea.left);
    EXPECT_LT(placed.top, given.workArea.bottom);
    EXPECT_GE(placed.width(), minimum.width);
    EXPECT_GE(placed.height(), minimum.height);
    const bool minimumFits =
        minimum.width <= given.workArea.width() && minimum.height <= given.workArea.height();
    if (minimumFits) {
        EXPECT_LE(placed.right, given.workArea.right);
        EXPECT_LE(placed.bottom, given.workArea.bottom);
    }
}

// Screens with the taskbar where Windows puts it by default (at the bottom, 40 pixels at 100 %),
// unless the case says otherwise.
INSTANTIATE_TEST_SUITE_P(
    Screens, WindowPlacement,
    testing::Values(
        PlacementCase{"FullHdAt100CentredOnTheScreenAsAlways",
                      96,
                      {0, 0, 1920, 1080},
                      {0, 0, 1920, 1040},
                      {312, 84, 1608, 996}},
        PlacementCase{
            "Qhd2560At100", 96, {0, 0, 2560, 1440}, {0, 0, 2560, 1400}, {632, 264, 1928, 1176}},
        PlacementCase{"Uhd4kAt200KeepsTheScaledSize",
                      192,
                      {0, 0, 3840, 2160},
                      {0, 0, 3840, 2080},
                      {624, 168, 3216, 1992}},
        // 912 does not fit into 728: the height shrinks, the width stays, the caption on top.
        PlacementCase{
            "Laptop1366x768At100", 96, {0, 0, 1366, 768}, {0, 0, 1366, 728}, {35, 0, 1331, 728}},
        PlacementCase{
            "Laptop1366x768At125", 120, {0, 0, 1366, 768}, {0, 0, 1366, 718}, {0, 0, 1366, 718}},
        // 1944 × 1368 at 150 % fills the work area.
        PlacementCase{
            "FullHdAt150", 144, {0, 0, 1920, 1080}, {0, 0, 1920, 1020}, {0, 0, 1920, 1020}},
        PlacementCase{
            "Hd1280x720At100", 96, {0, 0, 1280, 720}, {0, 0, 1280, 680}, {0, 0, 1280, 680}},
        PlacementCase{"Svga800x600At100", 96, {0, 0, 800, 600}, {0, 0, 800, 560}, {0, 0, 800, 560}},
        // Smaller than the minimum: the minimum stays, hanging off right and bottom only.
        PlacementCase{
            "Vga640x480BelowTheMinimum", 96, {0, 0, 640, 480}, {0, 0, 640, 440}, {0, 0, 760, 560}},
        PlacementCase{"Svga800x600At125BelowTheScaledMinimum",
                      120,
                      {0, 0, 800, 600},
                      {0, 0, 800, 550},
                      {0, 0, 950, 700}},
        // Centred on the screen the caption would sit under a taskbar at the top.
        PlacementCase{"TaskbarAtTheTopOverTheCentredCaption",
                      96,
                      {0, 0, 1400, 1000},
                      {0, 80, 1400, 1000},
                      {52, 84, 1348, 996}},
        PlacementCase{"TaskbarAtTheLeftClearOfTheCentredWindow",
                      96,
                      {0, 0, 1920, 1080},
                      {100, 0, 1920, 1080},
                      {312, 84, 1608, 996}},
        PlacementCase{"TaskbarAtTheLeftOverTheCentredWindow",
                      96,
                      {0, 0, 1440, 1000},
                      {160, 0, 1440, 1000},
                      {160, 44, 1440, 956}},
        PlacementCase{"NoBars", 96, {0, 0, 1296, 912}, {0, 0, 1296, 912}, {0, 0, 1296, 912}},
        PlacementCase{
            "UnknownDpiAsAt100", 0, {0, 0, 1366, 768}, {0, 0, 1366, 728}, {35, 0, 1331, 728}}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return info.param.what; });

}  // namespace
}  // namespace lumivox
