#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace lumivox {

namespace detail {
class BridgeSession;
}

struct WineBridgeOptions {
    // The program to start and its arguments: wineBridgeCommand() for the real bridge.
    std::vector<std::string> command;
    // Set in the bridge's environment on top of the launcher's own, which it inherits (so
    // WINEPREFIX is honoured). WINEDEBUG=-all is always set.
    std::vector<std::pair<std::string, std::string>> environment;
    // Variables of the launcher's environment that the bridge, and so every program it starts
    // (an installer, an app, the user's browser), does not inherit: those the launcher set
    // for its own web engine.
    std::vector<std::string> withheld;
    // Wine's own messages on the launcher's standard error. Off by default: the processes of
    // the Wine session that the bridge starts (the wineserver, the desktop) keep whatever
    // standard error they were given open for as long as the session lasts, which holds up
    // anyone who reads the launcher's standard error to its end.
    bool inheritStandardError = false;
    // How long a request that answers at once may take, the start of Wine included: the first
    // start on a fresh prefix takes about ten seconds.
    std::chrono::milliseconds quickLimit = std::chrono::seconds(30);
};

// `wine <bridgeProgram>`.
std::vector<std::string> wineBridgeCommand(const std::filesystem::path& bridgeProgram);

// winsys-bridge.exe under Wine (docs/winsys-bridge.md): started on the first request, started
// again on the next request after it has died. Requests from any number of threads overlap;
// each waits for its own reply. Destroying the bridge ends its input, gives it a moment to
// answer what still runs and end, and then ends it by force.
class WineBridge {
  public:
    explicit WineBridge(WineBridgeOptions options);
    ~WineBridge();
    WineBridge(const WineBridge&) = delete;
    WineBridge& operator=(const WineBridge&) = delete;

    // Sends `request` (an object with its "op" and fields; the id is added here) and returns
    // the reply's "value", or its "error" as the error. Fails when the reply does not come
    // within the quick limit, and then cancels the request.
    Result<json::Value> request(json::Value request);
    // The same for requests that last as long as a program does ("run", "close"): waits until
    // `context` ends, then cancels the request, waits a moment for the bridge to end it and
    // returns the context's error.
    Result<json::Value> request(const Context& context, json::Value request);

    // Whether a bridge has answered a request since this object was made or the bridge last
    // rested: Wine was up.
    bool answered() const { return answered_.load(); }
    // Ends the running bridge, unless a request waits for its reply; the next request starts
    // a new one. Whether a bridge was ended. Does not wait for it to end.
    bool rest();
    // Reaps a bridge that has ended, rather than on the next request.
    void releaseEnded();
    // When the last request that is not one of the page's look-ups ("installed", "running",
    // "runningEach", "readBridgeFile") was made; the clock's epoch when none was.
    std::chrono::steady_clock::time_point lastOperation() const;
    // The running bridge's process id, or -1 when none runs.
    pid_t processId() const;

  private:
    Result<std::shared_ptr<detail::BridgeSession>> session();
    Result<json::Value> exchange(const Context* context, json::Value request);

    const WineBridgeOptions options_;
    mutable std::mutex mutex_;
    std::shared_ptr<detail::BridgeSession> session_;
    std::atomic<bool> answered_ = false;
    std::atomic<std::chrono::steady_clock::rep> lastOperation_ = 0;
};

}  // namespace lumivox
