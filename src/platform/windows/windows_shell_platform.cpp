// The launcher's platform on Windows: the session's named mutex, the running launcher found by
// its window title, a warning box, the environment (read in UTF-16), %LocalAppData%, the Windows
// adapter, WinHTTP and WebView2.

#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "page/web_view.hpp"
#include "platform/windows/windows_flash.hpp"
#include "platform/windows/winhttp_transport.hpp"
#include "platform/windows/winsys/dpapi_bridge_file.hpp"
#include "platform/windows/winsys/environment.hpp"
#include "platform/windows/winsys/handles.hpp"
#include "platform/windows/winsys/utf16.hpp"
#include "platform/windows/winsys/winsys_windows.hpp"
#include "shell/shell_platform.hpp"

namespace lumivox {
namespace {

constexpr const wchar_t* kInstanceMutex = L"Local\\QuorvaleLauncher-3f6c1d2e";
constexpr const wchar_t* kWindowTitle = L"Lumivox Launcher";
constexpr UINT kWarningBox = 0x30;  // MB_OK | MB_ICONWARNING
constexpr int kRestore = 9;         // SW_RESTORE

class MutexGuard final : public SingleInstanceGuard {
  public:
    explicit MutexGuard(winsys::UniqueHandle mutex) : mutex_(std::move(mutex)) {}

  private:
    winsys::UniqueHandle mutex_;
};

// "LumivoxLauncher.exe+0x1a2b" for each frame of the calling thread, innermost first.
std::string frameList() {
    std::array<void*, 62> frames{};
    const USHORT count =
        RtlCaptureStackBackTrace(1, static_cast<DWORD>(frames.size()), frames.data(), nullptr);
    std::string trace;
    for (USHORT i = 0; i < count; ++i) {
        HMODULE module = nullptr;
        std::string name = "?";
        auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(frames[i]), &module)) {
            std::array<wchar_t, MAX_PATH> path{};
            DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
            std::wstring_view file(path.data(), length);
            file = file.substr(file.find_last_of(L"\\/") + 1);
            name = winsys::toUtf8(file);
            address -= reinterpret_cast<std::uintptr_t>(module);
        }
        std::array<char, 32> offset{};
        std::snprintf(offset.data(), offset.size(), "+0x%llx",
                      static_cast<unsigned long long>(address));
        trace += "\t" + name + offset.data() + "\n";
    }
    return trace;
}

class WindowsShellPlatform final : public ShellPlatform {
  public:
    // The first thing the launcher does: from now on no DLL that the program, Windows or the
    // WebView2 loader asks for by name is looked up in the current folder or on PATH, where
    // anyone could have planted one; only Windows' own folder and the program's.
    WindowsShellPlatform() {
        SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                 LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    }

    SingleInstance claimSingleInstance() override {
        SetLastError(ERROR_SUCCESS);
        winsys::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, kInstanceMutex));
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            return SingleInstance{.otherIsRunning = true};
        }
        if (!mutex) {
            // Not knowing is no reason to refuse to start: run without the guard.
            return SingleInstance{};
        }
        return SingleInstance{.guard = std::make_unique<MutexGuard>(std::move(mutex))};
    }

    void focusExisting() override {
        HWND running = FindWindowW(nullptr, kWindowTitle);
        if (running == nullptr) {
            return;
        }
        ShowWindow(running, kRestore);
        SetForegroundWindow(running);
    }

    void message(std::string_view text) override {
        Result<std::wstring> wide = winsys::toUtf16(text);
        MessageBoxW(nullptr, wide ? wide->c_str() : L"", kWindowTitle, kWarningBox);
    }

    std::string environmentValue(std::string_view name) override {
        Result<std::wstring> wideName = winsys::toUtf16(name);
        if (!wideName) {
            return {};
        }
        return winsys::toUtf8(winsys::environmentVariable(wideName->c_str()).value_or(L""));
    }

    std::string userCacheFolder() override {
        return winsys::toUtf8(winsys::environmentVariable(L"LocalAppData").value_or(L""));
    }

    std::string joinPath(std::string_view base,
                         std::initializer_list<std::string_view> parts) override {
        std::string path(base);
        for (std::string_view part : parts) {
            if (!path.empty() && path.back() != '\\' && path.back() != '/') {
                path += '\\';
            }
            path += part;
        }
        return path;
    }

    std::shared_ptr<System> newSystem() override { return winsys::New(); }

    std::shared_ptr<const CorvantisBridgeFile> bridgeFile() override {
        return std::make_shared<winsys::DpapiBridgeFile>();
    }

    std::shared_ptr<HttpTransport> catalogTransport() override {
        return std::make_shared<WinHttpTransport>(
            WinHttpTransportOptions{.proxy = WinHttpTransportOptions::Proxy::system});
    }

    std::shared_ptr<HttpTransport> newLocalServiceTransport() override {
        return std::make_shared<WinHttpTransport>(
            WinHttpTransportOptions{.proxy = WinHttpTransportOptions::Proxy::none});
    }

    std::unique_ptr<WebViewWindow> createWindow(const WindowOptions& options) override {
        return createWebViewWindow(options);
    }

    void flash(void* nativeHandle) override { flashUnlessInFront(static_cast<HWND>(nativeHandle)); }

    std::string stackTrace() override { return frameList(); }
};

}  // namespace

std::unique_ptr<ShellPlatform> newShellPlatform() {
    return std::make_unique<WindowsShellPlatform>();
}

}  // namespace lumivox
