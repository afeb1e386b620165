#pragma once

#include <windows.h>

#include <string>

#include "core/error.hpp"

namespace lumivox::webview2 {

// WebView2Loader.dll, the runtime's locator that the SDK ships, loaded from the launcher's own
// folder by its full path. MinGW cannot link the SDK's MSVC static loader, so the DLL lies beside
// the program. It is never looked for along the DLL search path: a file of that name planted in
// the current folder or on PATH must not run inside the launcher.
class Loader {
  public:
    // Fails when the file is missing, cannot be read, is not a DLL for this machine or does not
    // export the environment's constructor: for the launcher, all of them mean "no runtime".
    static Result<Loader> fromProgramFolder();
    // The same for a loader at `path` (a full path, UTF-16).
    static Result<Loader> fromFile(const std::wstring& path);

    Loader(Loader&& other) noexcept;
    Loader& operator=(Loader&& other) noexcept;
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;
    ~Loader();

    // CreateCoreWebView2EnvironmentWithOptions, to be called through the SDK's own declaration.
    FARPROC createEnvironment() const { return createEnvironment_; }

  private:
    Loader(HMODULE module, FARPROC createEnvironment)
        : module_(module), createEnvironment_(createEnvironment) {}

    HMODULE module_ = nullptr;
    FARPROC createEnvironment_ = nullptr;
};

// The folder of the running program, without a trailing separator.
Result<std::wstring> programFolder();

}  // namespace lumivox::webview2
