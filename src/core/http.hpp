#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace lumivox {

// How long a transfer may go without receiving a byte, connecting and waiting for the head
// included, before it counts as broken off. Time the caller spends not reading does not count.
inline constexpr std::chrono::milliseconds kHttpSilenceLimit{60'000};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Covers the whole exchange: connecting, sending, the answer's head and reading its body.
    // None means no limit beyond the context's.
    std::optional<std::chrono::milliseconds> timeout;
    // A GET whose body breaks off fetches the rest with range requests where the answer allows
    // it (a 200 that accepts byte ranges, with a length and a strong validator). The caller
    // reads one unbroken body; what cannot be joined safely fails like any broken body.
    bool resumable = false;
};

// An answer whose head has arrived. The body is read in pieces of the caller's size; the
// exchange's time-out and the request's context still apply while it is read. Destroying the
// response closes it (a connection with an unread body is not reused).
class HttpResponse {
  public:
    virtual ~HttpResponse() = default;
    virtual int status() const = 0;
    // The announced length of the body, or -1 when the answer announced none.
    virtual std::int64_t contentLength() const = 0;
    // Case-insensitive header lookup; the first value when the header repeats.
    virtual std::optional<std::string> header(std::string_view name) const = 0;
    // Fills the front of `buffer` with the next bytes of the body and returns their count;
    // 0 means the body ended normally. An error means the body broke off, timed out, or the
    // context ended (then the error is the context's).
    virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

// Sends requests. Redirects are never followed: a 3xx answer is the final response.
// Implementations reuse connections and are safe for concurrent use from any thread.
class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    // Returns once the answer's head has arrived. Fails when the request cannot be built
    // (a URL it cannot use), cannot be sent, or the context ends first (the context's error).
    virtual Result<std::unique_ptr<HttpResponse>> send(const Context& context,
                                                       const HttpRequest& request) = 0;
};

}  // namespace lumivox
