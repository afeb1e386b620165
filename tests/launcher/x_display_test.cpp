// The tests' view of the X display, seen as a window manager sees it, while other programs'
// windows come and go: a window that is gone reads as one that is not there, and never ends the
// test program (Xlib's default error handler exits the process on the BadWindow that follows).
#include "launcher/x_display.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "launcher/x_test_window.hpp"

namespace lumivox::launcher_test {
namespace {

using namespace std::chrono_literals;

TEST(XDisplayTest, FindsAWindowByItsProcessAndTitle) {
    XDisplay display;
    ASSERT_TRUE(display.open()) << "no X display";
    XTestWindow window("Lumivox Launcher");
    auto found = display.findWindow(::getpid(), "Lumivox Launcher", 5s);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, window.id());
    EXPECT_FALSE(display.findWindow(::getpid(), "Another Title", 200ms).has_value());
}

TEST(XDisplayTest, AWindowThatIsGoneReadsAsAbsent) {
    XDisplay display;
    ASSERT_TRUE(display.open()) << "no X display";
    XTestWindow window("Lumivox Launcher");
    const XDisplay::WindowId id = window.id();
    ASSERT_TRUE(display.waitForMapped(id, true));
    window.destroy();

    EXPECT_FALSE(display.findWindow(::getpid(), "Lumivox Launcher", 200ms).has_value());
    const XDisplay::Geometry geometry = display.geometry(id);
    EXPECT_EQ(geometry.width, 0);
    EXPECT_EQ(geometry.height, 0);
    EXPECT_EQ(display.minimumSize(id), (std::pair<int, int>{0, 0}));
    EXPECT_FALSE(display.urgent(id));
    EXPECT_TRUE(display.waitForMapped(id, false, 200ms));
    display.askToClose(id);
    display.unmap(id);
}

// The search walks every window on the display while others vanish between its requests: the
// launcher's own window does as the launcher ends.
TEST(XDisplayTest, ASearchSurvivesWindowsVanishingUnderIt) {
    XDisplay display;
    ASSERT_TRUE(display.open()) << "no X display";
    std::atomic<bool> searching = true;
    std::thread churn([&] {
        while (searching) {
            XTestWindow brief("brief");
        }
    });
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        EXPECT_FALSE(display.findWindow(::getpid(), "never there", 0ms).has_value());
    }
    searching = false;
    churn.join();
}

}  // namespace
}  // namespace lumivox::launcher_test
