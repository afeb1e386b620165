// Where the launcher's window opens on screens of every size and scale. Built and run on both
// builds; the Windows build runs it under Wine, and tests/launcher_windows checks the real window
// against the same rule.

#include "platform/windows/window_placement.hpp"

#include <gtest/gtest.h>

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
