/*
 * Picks the launcher's windows out of the desktop: titledWindows() keeps the top-level windows
 * whose text equals kTitle, and findWindow() chooses among them by window class. Both look once
 * and do not wait, so a caller expecting a window still to come has to ask again. The launcher's
 * path and a free loopback port complete what a test needs to start it.
 */
#include "launcher_windows.hpp"

#include <winsock2.h>

#include <array>

#include "winsys_test_support.hpp"

namespace lumivox::launcher_windows {

std::filesystem::path launcherProgram() {
    return winsys_test::programFolder() / u8"LumivoxLauncher.exe";
}

std::wstring windowText(HWND window) {
    std::wstring text(512, L'\0');
    // The returned length leaves out the terminator, so the resize trims the buffer to the text; 0
    // gives an empty string, and a title over 511 characters is cut.
    text.resize(GetWindowTextW(window, text.data(), static_cast<int>(text.size())));
    return text;
}

std::wstring className(HWND window) {
    std::array<wchar_t, 256> name{};
    return std::wstring(name.data(), GetClassNameW(window, name.data(), name.size()));
}

bool isDialog(HWND window) {
    return className(window) == L"#32770";
}

std::vector<HWND> titledWindows(std::optional<DWORD> process) {
    struct Search {
        std::optional<DWORD> process;
        std::vector<HWND> found;
    } search{process, {}};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if ((!search.process || owner == *search.process) && windowText(window) == kTitle) {
                search.found.push_back(window);
            }
            // Returning FALSE would end the enumeration at this window.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::optional<HWND> findWindow(DWORD process, bool dialog) {
    for (HWND window : titledWindows(process)) {
        // A message box has its title before its text: Wine sets both while it initialises
        // the dialog and shows it only afterwards. Until it is shown, it is not up yet.
        if (isDialog(window) == dialog && (!dialog || IsWindowVisible(window))) {
            return window;
        }
    }
    return std::nullopt;
}

int unusedLoopbackPort() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The port is still 0 here, so the system picks a free one, which getsockname() then reads
    // back.
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(probe);
    WSACleanup();
    // The port is in network byte order: 8080 would read as 36895 on a little-endian machine
    // without the swap.
    return ntohs(address.sin_port);
}

}  // namespace lumivox::launcher_windows
