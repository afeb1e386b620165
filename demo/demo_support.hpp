#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivox::demo {

// Where Inno Setup keeps a per-user app's uninstall entry: "<this>\<AppId>_is1" under HKCU.
inline constexpr const wchar_t* kUninstallRoot =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr const wchar_t* kUninstallerName = L"unins000.exe";

std::wstring uninstallKey(const wchar_t* appId);

// The arguments after the program's name, as Windows splits them.
std::vector<std::wstring> arguments();
// The value of "<prefix>VALUE" (prefix compared without regard to case), the last one winning.
std::optional<std::wstring> option(const std::vector<std::wstring>& args, std::wstring_view prefix);

std::wstring ownPath();
std::wstring folderOf(const std::wstring& path);
std::wstring fileNameOf(const std::wstring& path);
bool sameFileName(std::wstring_view a, std::wstring_view b);
std::wstring environmentVariable(const wchar_t* name);

// Starts `program` with `commandLine` (which includes the program itself) in `directory`,
// without a window; the process handle, or null.
HANDLE startHidden(const std::wstring& program, std::wstring commandLine,
                   const std::wstring& directory);

}  // namespace lumivox::demo
