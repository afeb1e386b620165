// Where the WebKitGTK window opens on a small screen: fitted into the monitor's work area, the
// caption on screen. CTest runs it under Xvfb once per screen size of the table below (there is
// no window manager, so the work area is the whole screen).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "page/web_view.hpp"

namespace lumivox {
namespace {

using namespace std::chrono_literals;

struct Case {
    int screenWidth;
    int screenHeight;
    GdkRectangle window;  // where the window opens, outer edges
};

// The launcher's size (1296 x 912, at least 760 x 560) on screens smaller than it.
constexpr Case kCases[] = {
    {1366, 768, {35, 0, 1296, 768}},  // too low only: as wide as asked, centred across
    {800, 600, {0, 0, 800, 600}},     // too small both ways: the whole screen
};

TEST(WebKitGtkWindowPlacement, FitsIntoTheWorkAreaWithItsCaptionOnScreen) {
    auto window = createWebViewWindow(WindowOptions{});
    ASSERT_TRUE(window);
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
    const Case* expected = nullptr;
    for (const Case& each : kCases) {
        if (each.screenWidth == screen.width && each.screenHeight == screen.height) {
            expected = &each;
        }
    }
    ASSERT_NE(expected, nullptr) << "no case for a screen of " << screen.width << " x "
                                 << screen.height;

    auto* handle = static_cast<GtkWidget*>(window->nativeHandle());
    // The window is shown through the X server; wait until it stands where it was put.
    GdkRectangle placed{};
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (gtk_widget_get_mapped(handle)) {
            gdk_window_get_frame_extents(gtk_widget_get_window(handle), &placed);
            if (placed.x == expected->window.x && placed.y == expected->window.y &&
                placed.width == expected->window.width &&
                placed.height == expected->window.height) {
                break;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(placed.x, expected->window.x);
    EXPECT_EQ(placed.y, expected->window.y);
    EXPECT_EQ(placed.width, expected->window.width);
    EXPECT_EQ(placed.height, expected->window.height);
    window->destroy();
}

}  // namespace
}  // namespace lumivox
