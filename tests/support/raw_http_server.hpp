#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumivox::test_support {

struct RecordedRequest {
    std::string head;  // request line and header lines as sent, up to and without the blank line
    std::string body;  // exactly Content-Length bytes
};

// A bare HTTP/1.1 server on 127.0.0.1 and a free port that records every request as it arrived
// on the wire and answers each one with the same fixed response. For checks on the exact bytes
// a client sends, which a full server's parsing hides (for example a GET that carries a body).
// Connections are served one at a time; keep-alive works when the response allows it.
class RawHttpServer {
  public:
    // `response` is the complete raw answer: status line, headers, blank line and body.
    explicit RawHttpServer(std::string response);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path = "/") const;
    std::vector<RecordedRequest> requests() const;

  private:
    void serve();
    void serveConnection(int connection);

    std::string response_;
    int listener_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

// The value of header `name` (any letter case) in a recorded head, or nothing.
std::optional<std::string> headerOf(const RecordedRequest& request, std::string_view name);

}  // namespace lumivox::test_support
