/*
 * Reads the command line and environment, takes paths apart and starts hidden processes for the
 * install, uninstall and start-up code. The functions keep no state between calls; an absent
 * option, an unset variable or a failed start comes back as an empty optional, an empty string or
 * null, for the caller to handle.
 */
#include "demo_support.hpp"

#include <shellapi.h>

namespace lumivox::demo {

std::wstring uninstallKey(const wchar_t* appId) {
    return std::wstring(kUninstallRoot) + L"\\" + appId + L"_is1";
}

std::vector<std::wstring> arguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> out;
    for (int i = 1; list != nullptr && i < count; ++i) {
        out.emplace_back(list[i]);
    }
    LocalFree(list);
    return out;
}

std::optional<std::wstring> option(const std::vector<std::wstring>& args,
                                   std::wstring_view prefix) {
    std::optional<std::wstring> found;
    for (const std::wstring& argument : args) {
        // The length test comes first so that a short argument is never read past its end. With
        // the prefix /DIR=, the argument /dir=C:\A gives C:\A, and a bare /DIR= gives an empty
        // value, not an absent one.
        if (argument.size() >= prefix.size() &&
            CompareStringOrdinal(argument.c_str(), static_cast<int>(prefix.size()), prefix.data(),
                                 static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL) {
            found = argument.substr(prefix.size());
        }
    }
    return found;
}

std::wstring ownPath() {
    std::wstring path(32768, L'\0');
    // The returned length leaves out the ending null, so the resize cuts the buffer down to the
    // path itself.
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::wstring folderOf(const std::wstring& path) {
    auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring fileNameOf(const std::wstring& path) {
    auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool sameFileName(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring environmentVariable(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    // An unset variable returns 0, which leaves an empty string.
    value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

// commandLine is taken by value because CreateProcessW may write into that buffer. The caller owns
// the returned process handle and must close it.
HANDLE startHidden(const std::wstring& program, std::wstring commandLine,
                   const std::wstring& directory) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory.c_str(), &startup, &started)) {
        return nullptr;
    }
    CloseHandle(started.hThread);
    return started.hProcess;
}

}  // namespace lumivox::demo
