/*
 * Answers HTTP requests on a loopback port with a repeatable body that arrives whole, broken off
 * or stalled, depending on the requested path. runBodyServer builds the byte pattern, prints its
 * port for the parent process and accepts connections until the process is killed. Each connection
 * runs serve in a detached thread, which keeps answering requests until a send or receive fails or
 * the path calls for an early end. The threads share the pattern and do not change it.
 */
#include "body_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumivox::bench {

namespace {

constexpr std::size_t kPatternSize = 1024 * 1024;

// send may take just part of the data, so the loop advances by what was taken. MSG_NOSIGNAL turns
// a client that hung up into a false result instead of a SIGPIPE that would end the whole server.
bool sendAll(int connection, std::string_view data) {
    while (!data.empty()) {
        ssize_t sent = send(connection, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The body's bytes from `from` up to `to`: the pattern, repeated from the body's start.
bool sendBody(int connection, const std::string& pattern, std::uint64_t from, std::uint64_t to) {
    while (from < to) {
        // With the 1048576-byte pattern, offset 1500000 falls at 451424, which leaves 597152 bytes
        // before the pattern has to start over.
        const std::size_t at = static_cast<std::size_t>(from % pattern.size());
        const std::uint64_t room = pattern.size() - at;
        const std::size_t piece = static_cast<std::size_t>(to - from < room ? to - from : room);
        if (!sendAll(connection, std::string_view(pattern).substr(at, piece))) {
            return false;
        }
        from += piece;
    }
    return true;
}

// The first byte a "Range: bytes=N-" header of `head` asks for; 0 without one.
std::uint64_t rangeStart(const std::string& head) {
    // The leading line break ties the match to the start of a header line. stoull stops at the
    // dash, so "bytes=100-" gives 100.
    const std::string name = "\r\nRange: bytes=";
    const auto at = head.find(name);
    return at == std::string::npos ? 0 : std::stoull(head.substr(at + name.size()));
}

// Answers /drops as a server that takes byte ranges does, but breaks every answer off at the
// next third of the body: a whole transfer takes two drops and two resumptions.
bool serveDropping(int connection, const std::string& head, std::uint64_t bodySize,
                   const std::string& pattern) {
    const std::uint64_t start = rangeStart(head);
    std::uint64_t cut = bodySize;
    // For a body of 300 bytes, start 0 is cut at 100 and start 100 at 200; start 200 has no third
    // beyond it and runs to 300.
    for (std::uint64_t third : {bodySize / 3, bodySize / 3 * 2}) {
        if (third > start) {
            cut = third;
            break;
        }
    }
    std::string answer = start == 0 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n";
    if (start > 0) {
        answer += "Content-Range: bytes " + std::to_string(start) + "-" +
                  std::to_string(bodySize - 1) + "/" + std::to_string(bodySize) + "\r\n";
    }
    // Content-Length promises the whole remainder even when the cut comes earlier, so the client
    // can tell a drop from a complete answer.
    answer +=
        "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n"
        "ETag: \"bench-body\"\r\nContent-Length: " +
        std::to_string(bodySize - start) + "\r\n\r\n";
    // A planned cut also gives false, which makes serve return so that its thread closes the
    // connection.
    return sendAll(connection, answer) && sendBody(connection, pattern, start, cut) &&
           cut == bodySize;
}

// Blocks until the client closes the connection.
void waitForClose(int connection) {
    char sink[4096];
    while (recv(connection, sink, sizeof sink, 0) > 0) {
    }
}

void serve(int connection, std::uint64_t bodySize, const std::string& pattern) {
    std::string pending;
    char buffer[8192];
    for (;;) {
        std::size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string requestHead = pending.substr(0, headEnd);
        const std::string requestLine = pending.substr(0, pending.find("\r\n"));
        // Bytes after the blank line belong to the next request on this connection, so they stay
        // in `pending`.
        pending.erase(0, headEnd + 4);
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: " +
            std::to_string(bodySize) + "\r\n\r\n";
        if (requestLine.starts_with("GET /stall-head ")) {
            waitForClose(connection);
            return;
        }
        if (requestLine.starts_with("GET /drops ")) {
            if (!serveDropping(connection, requestHead, bodySize, pattern)) {
                return;  // the connection closes half-way
            }
            continue;
        }
        if (requestLine.starts_with("GET /stall ")) {
            sendAll(connection, head);
            sendAll(connection, std::string_view(pattern).substr(0, 1000));
            waitForClose(connection);
            return;
        }
        if (!sendAll(connection, head)) {
            return;
        }
        // Each pass starts at the pattern's beginning, so this body equals the one sendBody
        // produces and both have the same digest.
        for (std::uint64_t left = bodySize; left > 0;) {
            std::size_t piece =
                left < pattern.size() ? static_cast<std::size_t>(left) : pattern.size();
            if (!sendAll(connection, std::string_view(pattern).substr(0, piece))) {
                return;
            }
            left -= piece;
        }
    }
}

}  // namespace

void runBodyServer(std::uint64_t bodySize) {
    std::string pattern(kPatternSize, '\0');
    std::uint32_t state = 12345;
    for (auto& byte : pattern) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        listen(listener, 64) ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length)) {
        std::perror("body server");
        std::exit(1);
    }
    std::printf("%d\n", ntohs(address.sin_port));
    // Output to a pipe is buffered; without the flush the parent would wait for the port while
    // this process sits in accept4.
    std::fflush(stdout);
    for (;;) {
        int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        // The reference to `pattern` stays valid in detached threads because this function does
        // not return.
        std::thread([connection, bodySize, &pattern] {
            serve(connection, bodySize, pattern);
            close(connection);
        }).detach();
    }
}

}  // namespace lumivox::bench
