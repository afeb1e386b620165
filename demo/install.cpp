// clang-format off
#include "demo_support.hpp"
#include <shlobj.h>
// clang-format on

#include "demo_identity.hpp"
#include "demo_roles.hpp"

namespace lumivox::demo {
namespace {

constexpr int kInstallFailed = 4;
// A real installer takes a moment; long enough for the launcher to show that it installs.
constexpr DWORD kWorkingTime = 1500;

bool setText(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

std::wstring installFolder(const std::vector<std::wstring>& args) {
    std::wstring folder =
        option(args, L"/DIR=")
            .value_or(environmentVariable(L"LOCALAPPDATA") + L"\\Programs\\" + identity().name);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.pop_back();
    }
    return folder;
}

// The values Inno Setup writes for a per-user install; InstallLocation ends in a backslash
// there, and so it does here.
bool writeUninstallEntry(const std::wstring& folder) {
    const Identity& app = identity();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, uninstallKey(app.appId).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const std::wstring uninstaller = folder + L"\\" + kUninstallerName;
    const bool written =
        setText(key, L"DisplayName", std::wstring(app.name) + L" " + app.version) &&
        setText(key, L"DisplayVersion", app.version) && setText(key, L"Publisher", L"Lumivox") &&
        setText(key, L"InstallLocation", folder + L"\\") &&
        setText(key, L"DisplayIcon", folder + L"\\" + app.executable) &&
        setText(key, L"UninstallString", L"\"" + uninstaller + L"\"") &&
        setText(key, L"QuietUninstallString", L"\"" + uninstaller + L"\" /SILENT");
    RegCloseKey(key);
    return written;
}

}  // namespace

int install(const std::vector<std::wstring>& args) {
    const std::wstring folder = installFolder(args);
    Sleep(kWorkingTime);
    const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) {
        return kInstallFailed;
    }
    // The program copies itself: under the app's name it is the app, as unins000.exe the
    // uninstaller. A running copy of the app holds its file, and the copy fails, as a real
    // installer's would.
    const std::wstring self = ownPath();
    if (!CopyFileW(self.c_str(), (folder + L"\\" + identity().executable).c_str(), FALSE) ||
        !CopyFileW(self.c_str(), (folder + L"\\" + kUninstallerName).c_str(), FALSE)) {
        return kInstallFailed;
    }
    return writeUninstallEntry(folder) ? 0 : kInstallFailed;
}

}  // namespace lumivox::demo
