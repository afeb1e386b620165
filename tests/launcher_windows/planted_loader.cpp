// A DLL that calls itself WebView2Loader.dll but is not the SDK's loader: it exports nothing the
// launcher looks for, and when a process loads it, it creates the file that
// LUMIVOX_PLANTED_MARKER names. The launcher tests put it beside the launcher (a foreign loader)
// and in the current folder and on PATH (a planted one, which must never be loaded).
#include <windows.h>

#include <array>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        std::array<wchar_t, MAX_PATH> marker{};
        const DWORD length = GetEnvironmentVariableW(L"LUMIVOX_PLANTED_MARKER", marker.data(),
                                                     static_cast<DWORD>(marker.size()));
        if (length > 0 && length < marker.size()) {
            HANDLE file = CreateFileW(marker.data(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                CloseHandle(file);
            }
        }
    }
    return TRUE;
}
