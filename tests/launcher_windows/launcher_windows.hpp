#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What the tests that start LumivoxLauncher.exe share: where it lies, and how its windows are
// found on the test's desktop.
namespace lumivox::launcher_windows {

inline constexpr const wchar_t* kTitle = L"Lumivox Launcher";

// The copy of the launcher beside the test program.
std::filesystem::path launcherProgram();

std::wstring windowText(HWND window);
std::wstring className(HWND window);
// Whether the window is a dialog box (a message box is one).
bool isDialog(HWND window);
// The top-level windows titled "Lumivox Launcher" on this desktop, of one process or of all.
std::vector<HWND> titledWindows(std::optional<DWORD> process = std::nullopt);
// The first of the process's titled windows that is (or is not) a dialog box; a box only once it
// is shown, with its text in place.
std::optional<HWND> findWindow(DWORD process, bool dialog);

// A loopback port that nothing listens on: a catalog refresh there fails at once.
int unusedLoopbackPort();

}  // namespace lumivox::launcher_windows
