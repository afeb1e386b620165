#include <cstdlib>

#include "platform/linux/curl_transport.hpp"
#include "transport_under_test.hpp"

namespace lumivox::transport_test {

std::unique_ptr<HttpTransport> makeTransport(ProxyChoice proxy, const Tuning& tuning) {
    CurlTransportOptions options;
    options.proxy = proxy == ProxyChoice::none ? CurlTransportOptions::Proxy::none
                                               : CurlTransportOptions::Proxy::system;
    options.silenceLimit = tuning.silenceLimit;
    options.clock = tuning.clock;
    return std::make_unique<CurlTransport>(options);
}

const KnownLimits& knownLimits() {
    static const KnownLimits none;
    return none;
}

// libcurl takes its proxy from the environment.
SystemProxyOverride::SystemProxyOverride(const std::string& proxyUrl) {
    for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY"}) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("http_proxy", proxyUrl.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
}

SystemProxyOverride::~SystemProxyOverride() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

}  // namespace lumivox::transport_test
