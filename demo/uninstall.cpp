#include "demo_identity.hpp"
#include "demo_roles.hpp"
#include "demo_support.hpp"

namespace lumivox::demo {
namespace {

constexpr DWORD kPatience = 30'000;

// Deletes `file`, retrying for a while: the uninstaller that just ended may still hold its own.
bool deleteSoon(const std::wstring& file) {
    for (DWORD waited = 0; waited < kPatience; waited += 100) {
        if (DeleteFileW(file.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) {
            return true;
        }
        Sleep(100);
    }
    return false;
}

}  // namespace

int beginUninstall(const std::vector<std::wstring>&) {
    const std::wstring self = ownPath();
    const std::wstring temporary = environmentVariable(L"TEMP");
    const std::wstring copy =
        temporary + L"\\lumivox-demo-uninstall-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    if (!CopyFileW(self.c_str(), copy.c_str(), FALSE)) {
        return 1;
    }
    const std::wstring commandLine = L"\"" + copy + L"\" \"/DEMO-REMOVE=" + folderOf(self) +
                                     L"\" /DEMO-WAIT=" + std::to_wstring(GetCurrentProcessId());
    // Started in the temporary folder, so it holds no handle on the folder it removes.
    HANDLE started = startHidden(copy, commandLine, temporary);
    if (started == nullptr) {
        DeleteFileW(copy.c_str());
        return 1;
    }
    CloseHandle(started);
    return 0;
}

int finishUninstall(const std::vector<std::wstring>& args) {
    if (auto waitFor = option(args, L"/DEMO-WAIT=")) {
        const DWORD id = static_cast<DWORD>(std::wcstoul(waitFor->c_str(), nullptr, 10));
        if (HANDLE first = OpenProcess(SYNCHRONIZE, FALSE, id)) {
            WaitForSingleObject(first, kPatience);
            CloseHandle(first);
        }
    }
    const Identity& app = identity();
    const std::wstring folder = *option(args, L"/DEMO-REMOVE=");
    // Only the files the installer made; what the user made stays, and keeps the folder.
    bool removed = deleteSoon(folder + L"\\" + app.executable) &&
                   deleteSoon(folder + L"\\" + kUninstallerName);
    RemoveDirectoryW(folder.c_str());
    if (removed) {
        removed =
            RegDeleteTreeW(HKEY_CURRENT_USER, uninstallKey(app.appId).c_str()) == ERROR_SUCCESS;
    }
    // This copy cannot delete itself while it runs.
    MoveFileExW(ownPath().c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return removed ? 0 : 1;
}

}  // namespace lumivox::demo
