/*
 * Loads WebView2Loader.dll from the running program's folder and looks up the one function the
 * launcher needs from it. programFolder gives the folder, fromProgramFolder adds the file name,
 * and fromFile makes a Loader only when both the module and the export were found. From then on
 * the Loader owns the module, so a pointer taken from createEnvironment must not be called once
 * the Loader is gone.
 */
#include "platform/windows/webview2_loader.hpp"

#include <utility>

#include "platform/windows/winsys/windows_error.hpp"

namespace lumivox::webview2 {
namespace {

constexpr const wchar_t* kLoaderFile = L"WebView2Loader.dll";
constexpr const char* kCreateEnvironment = "CreateCoreWebView2EnvironmentWithOptions";

}  // namespace

Result<std::wstring> programFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::unexpected(
                winsys::windowsError("cannot find the program's own file", GetLastError()));
        }
        // A full buffer may hold a cut path (the call says so only on newer systems).
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        // Tries 260 characters, then 520, 1040 and so on, until the path fits with its terminator.
        path.resize(path.size() * 2);
    }
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return std::unexpected(Error("the program's own path has no folder"));
    }
    // Cuts the separator too: C:\Apps\x.exe gives C:\Apps, and C:\x.exe gives C:, which the
    // backslash added in fromProgramFolder completes again.
    path.resize(separator);
    return path;
}

Result<Loader> Loader::fromProgramFolder() {
    Result<std::wstring> folder = programFolder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return fromFile(*folder + L"\\" + kLoaderFile);
}

Result<Loader> Loader::fromFile(const std::wstring& path) {
    // The DLL's own imports come from its folder and System32 only, never the current folder
    // or PATH.
    HMODULE module = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return std::unexpected(
            winsys::windowsError("cannot load the WebView2 loader", GetLastError()));
    }
    FARPROC create = GetProcAddress(module, kCreateEnvironment);
    if (create == nullptr) {
        // No Loader owns the module yet, so it has to be released by hand.
        FreeLibrary(module);
        return std::unexpected(
            Error("the WebView2 loader has no CreateCoreWebView2EnvironmentWithOptions"));
    }
    return Loader(module, create);
}

Loader::Loader(Loader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      createEnvironment_(std::exchange(other.createEnvironment_, nullptr)) {}

Loader& Loader::operator=(Loader&& other) noexcept {
    if (this != &other) {
        // The old module goes first, because the next assignment overwrites the only handle to it.
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
        module_ = std::exchange(other.module_, nullptr);
        createEnvironment_ = std::exchange(other.createEnvironment_, nullptr);
    }
    return *this;
}

Loader::~Loader() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
}

}  // namespace lumivox::webview2
