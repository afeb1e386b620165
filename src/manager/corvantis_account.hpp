#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/system.hpp"

namespace lumivox {

class Manager;

// Where the companion's local account service listens and the token that proves the caller,
// as its bridge file holds them.
struct corvantisAccountBridge {
    std::string Host;  // "127.0.0.1:PORT"
    std::string Token;
};

// The launcher's side of the companion's account service: the page's account state, login and
// logout. Every call reads the bridge file afresh and talks to the service over a transport of
// its own, so nothing (no connection, no cached address) outlives a call.
class CorvantisAccount {
  public:
    using TransportFactory = std::function<std::shared_ptr<HttpTransport>()>;

    // `newTransport` makes a fresh transport that never uses a proxy: the service is on
    // loopback, and the token must not pass through anything else.
    CorvantisAccount(std::shared_ptr<const CorvantisBridgeFile> bridgeFile,
                     TransportFactory newTransport);

    Result<corvantisAccountBridge> readCorvantisBridge() const;
    // The service's answer to METHOD path: a JSON object, or null when it answered null.
    Result<json::Value> corvantisAccountRequest(std::string_view method,
                                                std::string_view path) const;
    // Makes sure the companion runs, asks its service to start a login, and opens the connect
    // page it names on the companion web host.
    Status beginCorvantisLogin(Manager& manager) const;

    // Tests shorten these; the product keeps the defaults.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(45);
    std::chrono::milliseconds bridgeWaitStep = std::chrono::milliseconds(250);
    int bridgeWaitTries = 40;

  private:
    std::shared_ptr<const CorvantisBridgeFile> bridgeFile_;
    TransportFactory newTransport_;
};

}  // namespace lumivox
