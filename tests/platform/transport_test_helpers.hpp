#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "platform/curl_transport.hpp"

namespace lumivox::transport_test {

// Loopback test servers are reached directly, whatever proxy the developer's shell names.
inline CurlTransportOptions loopbackOptions() {
    CurlTransportOptions options;
    options.proxy = CurlTransportOptions::Proxy::none;
    return options;
}

inline HttpRequest getRequest(std::string url,
                              std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    HttpRequest request;
    request.url = std::move(url);
    request.timeout = timeout;
    return request;
}

// Reads the whole body in pieces of `piece` bytes.
inline Result<std::string> readInPieces(HttpResponse& response, std::size_t piece = 16 * 1024) {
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

}  // namespace lumivox::transport_test
