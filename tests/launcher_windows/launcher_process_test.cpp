// LumivoxLauncher.exe as a user meets it, started as a process of its own under Wine. Wine has no
// WebView2 Runtime (and a build without the SDK no engine at all), so every start that gets the
// single-instance mutex ends in the warning about the missing runtime, with the empty window on
// screen behind it: with the real loader beside the program, without one, and with a file in its
// place that is no loader.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher_windows.hpp"
#include "winsys_test_support.hpp"

namespace lumivox {
namespace {

using namespace std::chrono_literals;
using winsys_test::ChildProcess;
using winsys_test::eventually;
using winsys_test::programFolder;
using winsys_test::ScratchFolder;
using namespace launcher_windows;

constexpr const wchar_t* kMutex = L"Local\\QuorvaleLauncher-3f6c1d2e";
constexpr const wchar_t* kRuntimeMissing =
    L"WebView2 Runtime が見つかりません。Microsoft Edge WebView2 Runtime "
    L"をインストールしてから起動してください。";

std::vector<std::wstring> staticTexts(HWND dialog) {
    std::vector<std::wstring> texts;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM context) -> BOOL {
            if (className(child) == L"Static") {
                reinterpret_cast<std::vector<std::wstring>*>(context)->push_back(windowText(child));
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

class LauncherProcess : public testing::Test {
  protected:
    void SetUp() override {
        // The launcher inherits these; its catalog server is a port where nothing answers.
        std::wstring server = L"http://127.0.0.1:" + std::to_wstring(unusedLoopbackPort());
        SetEnvironmentVariableW(L"QUORVALE_LAUNCHER_SERVER", server.c_str());
        SetEnvironmentVariableW(L"QUORVALE_LAUNCHER_HOME", home_.path().c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"QUORVALE_LAUNCHER_SERVER", nullptr);
        SetEnvironmentVariableW(L"QUORVALE_LAUNCHER_HOME", nullptr);
    }

    static ChildProcess start() { return ChildProcess(launcherProgram(), {}); }

    // The launcher's window and its warning box, once both are up.
    static std::pair<HWND, HWND> waitForWindowAndBox(const ChildProcess& launcher) {
        std::optional<HWND> window;
        std::optional<HWND> box;
        eventually([&] {
            window = findWindow(launcher.id(), false);
            box = findWindow(launcher.id(), true);
            return window && box;
        });
        return {window.value_or(nullptr), box.value_or(nullptr)};
    }

    static void dismiss(HWND box) {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }

    static bool mutexIsFree() {
        SetLastError(ERROR_SUCCESS);
        winsys::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, kMutex));
        return mutex && GetLastError() != ERROR_ALREADY_EXISTS;
    }

    // The whole warning path: the window, one box with the exact text, status 0 once it is
    // dismissed, the mutex free for an immediate new start, and no folder made by the shell.
    void expectRuntimeWarningThenCleanExit(const ChildProcess& launcher) {
        auto [window, box] = waitForWindowAndBox(launcher);
        ASSERT_NE(window, nullptr) << "no launcher window";
        ASSERT_NE(box, nullptr) << "no warning box";

        RECT frame{};
        GetWindowRect(window, &frame);
        EXPECT_EQ(frame.right - frame.left, 1296);
        EXPECT_EQ(frame.bottom - frame.top, 912);
        EXPECT_EQ(frame.left, (GetSystemMetrics(SM_CXSCREEN) - 1296) / 2);
        EXPECT_EQ(frame.top, (GetSystemMetrics(SM_CYSCREEN) - 912) / 2);
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);

        std::vector<std::wstring> texts = staticTexts(box);
        EXPECT_NE(std::find(texts.begin(), texts.end(), std::wstring(kRuntimeMissing)),
                  texts.end());
        EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
        EXPECT_EQ(titledWindows(launcher.id()).size(), 2u) << "one window and one box";
        EXPECT_FALSE(mutexIsFree());

        // The window stays while the box is up.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(IsWindow(window) && IsWindowVisible(window));

        dismiss(box);
        // A second box would hold the process up until the wait runs out.
        std::optional<DWORD> status = launcher.waitForExit(20s);
        ASSERT_TRUE(status.has_value()) << "still running after the warning was dismissed";
        EXPECT_EQ(*status, 0u);
        EXPECT_TRUE(mutexIsFree()) << "an immediate new start would be taken for a second launcher";
        EXPECT_TRUE(std::filesystem::is_empty(home_.path())) << "the shell makes no folders";
    }

    ScratchFolder home_;
};

TEST_F(LauncherProcess, WithoutTheRuntimeTheEmptyWindowStaysBehindOneWarningUntilItIsDismissed) {
    ChildProcess launcher = start();
    expectRuntimeWarningThenCleanExit(launcher);
}

// What lies beside the program where the WebView2 loader belongs.
enum class LoaderBeside { sdkLoader, nothing, notADll, foreignDll };

struct LoaderCase {
    const char* what;
    LoaderBeside beside;
};

class LauncherLayout : public LauncherProcess {
  protected:
    void SetUp() override {
        LauncherProcess::SetUp();
        marker_ = markers_.path() / u8"loaded";
        SetEnvironmentVariableW(L"LUMIVOX_PLANTED_MARKER", marker_.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"LUMIVOX_PLANTED_MARKER", nullptr);
        LauncherProcess::TearDown();
    }

    // A copy of the launcher in a folder of its own, with `beside` as its loader.
    std::filesystem::path layOut(LoaderBeside beside) {
        const std::filesystem::path program = install_.path() / u8"LumivoxLauncher.exe";
        std::filesystem::copy_file(launcherProgram(), program);
        const std::filesystem::path loader = install_.path() / u8"WebView2Loader.dll";
        switch (beside) {
            case LoaderBeside::sdkLoader:
                std::filesystem::copy_file(programFolder() / u8"WebView2Loader.dll", loader);
                break;
            case LoaderBeside::nothing:
                break;
            case LoaderBeside::notADll:
                winsys_test::writeFile(loader, "MZ but nothing more: no loader");
                break;
            case LoaderBeside::foreignDll:
                std::filesystem::copy_file(programFolder() / u8"planted_loader.dll", loader);
                break;
        }
        return program;
    }

    ScratchFolder install_;
    ScratchFolder markers_;
    std::filesystem::path marker_;
};

class LauncherLoader : public LauncherLayout, public testing::WithParamInterface<LoaderCase> {};

TEST_P(LauncherLoader, AnythingButAWorkingRuntimeEndsInTheWarning) {
#ifndef LUMIVOX_HAVE_WEBVIEW2_LOADER
    if (GetParam().beside == LoaderBeside::sdkLoader) {
        GTEST_SKIP() << "this build has no WebView2 SDK, so no loader to lay beside it";
    }
#endif
    ChildProcess launcher(layOut(GetParam().beside), {});
    expectRuntimeWarningThenCleanExit(launcher);
    // The foreign DLL was loaded from beside the program, and only from there.
    EXPECT_EQ(std::filesystem::exists(marker_), GetParam().beside == LoaderBeside::foreignDll);
}

INSTANTIATE_TEST_SUITE_P(
    Beside, LauncherLoader,
    testing::Values(LoaderCase{"the SDK's loader, but Wine has no runtime",
                               LoaderBeside::sdkLoader},
                    LoaderCase{"no loader", LoaderBeside::nothing},
                    LoaderCase{"a file that is not a DLL", LoaderBeside::notADll},
                    LoaderCase{"a DLL that is not the loader", LoaderBeside::foreignDll}),
    [](const testing::TestParamInfo<LoaderCase>& info) {
        switch (info.param.beside) {
            case LoaderBeside::sdkLoader:
                return std::string("SdkLoader");
            case LoaderBeside::nothing:
                return std::string("Nothing");
            case LoaderBeside::notADll:
                return std::string("NotADll");
            case LoaderBeside::foreignDll:
                return std::string("ForeignDll");
        }
        return std::string("Unknown");
    });

// A WebView2Loader.dll in the current folder and on PATH is never loaded: the launcher looks
// only beside itself, finds nothing there, and reports the missing runtime.
TEST_F(LauncherLayout, APlantedLoaderInTheCurrentFolderOrOnPathIsNeverLoaded) {
    ScratchFolder planted;
    std::filesystem::copy_file(programFolder() / u8"planted_loader.dll",
                               planted.path() / u8"WebView2Loader.dll");
    const std::filesystem::path program = layOut(LoaderBeside::nothing);

    std::wstring path(32767, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    const std::wstring plantedPath = planted.path().wstring() + L";" + path;
    SetEnvironmentVariableW(L"PATH", plantedPath.c_str());
    std::wstring here(MAX_PATH, L'\0');
    here.resize(GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data()));
    SetCurrentDirectoryW(planted.path().c_str());

    ChildProcess launcher(program, {});
    SetCurrentDirectoryW(here.c_str());
    SetEnvironmentVariableW(L"PATH", path.c_str());

    expectRuntimeWarningThenCleanExit(launcher);
    EXPECT_FALSE(std::filesystem::exists(marker_)) << "the planted DLL ran inside the launcher";
}

TEST_F(LauncherProcess, ASecondStartRestoresTheFirstAndEndsWithoutAWord) {
    ChildProcess first = start();
    auto [window, box] = waitForWindowAndBox(first);
    ASSERT_TRUE(window != nullptr && box != nullptr);
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(eventually([&] { return IsIconic(window) != FALSE; }));
    // The first one's box carries the same title; lift the window above it, so that the title
    // leads to the window.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ASSERT_EQ(FindWindowW(nullptr, kTitle), window);

    ChildProcess second = start();
    std::optional<DWORD> status = second.waitForExit(20s);
    ASSERT_TRUE(status.has_value()) << "the second launcher did not end";
    EXPECT_EQ(*status, 0u);
    EXPECT_TRUE(eventually([&] { return IsIconic(window) == FALSE; })) << "not restored";
    EXPECT_EQ(GetForegroundWindow(), window);
    EXPECT_EQ(titledWindows().size(), 2u) << "the second start showed something";

    dismiss(box);
    EXPECT_EQ(first.waitForExit(20s), std::optional<DWORD>(0));
}

TEST_F(LauncherProcess, ASecondStartBeforeTheFirstHasAWindowEndsSilently) {
    // The mutex held, as by a launcher still starting: nothing to bring forward.
    winsys::UniqueHandle held(CreateMutexW(nullptr, FALSE, kMutex));
    ASSERT_TRUE(held);
    ASSERT_TRUE(titledWindows().empty());

    ChildProcess second = start();
    bool showedSomething = false;
    std::optional<DWORD> status;
    eventually([&] {
        showedSomething |= !titledWindows(second.id()).empty();
        status = second.waitForExit(0ms);
        return status.has_value();
    });
    ASSERT_TRUE(status.has_value()) << "it kept running beside the holder of the mutex";
    EXPECT_EQ(*status, 0u);
    EXPECT_FALSE(showedSomething);
}

// The program's icon group 1, read from the file as Windows reads it.
class LauncherIcon : public testing::Test {
  protected:
    void SetUp() override {
        module_ = LoadLibraryExW(launcherProgram().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }

    std::string resource(WORD id, LPCWSTR type) const {
        HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
        if (found == nullptr) {
            return {};
        }
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module_, found)));
        return std::string(bytes, SizeofResource(module_, found));
    }

    HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
struct GroupEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

TEST_F(LauncherIcon, HoldsSevenPngImagesAndTheLargestIsThePageLogo) {
    std::string group = resource(1, RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u) << "no icon group 1";
    WORD header[3];
    std::memcpy(header, group.data(), sizeof header);
    EXPECT_EQ(header[1], 1) << "not an icon group";
    ASSERT_EQ(header[2], 7);
    ASSERT_EQ(group.size(), 6 + 7 * sizeof(GroupEntry));

    const std::array<unsigned, 7> sizes{256, 128, 64, 48, 32, 24, 16};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        GroupEntry entry{};
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(entry.width, sizes[i] % 256);
        EXPECT_EQ(entry.height, sizes[i] % 256);
        EXPECT_EQ(entry.bitCount, 32);

        std::string image = resource(entry.id, RT_ICON);
        ASSERT_EQ(image.size(), entry.bytes);
        ASSERT_GE(image.size(), 26u);
        EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(bigEndian(image, 16), sizes[i]);
        EXPECT_EQ(bigEndian(image, 20), sizes[i]);
        EXPECT_EQ(image[24], 8) << "bit depth";
        EXPECT_EQ(image[25], 6) << "RGBA";
        if (sizes[i] == 256) {
            EXPECT_EQ(std::optional<std::string>(image),
                      winsys_test::readFile(programFolder() / u8"logo.png"))
                << "not the page's logo";
        }
    }
}

}  // namespace
}  // namespace lumivox
