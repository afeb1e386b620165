/*
 * Shows one window with the name and version from identity() and runs its message loop until that
 * window closes. runApp registers the class and creates the window; Windows then calls procedure,
 * which paints on WM_PAINT and, on WM_DESTROY, posts the quit message that ends runApp's loop.
 */
#include <string>

#include "demo_identity.hpp"
#include "demo_roles.hpp"

namespace lumivox::demo {
namespace {

// The installer test looks the window up by this literal and the title, so a change here must be
// made there too.
constexpr const wchar_t* kWindowClass = L"LumivoxDemoApp";

void paint(HWND window) {
    PAINTSTRUCT painting{};
    HDC dc = BeginPaint(window, &painting);
    RECT area{};
    GetClientRect(window, &area);
    FillRect(dc, &area, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    SetBkMode(dc, TRANSPARENT);

    HFONT large =
        CreateFontW(36, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Arial");
    HGDIOBJ previous = SelectObject(dc, large);
    RECT title = area;
    // The two lines sit around the middle, 10 pixels apart: in a client area 260 high, the name
    // ends at 140 and the version starts at 150.
    title.bottom = area.bottom / 2 + 10;
    DrawTextW(dc, identity().name, -1, &title, DT_CENTER | DT_BOTTOM | DT_SINGLELINE);
    // A font must not be deleted while it is selected into a device context, so the previous one
    // goes back first.
    SelectObject(dc, previous);
    DeleteObject(large);

    const std::wstring version = std::wstring(L"Version ") + identity().version;
    RECT below = area;
    below.top = area.bottom / 2 + 20;
    DrawTextW(dc, version.c_str(), -1, &below, DT_CENTER | DT_TOP | DT_SINGLELINE);
    EndPaint(window, &painting);
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_PAINT:
            paint(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            // WM_CLOSE included: the window is destroyed and the app ends.
            return DefWindowProcW(window, message, w, l);
    }
}

}  // namespace

int runApp(HINSTANCE instance, int show) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassW(&windowClass);
    const std::wstring title = std::wstring(identity().name) + L" " + identity().version;
    HWND window =
        CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, 480, 300, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return 1;
    }
    ShowWindow(window, show);
    UpdateWindow(window);
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 on failure; testing for > 0 ends the loop on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace lumivox::demo
