/*
 * Makes, re-points and removes folder links for tests, and finds where a path really leads.
 * Windows links come from Win32 calls, Wine ones from Unix commands that cannot be waited for, so
 * both changing functions end by polling for the visible effect. For a new link that means
 * resolving it through finalPathOf and comparing the last folder.
 */
#include "folder_links.hpp"

#include <windows.h>

#include <cwctype>

#include "platform/windows/winsys/handles.hpp"
#include "winsys_test_support.hpp"

namespace lumivox::winsys_test {

namespace {

constexpr DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE

// Wine's ntdll exports this function and the one in Windows does not.
bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool endsWithFolder(std::wstring_view path, std::wstring_view folder) {
    if (path.size() <= folder.size() || path[path.size() - folder.size() - 1] != L'\\') {
        return false;
    }
    const auto tail = path.substr(path.size() - folder.size());
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (std::towlower(tail[i]) != std::towlower(folder[i])) {
            return false;
        }
    }
    return true;
}

// Wine hands a Unix program no process handle to wait on: the caller waits for its effect.
bool startUnixCommand(const std::filesystem::path& folder, std::wstring line) {
    // The command inherits the current directory, so it can use bare names and needs no Windows
    // path translated. That directory is shared by the whole process, so no other thread may rely
    // on it meanwhile.
    std::wstring saved(32768, L'\0');
    saved.resize(GetCurrentDirectoryW(static_cast<DWORD>(saved.size()), saved.data()));
    if (!SetCurrentDirectoryW(folder.c_str())) {
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    const BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &started);
    // Put back whether or not the start succeeded.
    SetCurrentDirectoryW(saved.c_str());
    winsys::UniqueHandle process(started.hProcess);
    winsys::UniqueHandle thread(started.hThread);
    return ok != FALSE;
}

}  // namespace

std::optional<std::wstring> finalPathOf(const std::filesystem::path& path) {
    // Backup semantics are needed to open a folder, and without the open-reparse-point flag the
    // open follows links to their end.
    winsys::UniqueHandle opened(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened) {
        return std::nullopt;
    }
    std::wstring final(32768, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(opened.get(), final.data(), static_cast<DWORD>(final.size()), 0);
    // When the buffer is too small the call returns the size it needs, so a length at or past the
    // end is a failure.
    if (length == 0 || length >= final.size()) {
        return std::nullopt;
    }
    final.resize(length);
    if (final.starts_with(L"\\\\?\\")) {
        final.erase(0, 4);
    }
    return final;
}

bool pointFolderLink(const std::filesystem::path& link, std::wstring_view target) {
    const std::wstring name = link.filename().wstring();
    if (underWine()) {
        // With -n an existing link is replaced itself; without it, ln would put the new link
        // inside the folder the old one leads to. The names are joined unquoted, so they must hold
        // no spaces.
        if (!startUnixCommand(link.parent_path(),
                              L"/bin/ln -sfn " + std::wstring(target) + L" " + name)) {
            return false;
        }
    } else {
        RemoveDirectoryW(link.c_str());  // an old link goes, never what it leads to
        if (!CreateSymbolicLinkW(link.c_str(), std::wstring(target).c_str(),
                                 SYMBOLIC_LINK_FLAG_DIRECTORY | kAllowUnprivileged)) {
            return false;
        }
    }
    return eventually([&] {
        auto final = finalPathOf(link);
        return final && endsWithFolder(*final, target);
    });
}

bool removeFolderLink(const std::filesystem::path& link) {
    if (underWine()) {
        if (!startUnixCommand(link.parent_path(), L"/bin/rm -f " + link.filename().wstring())) {
            return false;
        }
    } else if (!RemoveDirectoryW(link.c_str())) {
        // A link that is already gone fails here, whereas rm -f accepts it.
        return false;
    }
    return eventually([&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

}  // namespace lumivox::winsys_test
