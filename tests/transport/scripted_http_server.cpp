#include "scripted_http_server.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace lumivox::transport_test {

namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
const NativeSocket kNoSocket = INVALID_SOCKET;
using AddressLength = int;

void closeSocket(NativeSocket socket) {
    closesocket(socket);
}

bool wouldBlock() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

void makeNonBlocking(NativeSocket socket) {
    u_long on = 1;
    ioctlsocket(socket, FIONBIO, &on);
}

constexpr int kSendFlags = 0;

void startSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        throw std::runtime_error("scripted server: Winsock did not start");
    }
}
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
using AddressLength = socklen_t;

void closeSocket(NativeSocket socket) {
    close(socket);
}

bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void makeNonBlocking(NativeSocket socket) {
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
}

constexpr int kSendFlags = MSG_NOSIGNAL;

void startSockets() {}
#endif

// How often a waiting thread looks whether the server stops.
constexpr auto kPoll = std::chrono::milliseconds(20);

NativeSocket native(std::intptr_t socket) {
    return static_cast<NativeSocket>(socket);
}

// Waits until `socket` can be read (or written) while the server runs; false when it stops.
bool ready(NativeSocket socket, bool forWriting, const std::atomic<bool>& stopping) {
    while (!stopping) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(socket, &set);
        timeval wait{0, static_cast<long>(
                            std::chrono::duration_cast<std::chrono::microseconds>(kPoll).count())};
        int count = select(static_cast<int>(socket) + 1, forWriting ? nullptr : &set,
                           forWriting ? &set : nullptr, nullptr, &wait);
        if (count > 0) {
            return true;
        }
        if (count < 0 && !wouldBlock()) {
            return false;
        }
    }
    return false;
}

bool sameLetters(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::optional<std::string> headerIn(std::string_view head, std::string_view name) {
    while (!head.empty()) {
        auto end = head.find("\r\n");
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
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

const char* reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

// One accepted connection: reads requests from it and sends what the handlers write.
class Connection {
  public:
    Connection(NativeSocket socket, int clientPort, const std::atomic<bool>& stopping)
        : socket_(socket), clientPort_(clientPort), stopping_(stopping) {
        makeNonBlocking(socket_);
    }
    ~Connection() { hangUp(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool open() const { return socket_ != kNoSocket; }

    void hangUp() {
        if (socket_ != kNoSocket) {
            closeSocket(std::exchange(socket_, kNoSocket));
        }
    }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            if (socket_ == kNoSocket) {
                return false;
            }
            auto sent = ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), kSendFlags);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            } else if (!wouldBlock() || !ready(socket_, true, stopping_)) {
                hangUp();
                return false;
            }
        }
        return true;
    }

    // The next whole request, or nothing when the client closed or the server stops.
    std::optional<ScriptedRequest> nextRequest() {
        std::size_t headEnd;
        while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!receive()) {
                return std::nullopt;
            }
        }
        ScriptedRequest request;
        request.head = pending_.substr(0, headEnd);
        pending_.erase(0, headEnd + 4);
        const std::string_view requestLine(request.head.data(), request.head.find("\r\n"));
        const auto firstSpace = requestLine.find(' ');
        const auto secondSpace = requestLine.find(' ', firstSpace + 1);
        request.method = std::string(requestLine.substr(0, firstSpace));
        request.target =
            std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
        request.path = request.target.substr(0, request.target.find('?'));
        request.clientPort = clientPort_;
        std::size_t length = 0;
        if (auto announced = request.header("Content-Length")) {
            length = std::stoul(*announced);
        }
        while (pending_.size() < length) {
            if (!receive()) {
                return std::nullopt;
            }
        }
        request.body = pending_.substr(0, length);
        pending_.erase(0, length);
        return request;
    }

  private:
    bool receive() {
        char buffer[16384];
        for (;;) {
            if (socket_ == kNoSocket) {
                return false;
            }
            auto got = recv(socket_, buffer, sizeof buffer, 0);
            if (got > 0) {
                pending_.append(buffer, static_cast<std::size_t>(got));
                return true;
            }
            if (got == 0 || !wouldBlock() || !ready(socket_, false, stopping_)) {
                return false;
            }
        }
    }

    NativeSocket socket_;
    int clientPort_;
    const std::atomic<bool>& stopping_;
    std::string pending_;
};

std::optional<std::string> ScriptedRequest::header(std::string_view name) const {
    const auto lineEnd = head.find("\r\n");
    return lineEnd == std::string::npos
               ? std::nullopt
               : headerIn(std::string_view(head).substr(lineEnd + 2), name);
}

bool Reply::send(std::string_view bytes) {
    return connection_.send(bytes);
}

bool Reply::answer(int status, std::string_view body, const Headers& headers) {
    Headers all = headers;
    all.emplace_back("Content-Length", std::to_string(body.size()));
    return send(responseHead(status, all)) && send(body);
}

void Reply::hangUp() {
    connection_.hangUp();
}

std::string responseHead(int status, const Headers& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    return head + "\r\n";
}

std::string chunk(std::string_view bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + std::string(bytes) + "\r\n";
}

ScriptedHttpServer::ScriptedHttpServer() {
    startSockets();
    NativeSocket listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == kNoSocket) {
        throw std::runtime_error("scripted server: no socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AddressLength length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closeSocket(listener);
        throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
    }
    makeNonBlocking(listener);
    listener_ = static_cast<std::intptr_t>(listener);
    port_ = ntohs(address.sin_port);
}

ScriptedHttpServer::~ScriptedHttpServer() {
    stop();
    closeSocket(native(listener_));
}

void ScriptedHttpServer::on(std::string path, Handler handler) {
    handlers_[std::move(path)] = std::move(handler);
}

void ScriptedHttpServer::start() {
    if (!acceptThread_.joinable()) {
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }
}

void ScriptedHttpServer::stop() {
    stopping_ = true;
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(connectionThreads_);
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

std::string ScriptedHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<ScriptedRequest> ScriptedHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptedHttpServer::hits(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::ranges::count_if(
        requests_, [&](const ScriptedRequest& request) { return request.path == path; }));
}

void ScriptedHttpServer::acceptLoop() {
    const NativeSocket listener = native(listener_);
    while (ready(listener, false, stopping_)) {
        sockaddr_in peer{};
        AddressLength length = sizeof peer;
        NativeSocket socket = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (socket == kNoSocket) {
            continue;
        }
        auto connection = std::make_shared<Connection>(socket, ntohs(peer.sin_port), stopping_);
        std::lock_guard lock(mutex_);
        connectionThreads_.emplace_back([this, connection] { serve(connection); });
    }
}

void ScriptedHttpServer::serve(std::shared_ptr<Connection> connection) {
    while (connection->open()) {
        auto request = connection->nextRequest();
        if (!request) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        Reply reply(*connection);
        if (const Handler* handler = handlerFor(request->path)) {
            (*handler)(*request, reply);
        } else {
            reply.answer(404, "no handler", {{"Content-Type", "text/plain"}});
        }
        if (auto wish = request->header("Connection"); wish && sameLetters(*wish, "close")) {
            return;
        }
    }
}

const Handler* ScriptedHttpServer::handlerFor(const std::string& path) const {
    auto found = handlers_.find(path);
    if (found == handlers_.end()) {
        found = handlers_.find("*");
    }
    return found == handlers_.end() ? nullptr : &found->second;
}

int unusedLoopbackPort() {
    startSockets();
    NativeSocket probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AddressLength length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    closeSocket(probe);
    return ntohs(address.sin_port);
}

}  // namespace lumivox::transport_test
