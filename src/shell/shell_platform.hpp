#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "catalog/catalog.hpp"
#include "core/http.hpp"
#include "core/system.hpp"
#include "page/web_view.hpp"

// What the launcher's start-up needs from the platform it runs on. src/main.cpp runs the same
// steps on Windows and Linux; each build supplies one ShellPlatform.
namespace lumivox {

// Held for the life of the process so that no second launcher starts in the user's session;
// releasing it (the destructor) lets a new launcher start at once.
class SingleInstanceGuard {
  public:
    virtual ~SingleInstanceGuard() = default;
};

struct SingleInstance {
    bool otherIsRunning = false;
    // Null when the guard could not be taken for another reason: the launcher then runs without.
    std::unique_ptr<SingleInstanceGuard> guard;
};

class ShellPlatform {
  public:
    virtual ~ShellPlatform() = default;

    virtual SingleInstance claimSingleInstance() = 0;
    // Brings the running launcher's window to the front, if there is one.
    virtual void focusExisting() = 0;
    // A warning box with the launcher's title; returns when the user dismissed it.
    virtual void message(std::string_view text) = 0;

    // The environment variable's value as UTF-8; empty when it is unset.
    virtual std::string environmentValue(std::string_view name) = 0;
    // The user cache folder, or empty when it cannot be determined.
    virtual std::string userCacheFolder() = 0;
    // `base` followed by `parts`, joined with the platform's separator.
    virtual std::string joinPath(std::string_view base,
                                 std::initializer_list<std::string_view> parts) = 0;

    virtual std::shared_ptr<System> newSystem() = 0;
    virtual std::shared_ptr<const CorvantisBridgeFile> bridgeFile() = 0;
    // The catalog client's transport, through the system's proxy.
    virtual std::shared_ptr<HttpTransport> catalogTransport() = 0;
    // A fresh transport for the companion's local account service, never through a proxy.
    virtual std::shared_ptr<HttpTransport> newLocalServiceTransport() = 0;

    virtual std::unique_ptr<WebViewWindow> createWindow(const WindowOptions& options) = 0;
    // Draws the user's attention to the window unless it is already in front.
    virtual void flash(void* nativeHandle) = 0;
    // The calling thread's stack, for the panic log; empty where the platform has none.
    virtual std::string stackTrace() = 0;
};

// The platform of this build.
std::unique_ptr<ShellPlatform> newShellPlatform();

}  // namespace lumivox
