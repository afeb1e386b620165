#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/http.hpp"

namespace lumivox {

struct CurlTransportOptions {
    enum class Proxy {
        system,  // libcurl's environment settings: http_proxy, https_proxy, all_proxy, no_proxy
        none,    // always connect directly, whatever the environment says
    };
    Proxy proxy = Proxy::system;

    // A transfer that receives nothing for this long breaks off.
    std::chrono::milliseconds silenceLimit = kHttpSilenceLimit;
    // Waits out the pauses before a broken body is resumed; null means the system's clock.
    std::shared_ptr<const Clock> clock;

    // Test hooks; a shipping build leaves both empty.
    // "HOST:PORT:ADDRESS:PORT" entries: a request for HOST:PORT connects to ADDRESS:PORT while
    // TLS still checks the certificate against HOST.
    std::vector<std::string> connectTo;
    // A PEM file of the only certificate authorities to trust; empty means the system's store.
    std::string caFile;
};

namespace detail {
class CurlChannelPool;
}

// HttpTransport on libcurl. Each exchange runs on the calling thread; idle connections are
// kept for the next request to the same server. Responses may outlive the transport.
class CurlTransport final : public HttpTransport {
  public:
    explicit CurlTransport(CurlTransportOptions options = {});
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    Result<std::unique_ptr<HttpResponse>> send(const Context& context,
                                               const HttpRequest& request) override;

  private:
    std::shared_ptr<detail::CurlChannelPool> pool_;
};

}  // namespace lumivox
