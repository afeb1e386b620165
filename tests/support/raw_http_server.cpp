/*
 * Accepts TCP connections on a loopback port, stores the raw head and body of each complete
 * request, and sends back the same prepared bytes. The constructor opens the listener and starts a
 * thread running serve(), which hands one connection at a time to serveConnection(). Both wait
 * through readable(), whose short polls let the destructor's stop flag end them. The recorded
 * requests are shared with the test's thread under mutex_, and headerOf() searches a recorded
 * head.
 */
#include "support/raw_http_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

namespace lumivox::test_support {

namespace {

// Bounds how long a waiting thread can overlook the stop flag, and so how long the destructor's
// join waits on an idle connection.
constexpr int kPollMilliseconds = 20;

bool sameLetters(std::string_view a, std::string_view b) {
    // The casts matter: std::tolower is undefined for a negative char, which a byte above 127 may
    // be.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Waits for the socket to become readable while the server runs; false when it stops first.
bool readable(int socket, const std::atomic<bool>& stopping) {
    pollfd watch{socket, POLLIN, 0};
    while (!stopping) {
        int ready = poll(&watch, 1, kPollMilliseconds);
        if (ready > 0) {
            return true;
        }
        if (ready < 0) {
            return false;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> headerOf(const RecordedRequest& request, std::string_view name) {
    std::string_view rest = request.head;
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        // The last header line has no CRLF, because the head is cut before the blank line. Without
        // this case npos + 2 would wrap round to 1 and the loop would read part of the line again.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !sameLetters(line.substr(0, colon), name)) {
            continue;
        }
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        return std::string(value);
    }
    return std::nullopt;
}

RawHttpServer::RawHttpServer(std::string response) : response_(std::move(response)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        throw std::runtime_error("raw server: no socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // A constructor that throws gets no destructor call, so the socket must be closed here.
        close(listener_);
        throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    // The order matters: the flag lets the thread finish, and the listener is closed once the
    // thread no longer uses it.
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::string RawHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> RawHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RawHttpServer::serve() {
    while (readable(listener_, stopping_)) {
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            serveConnection(connection);
            close(connection);
        }
    }
}

void RawHttpServer::serveConnection(int connection) {
    std::string pending;
    char buffer[16384];
    const auto receive = [&]() {
        if (!readable(connection, stopping_)) {
            return false;
        }
        ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        return true;
    };
    for (;;) {
        // pending outlives one request: bytes that arrived beyond its body are the start of the
        // next one.
        std::size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            if (!receive()) {
                return;
            }
        }
        RecordedRequest request{pending.substr(0, headEnd), {}};
        pending.erase(0, headEnd + 4);
        std::size_t bodyLength = 0;
        if (auto announced = headerOf(request, "Content-Length")) {
            bodyLength = std::stoul(*announced);
        }
        while (pending.size() < bodyLength) {
            if (!receive()) {
                return;
            }
        }
        request.body = pending.substr(0, bodyLength);
        pending.erase(0, bodyLength);
        {
            // Recorded before the answer goes out, so a client that has its response finds its
            // request in requests().
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
        }
        std::string_view out = response_;
        while (!out.empty()) {
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
            // would end the test process. send may take fewer bytes than offered, hence the loop.
            ssize_t sent = send(connection, out.data(), out.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return;
            }
            out.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
}

}  // namespace lumivox::test_support
