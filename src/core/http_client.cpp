/*
 * Checks a request's URL, sets the client's time-out on it and passes it to the transport, with
 * get() going through send(). The body helpers then pull from the response in bounded pieces until
 * it ends, fails or reaches the limit.
 */
#include "core/http_client.hpp"

#include <array>

#include "core/url.hpp"

namespace lumivox {

Status HttpClient::checkRequestUrl(std::string_view url) {
    auto parsed = parseUrl(url);
    if (!parsed || parsed->host.empty() ||
        (parsed->scheme != "http" && parsed->scheme != "https")) {
        return failure("invalid request URL \"" + std::string(url) + "\"");
    }
    return {};
}

Result<std::unique_ptr<HttpResponse>> HttpClient::get(
    const Context& context, std::string url,
    std::vector<std::pair<std::string, std::string>> headers) const {
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return send(context, std::move(request));
}

Result<std::unique_ptr<HttpResponse>> HttpClient::send(const Context& context,
                                                       HttpRequest request) const {
    if (auto valid = checkRequestUrl(request.url); !valid) {
        return std::unexpected(valid.error());
    }
    // Replaces whatever time-out the caller put in the request, even when the client has none.
    request.timeout = timeout_;
    return transport_->send(context, request);
}

Result<std::string> readBody(HttpResponse& response, std::size_t limit) {
    std::string body;
    std::array<char, 64 * 1024> buffer{};
    while (body.size() < limit) {
        // Capping the request keeps bytes past the limit unread: for a limit of 100,000, a full
        // first read of 65,536 leaves 34,464 to ask for.
        std::size_t want = std::min(buffer.size(), limit - body.size());
        auto got = response.read(std::span<char>(buffer.data(), want));
        if (!got) {
            // The part already read is dropped; the caller gets only the error.
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            break;
        }
        body.append(buffer.data(), *got);
    }
    return body;
}

void drainBody(HttpResponse& response, std::size_t limit) {
    std::array<char, 16 * 1024> buffer{};
    std::size_t drained = 0;
    // A body longer than the limit stays partly unread, which costs the connection its reuse.
    while (drained < limit) {
        std::size_t want = std::min(buffer.size(), limit - drained);
        auto got = response.read(std::span<char>(buffer.data(), want));
        if (!got || *got == 0) {
            return;
        }
        drained += *got;
    }
}

}  // namespace lumivox
