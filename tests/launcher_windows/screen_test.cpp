// The launcher's window on one screen of the table in run_screen_table.sh, which starts this
// program once per screen under an Xvfb of that size, with Wine's DPI set to the case's scale.
// The case comes as LUMIVOX_SCREEN_CASE, "WIDTHxHEIGHT@DPI". This program carries the launcher's
// manifest, so it sees the screen in real pixels, as the launcher does.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "launcher_windows.hpp"
#include "platform/windows/win32_window.hpp"
#include "winsys_test_support.hpp"

namespace lumivox {
namespace {

using namespace std::chrono_literals;
using winsys_test::ChildProcess;
using winsys_test::eventually;
using winsys_test::ScratchFolder;
using namespace launcher_windows;

struct ScreenCase {
    int width = 0;
    int height = 0;
    int dpi = 0;
};

std::optional<ScreenCase> screenCase() {
    std::string text(64, '\0');
    text.resize(GetEnvironmentVariableA("LUMIVOX_SCREEN_CASE", text.data(),
                                        static_cast<DWORD>(text.size())));
    ScreenCase given;
    if (std::sscanf(text.c_str(), "%dx%d@%d", &given.width, &given.height, &given.dpi) != 3) {
        return std::nullopt;
    }
    return given;
}

int scaled(int length, int dpi) {
    return MulDiv(length, dpi, 96);
}

RECT workArea() {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

// What the user must get on every screen: the whole window inside the work area, so the caption
// can be reached; the launcher's size at the screen's scale wherever it fits, else as much of it
// as the work area holds; centred.
void expectPlacedOnThisScreen(HWND window, const ScreenCase& screen) {
    RECT frame{};
    ASSERT_TRUE(GetWindowRect(window, &frame));
    const RECT work = workArea();
    SCOPED_TRACE(testing::Message()
                 << "window {" << frame.left << ", " << frame.top << ", " << frame.right << ", "
                 << frame.bottom << "}, work area {" << work.left << ", " << work.top << ", "
                 << work.right << ", " << work.bottom << "}");
    const int workWidth = work.right - work.left;
    const int workHeight = work.bottom - work.top;
    // Every screen of the table holds the minimum, so nothing may hang off it.
    ASSERT_LE(scaled(760, screen.dpi), workWidth);
    ASSERT_LE(scaled(560, screen.dpi), workHeight);

    EXPECT_GE(frame.left, work.left);
    EXPECT_GE(frame.top, work.top) << "the caption is above the work area";
    EXPECT_LE(frame.right, work.right);
    EXPECT_LE(frame.bottom, work.bottom);

    const int width = std::min(scaled(1296, screen.dpi), workWidth);
    const int height = std::min(scaled(912, screen.dpi), workHeight);
    EXPECT_EQ(frame.right - frame.left, width);
    EXPECT_EQ(frame.bottom - frame.top, height);
    // Centred on the screen when that lies in the work area, else in the work area.
    const bool screenCentreFits =
        (screen.width - width) / 2 >= work.left && (screen.height - height) / 2 >= work.top &&
        (screen.width + width) / 2 <= work.right && (screen.height + height) / 2 <= work.bottom;
    EXPECT_EQ(frame.left,
              screenCentreFits ? (screen.width - width) / 2 : work.left + (workWidth - width) / 2);
    EXPECT_EQ(frame.top, screenCentreFits ? (screen.height - height) / 2
                                          : work.top + (workHeight - height) / 2);
}

class Screen : public testing::Test {
  protected:
    void SetUp() override {
        auto given = screenCase();
        ASSERT_TRUE(given.has_value()) << "LUMIVOX_SCREEN_CASE is not WIDTHxHEIGHT@DPI: run this "
                                          "program through run_screen_table.sh";
        screen_ = *given;
    }
    ScreenCase screen_;
};

// The table means nothing unless Wine really shows the case's screen at the case's scale.
TEST_F(Screen, IsTheCasesSizeAndScale) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), screen_.width);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), screen_.height);
    HDC desktop = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(desktop, LOGPIXELSX), screen_.dpi);
    ReleaseDC(nullptr, desktop);
}

// The window itself, in this process, on a thread of its own as on the launcher's window thread.
TEST_F(Screen, TheWindowFitsAndItsMinimumAndDpiChangesFollowTheScale) {
    std::thread([this] {
        Result<std::unique_ptr<Win32Window>> created = Win32Window::create(WindowOptions{});
        ASSERT_TRUE(created) << created.error().text();
        Win32Window& window = **created;
        HWND handle = window.handle();
        expectPlacedOnThisScreen(handle, screen_);

        window.setMinimumSize(760, 560);
        SetWindowPos(handle, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
        RECT frame{};
        GetWindowRect(handle, &frame);
        EXPECT_EQ(frame.right - frame.left, scaled(760, screen_.dpi));
        EXPECT_EQ(frame.bottom - frame.top, scaled(560, screen_.dpi));

        // Moved to a monitor of another scale: the window takes the rectangle Windows suggests
        // (here one that this screen can hold).
        RECT suggested{10, 20, 10 + scaled(760, screen_.dpi) + 20,
                       20 + scaled(560, screen_.dpi) + 30};
        SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(192, 192),
                     reinterpret_cast<LPARAM>(&suggested));
        GetWindowRect(handle, &frame);
        EXPECT_EQ(frame.left, suggested.left);
        EXPECT_EQ(frame.top, suggested.top);
        EXPECT_EQ(frame.right, suggested.right);
        EXPECT_EQ(frame.bottom, suggested.bottom);
        window.destroy();
    }).join();
}

// LumivoxLauncher.exe as started by the user: Wine has no WebView2 runtime, so its empty window
// stays behind the warning until that is dismissed.
TEST_F(Screen, TheLaunchersWindowFits) {
    ScratchFolder home;
    const std::wstring server = L"http://127.0.0.1:" + std::to_wstring(unusedLoopbackPort());
    SetEnvironmentVariableW(L"QUORVALE_LAUNCHER_SERVER", server.c_str());
    SetEnvironmentVariableW(L"QUORVALE_LAUNCHER_HOME", home.path().c_str());
    ChildProcess launcher(launcherProgram(), {});
    SetEnvironmentVariableW(L"QUORVALE_LAUNCHER_SERVER", nullptr);
    SetEnvironmentVariableW(L"QUORVALE_LAUNCHER_HOME", nullptr);

    std::optional<HWND> window;
    std::optional<HWND> box;
    eventually([&] {
        window = findWindow(launcher.id(), false);
        box = findWindow(launcher.id(), true);
        return window && box;
    });
    ASSERT_TRUE(window.has_value()) << "no launcher window";
    expectPlacedOnThisScreen(*window, screen_);

    ASSERT_TRUE(box.has_value()) << "no warning box";
    PostMessageW(*box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(launcher.waitForExit(20s), std::optional<DWORD>(0));
}

}  // namespace
}  // namespace lumivox
