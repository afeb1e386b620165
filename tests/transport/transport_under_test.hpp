#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/http.hpp"

namespace lumivox::transport_test {

enum class ProxyChoice {
    system,  // what the platform's proxy settings say
    none,    // always direct
};

// What tests shorten or replace: the limit on silence and the clock the resume pauses use.
struct Tuning {
    std::chrono::milliseconds silenceLimit = kHttpSilenceLimit;
    std::shared_ptr<const Clock> clock;
};

// The platform's transport: libcurl on Linux, WinHTTP on Windows. The same test cases run
// against both.
std::unique_ptr<HttpTransport> makeTransport(ProxyChoice proxy = ProxyChoice::none,
                                             const Tuning& tuning = {});

// Cases a platform's transport cannot be held to, each with the reason; null where it can.
struct KnownLimits {
    const char* systemProxy = nullptr;
    const char* chunkedBodyBreakingOff = nullptr;
};
const KnownLimits& knownLimits();

// Points the platform's own proxy setting at `proxyUrl` ("http://127.0.0.1:PORT") for as long
// as it lives, for transports made afterwards.
class SystemProxyOverride {
  public:
    explicit SystemProxyOverride(const std::string& proxyUrl);
    ~SystemProxyOverride();
    SystemProxyOverride(const SystemProxyOverride&) = delete;
    SystemProxyOverride& operator=(const SystemProxyOverride&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline HttpRequest getRequest(std::string url,
                              std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    HttpRequest request;
    request.url = std::move(url);
    request.timeout = timeout;
    return request;
}

// Reads the whole body in pieces of `piece` bytes.
inline Result<std::string> readBody(HttpResponse& response, std::size_t piece = 16 * 1024) {
    std::string body;
    std::vector<char> buffer(piece);
    for (;;) {
        auto got = response.read(buffer);
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            return body;
        }
        body.append(buffer.data(), *got);
    }
}

// Deterministic filler bytes that differ from position to position.
inline std::string patternBytes(std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace lumivox::transport_test
