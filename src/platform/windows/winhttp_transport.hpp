#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "core/http.hpp"

namespace lumivox {

struct WinHttpTransportOptions {
    enum class Proxy {
        // The system's proxy: automatic detection and configuration scripts where Windows
        // offers them (8.1 and later), else the proxy configured for WinHTTP.
        system,
        // Always connect directly, whatever the system says.
        none,
    };
    Proxy proxy = Proxy::system;

    // A transfer that receives nothing for this long breaks off.
    std::chrono::milliseconds silenceLimit = kHttpSilenceLimit;
    // Waits out the pauses before a broken body is resumed; null means the system's clock.
    std::shared_ptr<const Clock> clock;

    // Test hook; a shipping build leaves it empty. A proxy ("127.0.0.1:PORT") used for every
    // request instead of the system's, which Wine's WinHTTP does not offer to tests.
    std::string namedProxy;
};

namespace detail {
class WinHttpSession;
}

// HttpTransport on WinHTTP, in its asynchronous mode: the caller's thread only waits, so a
// context that ends or an exchange that runs out of time returns at once, whatever the network
// is doing. The session keeps idle connections for the next request to the same server.
// Responses may outlive the transport.
class WinHttpTransport final : public HttpTransport {
  public:
    explicit WinHttpTransport(WinHttpTransportOptions options = {});
    ~WinHttpTransport() override;
    WinHttpTransport(const WinHttpTransport&) = delete;
    WinHttpTransport& operator=(const WinHttpTransport&) = delete;

    Result<std::unique_ptr<HttpResponse>> send(const Context& context,
                                               const HttpRequest& request) override;

  private:
    std::shared_ptr<detail::WinHttpSession> session_;
};

}  // namespace lumivox
