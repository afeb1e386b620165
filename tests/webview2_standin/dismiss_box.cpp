// Answers the launcher's runtime box with OK, as the user would, for the page tests on the Linux
// side, which cannot reach a Windows window themselves. Waits until a box titled "Lumivox
// Launcher" is up (the test that starts it ends it if none ever comes), then ends with 0.
#include <windows.h>

int wmain() {
    for (;;) {
        // Wine titles a message box before it fills and shows it: answered once shown, as a
        // user would.
        HWND box = FindWindowW(L"#32770", L"Lumivox Launcher");
        if (box != nullptr && IsWindowVisible(box)) {
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            return 0;
        }
        Sleep(50);
    }
}
