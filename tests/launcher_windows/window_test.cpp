// The launcher's top-level window and its attention flash, with real windows under Wine. Each
// case runs its window on a thread of its own, as the launcher runs it on its window thread, so
// the quit message one case leaves behind never reaches the next.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/win32_window.hpp"
#include "platform/windows/windows_flash.hpp"

namespace lumivox {
namespace {

// Sets the title and leaves the other options at their defaults, so the 1296 by 912 outer size
// checked below is what a window gets when nobody asks for a size.
WindowOptions testOptions(const std::string& title = "Lumivox Launcher window test") {
    WindowOptions options;
    options.title = title;
    return options;
}

// Runs `body` on a new thread, which becomes the window thread of the windows it creates.
void onWindowThread(const std::function<void()>& body) {
    // Joining before returning lets a body capture the caller's locals by reference. A fatal
    // ASSERT inside the body leaves just that lambda, after which the thread ends and is joined as
    // usual.
    std::thread thread(body);
    thread.join();
}

// Must be called on the thread that is to own the window, because Windows delivers a window's
// messages to the thread that created it. A failed creation is recorded with ADD_FAILURE, since
// the ASSERT macros cannot be used in a function that returns a value. The caller gets null and
// has to stop there itself.
std::unique_ptr<Win32Window> openWindow(const WindowOptions& options = testOptions()) {
    Result<std::unique_ptr<Win32Window>> window = Win32Window::create(options);
    if (!window) {
        ADD_FAILURE() << window.error().text();
        return nullptr;
    }
    return std::move(*window);
}

// Measures the whole window in screen coordinates, title bar and borders included. The rectangle
// starts zeroed, so a failed GetWindowRect reads as 0 by 0 and not as leftover stack contents.
SIZE outerSize(HWND window) {
    RECT frame{};
    GetWindowRect(window, &frame);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

TEST(Win32Window, OpensCentredAtItsOuterSizeAsAnOwnerlessOverlappedWindow) {
    onWindowThread([] {
        auto window = openWindow();
        ASSERT_TRUE(window);
        HWND handle = window->handle();
        RECT frame{};
        ASSERT_TRUE(GetWindowRect(handle, &frame));
        // Centring halves the space left over: on a 1920 by 1080 screen the left edge is (1920 -
        // 1296) / 2 = 312 and the top (1080 - 912) / 2 = 84. On a screen smaller than the window
        // the same sum gives a negative origin.
        EXPECT_EQ(frame.left, (GetSystemMetrics(SM_CXSCREEN) - 1296) / 2);
        EXPECT_EQ(frame.top, (GetSystemMetrics(SM_CYSCREEN) - 912) / 2);
        EXPECT_EQ(frame.right - frame.left, 1296);
        EXPECT_EQ(frame.bottom - frame.top, 912);

        std::wstring title(64, L'\0');
        // GetWindowTextW returns the number of characters copied without the terminator, so this
        // trims the 64 character buffer to the 28 of the title. Without the trim the padding zeros
        // would make the comparison fail.
        title.resize(GetWindowTextW(handle, title.data(), static_cast<int>(title.size())));
        EXPECT_EQ(title, L"Lumivox Launcher window test");
        const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
        // WS_OVERLAPPEDWINDOW is several style bits joined together. Comparing the masked value
        // with the full mask demands all of them, where a plain truth test would pass with a
        // single one set.
        EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
        EXPECT_TRUE(style & WS_VISIBLE);
        EXPECT_EQ(GetWindow(handle, GW_OWNER), nullptr);

        // Icon group 1 of the program (this test carries the launcher's), at the default size.
        auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(handle, GCLP_HICON));
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        // GetIconInfo creates new bitmaps that belong to the caller, which is why both are deleted
        // at the end. The checks in between are EXPECTs, so a wrong size still reaches the two
        // DeleteObject calls.
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP colour{};
        GetObjectW(info.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, GetSystemMetrics(SM_CXICON));
        EXPECT_EQ(colour.bmHeight, GetSystemMetrics(SM_CYICON));
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    });
}

TEST(Win32Window, TheUserCannotShrinkItBelowTheRecordedMinimum) {
    onWindowThread([] {
        auto window = openWindow();
        ASSERT_TRUE(window);
        HWND handle = window->handle();
        window->setMinimumSize(760, 560);
        // Recording the minimum leaves the size alone.
        EXPECT_EQ(outerSize(handle).cx, 1296);
        EXPECT_EQ(outerSize(handle).cy, 912);

        MINMAXINFO limits{};
        // Windows sends this message to ask for size limits before it resizes a window. Sending it
        // by hand shows the window's answer directly, apart from the resizes below that depend on
        // it.
        SendMessageW(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        EXPECT_EQ(limits.ptMinTrackSize.x, 760);
        EXPECT_EQ(limits.ptMinTrackSize.y, 560);

        // A resize asking for less stops at the minimum; one above it is taken as asked.
        struct Case {
            int width, height, expectedWidth, expectedHeight;
        };
        // Width and height are limited separately: 700 by 900 becomes 760 by 900, and 1000 by 500
        // becomes 1000 by 560. Each request states an absolute size, so the result does not depend
        // on the case before it.
        for (const Case& resize : {Case{300, 200, 760, 560}, Case{700, 900, 760, 900},
                                   Case{1000, 500, 1000, 560}, Case{900, 700, 900, 700}}) {
            // The zeros for the position are ignored because of SWP_NOMOVE. The call comes from
            // the thread that owns the window, so its messages are handled before it returns and
            // the size can be read at once without a message loop.
            SetWindowPos(handle, nullptr, 0, 0, resize.width, resize.height,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            EXPECT_EQ(outerSize(handle).cx, resize.expectedWidth) << resize.width;
            EXPECT_EQ(outerSize(handle).cy, resize.expectedHeight) << resize.height;
        }
    });
}

TEST(Win32Window, ReportsTheClientAreaOnResizeAndActivationForTheBrowser) {
    onWindowThread([] {
        auto window = openWindow();
        ASSERT_TRUE(window);
        HWND handle = window->handle();
        // Empty until the callback has run, which tells "no report" apart from a report of an
        // empty rectangle. If several reports come, the last one is kept.
        std::optional<RECT> client;
        int activations = 0;
        window->onResized([&client](const RECT& area) { client = area; });
        window->onActivated([&activations] { ++activations; });

        SetWindowPos(handle, nullptr, 0, 0, 1000, 800, SWP_NOMOVE | SWP_NOZORDER);
        RECT expected{};
        // The expected area is asked from Windows, not worked out from 1000 by 800, because border
        // and title bar sizes depend on the system's settings.
        GetClientRect(handle, &expected);
        ASSERT_TRUE(client.has_value());
        EXPECT_EQ(client->right - client->left, expected.right - expected.left);
        EXPECT_EQ(client->bottom - client->top, expected.bottom - expected.top);
        EXPECT_LT(client->right, 1000);  // the client area, not the frame

        SendMessageW(handle, WM_ACTIVATE, WA_INACTIVE, 0);
        // Still zero after both the resize, which was made without SWP_NOACTIVATE, and the
        // WA_INACTIVE message. Losing activation arrives as the same WM_ACTIVATE, so the window
        // has to look at wParam to tell the two apart.
        EXPECT_EQ(activations, 0);
        SendMessageW(handle, WM_ACTIVATE, WA_ACTIVE, 0);
        EXPECT_EQ(activations, 1);
    });
}

TEST(Win32Window, RunsTasksPostedFromOtherThreadsInOrderOnTheWindowThread) {
    constexpr int kThreads = 4;
    constexpr int kTasksEach = 200;
    onWindowThread([] {
        auto window = openWindow();
        ASSERT_TRUE(window);
        const DWORD windowThread = GetCurrentThreadId();
        std::vector<std::pair<int, int>> ran;  // window thread only
        bool allOnWindowThread = true;

        std::vector<std::thread> posters;
        // The posters may start before run() is entered below, so tasks posted ahead of the loop
        // have to be kept until it starts.
        for (int poster = 0; poster < kThreads; ++poster) {
            // The poster number is captured by value because the loop changes it while the threads
            // run. The rest is captured by reference and stays alive, since these threads are
            // joined before the test body ends.
            posters.emplace_back([&, poster] {
                for (int task = 0; task < kTasksEach; ++task) {
                    window->post([&, poster, task] {
                        allOnWindowThread &= GetCurrentThreadId() == windowThread;
                        ran.emplace_back(poster, task);
                    });
                }
            });
        }
        // Waiting for the posters needs a thread of its own, because the window thread has to be
        // inside run() to execute the tasks. Joining them first puts endLoop() after all 800
        // posts.
        std::thread ender([&] {
            for (std::thread& poster : posters) {
                poster.join();
            }
            window->endLoop();  // queued behind every task above
        });
        window->run();
        ender.join();

        EXPECT_TRUE(allOnWindowThread);
        ASSERT_EQ(ran.size(), static_cast<std::size_t>(kThreads * kTasksEach));
        // Order is promised per poster, not between posters, so each one has its own expected
        // number. The sequence (0,0), (2,0), (0,1) passes, while (0,0), (0,2) fails because poster
        // 0 should have had task 1 next. Setting the expectation to task + 1 afterwards reports a
        // gap once and not for each later task.
        std::vector<int> next(kThreads, 0);
        for (auto [poster, task] : ran) {
            EXPECT_EQ(task, next[poster]) << "poster " << poster;
            next[poster] = task + 1;
        }
    });
}

TEST(Win32Window, APostedTaskFinishesBeforeTheNextStartsEvenWhenItPumpsMessages) {
    onWindowThread([] {
        auto window = openWindow();
        ASSERT_TRUE(window);
        std::vector<std::string> events;
        // Drains this thread's messages now.
        auto pump = [] {
            MSG message;
            // A null window handle takes messages for any window of this thread as well as those
            // posted to the thread itself, so the test does not depend on which way post() wakes
            // the window.
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&message);
            }
        };
        window->post([&] {
            events.push_back("first starts");
            // Posted while the first task is still running, and pump() then dispatches whatever
            // wakes the queue. The window has to hold this task back until the first returns, and
            // must still run it afterwards although that wake-up may already be used up.
            window->post([&] { events.push_back("second"); });
            pump();  // a modal loop of its own, as a message box has
            events.push_back("first ends");
        });
        // The test pumps by hand with a limit of ten seconds, so a task that gets lost shows up as
        // a missing event in the comparison and not as a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (events.size() < 3 && std::chrono::steady_clock::now() < deadline) {
            pump();
            Sleep(1);
        }
        EXPECT_EQ(events, (std::vector<std::string>{"first starts", "first ends", "second"}));
    });
}

TEST(Win32Window, ClosingTheWindowEndsTheLoopAndLaterCallsAreHarmless) {
    onWindowThread([] {
        auto window = openWindow();
        ASSERT_TRUE(window);
        HWND handle = window->handle();
        bool ranAfterClose = false;
        // Posted, not sent: a sent WM_CLOSE would be handled right here and the window would be
        // gone before run() started. Queued, it is handled inside the loop that it is meant to
        // end.
        PostMessageW(handle, WM_CLOSE, 0, 0);
        window->run();  // returns: the window was destroyed

        EXPECT_FALSE(IsWindow(handle));
        EXPECT_EQ(window->handle(), nullptr);
        window->post([&] { ranAfterClose = true; });
        window->endLoop();
        window->destroy();
        window->destroy();
        MSG message;
        // Dispatches whatever the calls above may have left in the queue, so a task that was
        // wrongly kept would get its chance to run before the flag is checked.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        EXPECT_FALSE(ranAfterClose);
    });
}

TEST(Win32Window, DestroyClosesTheWindowOnceAndDropsWhatWasStillPosted) {
    onWindowThread([] {
        auto window = openWindow();
        ASSERT_TRUE(window);
        HWND handle = window->handle();
        bool ran = false;
        // No loop runs on this thread between the post and destroy(), so the task is still waiting
        // when the window goes.
        window->post([&] { ran = true; });
        window->destroy();
        EXPECT_FALSE(IsWindow(handle));
        window->destroy();
        // A post from another thread after the window is gone must be dropped too. Joining at once
        // makes sure it has finished before the queue is drained.
        std::thread([&] { window->post([&] { ran = true; }); }).join();
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        EXPECT_FALSE(ran);
    });
}

TEST(Win32Window, AWindowLeftOnScreenOutlivesItsObject) {
    onWindowThread([] {
        HWND handle = nullptr;
        {
            // The inner scope ends the object's life while the window stays up. The handle is
            // saved before leaveOnScreen(), because the object gives it up there and reports null
            // from then on.
            auto window = openWindow();
            ASSERT_TRUE(window);
            handle = window->handle();
            window->leaveOnScreen();
            EXPECT_EQ(window->handle(), nullptr);
        }
        EXPECT_TRUE(IsWindowVisible(handle));
        // Still answers messages, without the object that is gone.
        MINMAXINFO limits{};
        SendMessageW(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        // Nothing owns the window any more, so the test destroys it. DestroyWindow works just on
        // the thread that created the window, which is this one.
        DestroyWindow(handle);
        EXPECT_FALSE(IsWindow(handle));
    });
}

TEST(Flash, OnlyAWindowBehindAnotherIsFlashed) {
    onWindowThread([] {
        auto front = openWindow(testOptions("front"));
        auto behind = openWindow(testOptions("behind"));
        ASSERT_TRUE(front && behind);
        SetForegroundWindow(front->handle());
        HWND foreground = GetForegroundWindow();
        // Windows may refuse SetForegroundWindow, and the checks below mean nothing unless "front"
        // really is in front, so the test stops here in that case.
        ASSERT_EQ(foreground, front->handle()) << "the test could not bring its window forward";

        EXPECT_FALSE(attentionFlash(nullptr, foreground).has_value());
        EXPECT_FALSE(attentionFlash(front->handle(), foreground).has_value());
        std::optional<FLASHWINFO> flash = attentionFlash(behind->handle(), foreground);
        ASSERT_TRUE(flash.has_value());
        // The size of FLASHWINFO in a 64-bit build: 4 bytes of cbSize and 4 of padding, 8 of
        // handle, three 4-byte fields and 4 of padding at the end make 32.
        EXPECT_EQ(flash->cbSize, 32u);
        EXPECT_EQ(flash->hwnd, behind->handle());
        // FLASHW_TIMERNOFG keeps the taskbar button flashing until the window comes to the
        // foreground, which is why no count is given. A zero timeout selects the default cursor
        // blink rate.
        EXPECT_EQ(flash->dwFlags, static_cast<DWORD>(FLASHW_TRAY | FLASHW_TIMERNOFG));
        EXPECT_EQ(flash->uCount, 0u);
        EXPECT_EQ(flash->dwTimeout, 0u);

        // Neither changes what is in front.
        flashUnlessInFront(front->handle());
        flashUnlessInFront(behind->handle());
        EXPECT_EQ(GetForegroundWindow(), front->handle());
    });
}

}  // namespace
}  // namespace lumivox
