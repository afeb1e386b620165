#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http.hpp"

namespace lumivox {

// A transport together with the whole-exchange time-out of its requests. Several clients may
// share one transport (and so its connections) with different time-outs.
class HttpClient {
  public:
    HttpClient() = default;
    HttpClient(std::shared_ptr<HttpTransport> transport,
               std::optional<std::chrono::milliseconds> timeout)
        : transport_(std::move(transport)), timeout_(timeout) {}

    // The same transport with another time-out.
    HttpClient withTimeout(std::optional<std::chrono::milliseconds> timeout) const {
        return HttpClient(transport_, timeout);
    }

    // Checks that `url` can form a request: an absolute http or https address with a host.
    // The error is the request builder's, distinct from any failure of the exchange.
    static Status checkRequestUrl(std::string_view url);

    // Sends a GET with the given headers. Fails with the builder's error (ErrorIdentity::none,
    // text starting "invalid request URL") before anything is sent, or with the exchange's error.
    Result<std::unique_ptr<HttpResponse>> get(
        const Context& context, std::string url,
        std::vector<std::pair<std::string, std::string>> headers = {}) const;
    Result<std::unique_ptr<HttpResponse>> send(const Context& context, HttpRequest request) const;

    const std::shared_ptr<HttpTransport>& transport() const { return transport_; }
    std::optional<std::chrono::milliseconds> timeout() const { return timeout_; }

  private:
    std::shared_ptr<HttpTransport> transport_;
    std::optional<std::chrono::milliseconds> timeout_;
};

// Reads the body to its end, but at most `limit` bytes; what lies beyond is left unread.
Result<std::string> readBody(HttpResponse& response, std::size_t limit);
// Reads and throws away at most `limit` bytes, so a short error answer leaves the connection
// reusable. Errors are ignored: the answer is being discarded anyway.
void drainBody(HttpResponse& response, std::size_t limit);

}  // namespace lumivox
