// The Windows shell platform's own decisions: the single-instance mutex, the folders and the
// panic log's stack.
#include "shell/shell_platform.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace lumivox {
namespace {

TEST(WindowsShellPlatform, TheMutexKeepsASecondClaimOutUntilTheGuardIsGone) {
    auto platform = newShellPlatform();
    SingleInstance first = platform->claimSingleInstance();
    ASSERT_FALSE(first.otherIsRunning);
    ASSERT_NE(first.guard, nullptr);

    SingleInstance second = platform->claimSingleInstance();
    EXPECT_TRUE(second.otherIsRunning);
    EXPECT_EQ(second.guard, nullptr);

    first.guard.reset();
    SingleInstance third = platform->claimSingleInstance();
    EXPECT_FALSE(third.otherIsRunning);
    EXPECT_NE(third.guard, nullptr);
}

TEST(WindowsShellPlatform, JoinsPathsWithTheWindowsSeparator) {
    auto platform = newShellPlatform();
    struct Case {
        std::string_view base;
        std::initializer_list<std::string_view> parts;
        std::string_view joined;
    };
    for (const Case& join : {
             Case{"C:\\Users\\ren\\AppData\\Local",
                  {"Quorvale", "Launcher"},
                  "C:\\Users\\ren\\AppData\\Local\\Quorvale\\Launcher"},
             Case{"D:\\", {"downloads"}, "D:\\downloads"},
             Case{"Quorvale", {"Launcher"}, "Quorvale\\Launcher"},
             Case{"", {"Quorvale", "Launcher"}, "Quorvale\\Launcher"},
         }) {
        EXPECT_EQ(platform->joinPath(join.base, join.parts), join.joined) << join.base;
    }
}

TEST(WindowsShellPlatform, TheUserCacheFolderIsLocalAppDataOrNothing) {
    auto platform = newShellPlatform();
    std::wstring saved(32768, L'\0');
    saved.resize(
        GetEnvironmentVariableW(L"LocalAppData", saved.data(), static_cast<DWORD>(saved.size())));

    // Longer than the first guess of the buffer's size, and not ASCII.
    std::wstring deep = L"C:\\Users\\\u6d77\\" + std::wstring(300, L'a');
    SetEnvironmentVariableW(L"LocalAppData", deep.c_str());
    EXPECT_EQ(platform->userCacheFolder(), "C:\\Users\\\xE6\xB5\xB7\\" + std::string(300, 'a'));
    SetEnvironmentVariableW(L"LocalAppData", nullptr);
    EXPECT_EQ(platform->userCacheFolder(), "");

    SetEnvironmentVariableW(L"LocalAppData", saved.empty() ? nullptr : saved.c_str());
}

TEST(WindowsShellPlatform, TheStackNamesTheProgramsFrames) {
    std::string trace = newShellPlatform()->stackTrace();
    EXPECT_NE(trace.find("launcher_window_test.exe+0x"), std::string::npos) << trace;
}

}  // namespace
}  // namespace lumivox
