// The Windows shell platform's own decisions: the single-instance mutex, the folders, the panic
// log's stack and where DLLs are looked up.
#include "shell/shell_platform.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "support/scratch_directory.hpp"

namespace lumivox {
namespace {

// The second claim comes from the same process and thread as the first. A Windows mutex lets its
// owning thread take it again, so the refusal can't rest on waiting for the mutex.
TEST(WindowsShellPlatform, TheMutexKeepsASecondClaimOutUntilTheGuardIsGone) {
    auto platform = newShellPlatform();
    SingleInstance first = platform->claimSingleInstance();
    ASSERT_FALSE(first.otherIsRunning);
    ASSERT_NE(first.guard, nullptr);

    SingleInstance second = platform->claimSingleInstance();
    EXPECT_TRUE(second.otherIsRunning);
    EXPECT_EQ(second.guard, nullptr);

    // The refused claim holds a null guard, so dropping the first guard is enough to free the name
    // for the third claim.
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
    // A base that already ends in a separator gets no second one. An empty base adds none, since a
    // leading backslash would root the result on the current drive.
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
    // On success the call returns the length without the terminator, and 0 when the variable is
    // unset, so the resize leaves exactly the old value or an empty string.
    saved.resize(
        GetEnvironmentVariableW(L"LocalAppData", saved.data(), static_cast<DWORD>(saved.size())));

    // Longer than the first guess of the buffer's size, and not ASCII.
    std::wstring deep = L"C:\\Users\\\u6d77\\" + std::wstring(300, L'a');
    SetEnvironmentVariableW(L"LocalAppData", deep.c_str());
    // U+6D77 is one UTF-16 unit but three UTF-8 bytes, so the 311 units set above must come back
    // as 313 bytes.
    EXPECT_EQ(platform->userCacheFolder(), "C:\\Users\\\xE6\xB5\xB7\\" + std::string(300, 'a'));
    SetEnvironmentVariableW(L"LocalAppData", nullptr);
    EXPECT_EQ(platform->userCacheFolder(), "");

    // An empty saved value is restored by removing the variable, so a machine without it does not
    // end up with an empty one.
    SetEnvironmentVariableW(L"LocalAppData", saved.empty() ? nullptr : saved.c_str());
}

TEST(WindowsShellPlatform, TheStackNamesTheProgramsFrames) {
    std::string trace = newShellPlatform()->stackTrace();
    EXPECT_NE(trace.find("launcher_window_test.exe+0x"), std::string::npos) << trace;
}

// The planted DLL (planted_loader.dll, beside this program) under another name in the current
// folder and on PATH: once the platform is up, asking for it by name must not find it there,
// while a DLL in the program's own folder is still found.
TEST(WindowsShellPlatform, NoDllIsLoadedFromTheCurrentFolderOrPath) {
    std::array<wchar_t, MAX_PATH> program{};
    ASSERT_GT(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())), 0u);
    const std::filesystem::path programFolder = std::filesystem::path(program.data()).parent_path();
    test_support::ScratchDirectory scratch;
    // The name must differ from the copy beside the program: Windows searches the program's own
    // folder first, so a shared name would be found there and prove nothing about the other
    // places.
    const std::filesystem::path planted = scratch.path() / L"planted_elsewhere.dll";
    std::filesystem::copy_file(programFolder / L"planted_loader.dll", planted);
    const std::filesystem::path marker = scratch.path() / L"loaded";

    std::array<wchar_t, MAX_PATH> previousFolder{};
    GetCurrentDirectoryW(static_cast<DWORD>(previousFolder.size()), previousFolder.data());
    std::wstring previousPath(32767, L'\0');
    previousPath.resize(GetEnvironmentVariableW(L"PATH", previousPath.data(),
                                                static_cast<DWORD>(previousPath.size())));
    ASSERT_TRUE(SetCurrentDirectoryW(scratch.path().c_str()));
    SetEnvironmentVariableW(L"PATH", (scratch.path().wstring() + L";" + previousPath).c_str());
    SetEnvironmentVariableW(L"LUMIVOX_PLANTED_MARKER", marker.c_str());

    auto platform = newShellPlatform();
    HMODULE fromCurrentFolder = LoadLibraryW(L"planted_elsewhere.dll");
    // Read between the two loads, because the second one loads the same DLL on purpose while the
    // marker variable is still set.
    const bool markerMade = std::filesystem::exists(marker);
    HMODULE fromProgramFolder = LoadLibraryW(L"planted_loader.dll");

    // The process leaves the scratch folder before the test returns, as Windows won't remove a
    // folder that is some process's current directory.
    SetCurrentDirectoryW(previousFolder.data());
    SetEnvironmentVariableW(L"PATH", previousPath.c_str());
    SetEnvironmentVariableW(L"LUMIVOX_PLANTED_MARKER", nullptr);
    EXPECT_EQ(fromCurrentFolder, nullptr) << "loaded from the current folder or PATH";
    EXPECT_FALSE(markerMade);
    EXPECT_NE(fromProgramFolder, nullptr) << "the program's own folder is still searched";
    // Unloading comes before the scratch folder is cleaned up, since a DLL file can't be deleted
    // while it is mapped.
    for (HMODULE module : {fromCurrentFolder, fromProgramFolder}) {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
}

}  // namespace
}  // namespace lumivox
