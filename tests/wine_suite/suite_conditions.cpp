// Checks, before the Windows suite runs, that its Wine prefix is a Japanese user's machine: the
// ANSI code page is 932, and TEMP, TMP and LOCALAPPDATA are folders whose names have characters
// outside ASCII. A suite run under any other conditions would pass while proving nothing about
// the paths and text that Japanese accounts give the launcher.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/windows/winsys/utf16.hpp"

namespace {

using namespace lumivox;

std::wstring variable(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

bool hasNonAscii(const std::wstring& text) {
    for (wchar_t c : text) {
        if (c > 0x7f) {
            return true;
        }
    }
    return false;
}

bool isFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

int main() {
    bool ready = true;
    const UINT codePage = GetACP();
    std::printf("ANSI code page: %u\n", codePage);
    if (codePage != 932) {
        std::printf("  expected 932: is the ja_JP.UTF-8 locale generated (scripts/setup.sh)?\n");
        ready = false;
    }
    for (const wchar_t* name : {L"TEMP", L"TMP", L"LOCALAPPDATA"}) {
        const std::wstring value = variable(name);
        std::printf("%s: %s\n", winsys::toUtf8(name).c_str(), winsys::toUtf8(value).c_str());
        if (!hasNonAscii(value) || !isFolder(value)) {
            std::printf("  expected an existing folder whose name has Japanese characters\n");
            ready = false;
        }
    }
    std::fflush(stdout);
    return ready ? 0 : 1;
}
