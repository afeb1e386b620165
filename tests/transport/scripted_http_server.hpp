#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumivox::transport_test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request exactly as it arrived.
struct ScriptedRequest {
    std::string method;
    std::string target;  // the request target: a path and query, or a whole address for a proxy
    std::string path;    // the target without its query
    std::string head;    // request line and header lines, without the blank line after them
    std::string body;    // exactly Content-Length bytes
    int clientPort = 0;  // tells the client's connections apart

    // The first value of header `name`, in any letter case.
    std::optional<std::string> header(std::string_view name) const;
};

class Connection;

// The connection a handler answers on. Everything is sent as given, so a handler can answer
// in pieces, slowly, or break off half-way.
class Reply {
  public:
    explicit Reply(Connection& connection) : connection_(connection) {}

    // False once the client is gone or the server stops.
    bool send(std::string_view bytes);
    // A whole answer framed by Content-Length.
    bool answer(int status, std::string_view body, const Headers& headers = {});
    // Closes the connection at once, without another byte.
    void hangUp();

  private:
    Connection& connection_;
};

// "HTTP/1.1 <status> <reason>" and the headers, up to and including the blank line.
std::string responseHead(int status, const Headers& headers);
// `bytes` as one piece of a chunked body; no bytes make the last piece.
std::string chunk(std::string_view bytes);

using Handler = std::function<void(const ScriptedRequest&, Reply&)>;

// An HTTP/1.1 server on 127.0.0.1 and a free port, on POSIX sockets or Winsock, whose answers
// are scripted per path by the test. Each connection is served on a thread of its own and kept
// open between requests unless the handler hangs up. Requests are recorded as they arrived.
// Register handlers, then start(); the destructor stops the server and waits for its threads,
// so handlers that block must have been released by then.
class ScriptedHttpServer {
  public:
    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // Answers requests for exactly `path`; "*" answers whatever no other handler takes.
    void on(std::string path, Handler handler);
    void start();
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path.
    std::string url(std::string_view path = "/") const;
    std::vector<ScriptedRequest> requests() const;
    // How many requests arrived for `path`.
    int hits(std::string_view path) const;

  private:
    friend class Connection;
    void acceptLoop();
    void serve(std::shared_ptr<Connection> connection);
    const Handler* handlerFor(const std::string& path) const;

    std::intptr_t listener_;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::map<std::string, Handler, std::less<>> handlers_;
    mutable std::mutex mutex_;
    std::vector<ScriptedRequest> requests_;
    std::vector<std::thread> connectionThreads_;
    std::thread acceptThread_;
};

// A port on 127.0.0.1 that nothing listens on.
int unusedLoopbackPort();

}  // namespace lumivox::transport_test
