/*
 * Carries JSON messages between the window thread and the page's browser over one TCP socket.
 * connect takes the address from the environment and returns a link only once the connection
 * stands; the constructor then starts a thread that runs read. That thread cuts the byte stream
 * into lines and posts one task per message, so the receiver runs wherever post runs its tasks.
 * The destructor silences the receiver before it stops the thread.
 */
#include "browser_link.hpp"

#include <ws2tcpip.h>

#include <string>
#include <utility>
#include <vector>

namespace lumivox::webview2_standin {
namespace {

std::string address() {
    std::vector<char> value(256, '\0');
    const DWORD length = GetEnvironmentVariableA("LUMIVOX_WEBVIEW2_STANDIN_BROWSER", value.data(),
                                                 static_cast<DWORD>(value.size()));
    // A length of 256 or more is the size needed, not a text, and counts as no address.
    return length > 0 && length < value.size() ? std::string(value.data(), length) : std::string();
}

}  // namespace

std::unique_ptr<BrowserLink> BrowserLink::connect(std::function<void(std::function<void()>)> post,
                                                  Receive receive) {
    const std::string named = address();
    const std::size_t colon = named.rfind(':');
    if (colon == std::string::npos) {
        return nullptr;
    }
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return nullptr;
    }
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<u_short>(std::stoi(named.substr(colon + 1))));
    inet_pton(AF_INET, named.substr(0, colon).c_str(), &peer.sin_addr);
    if (socket == INVALID_SOCKET ||
        ::connect(socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        if (socket != INVALID_SOCKET) {
            closesocket(socket);
        }
        return nullptr;
    }
    // Each message is one small write that must go at once, never held back for the next.
    BOOL noDelay = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    return std::unique_ptr<BrowserLink>(
        new BrowserLink(socket, std::move(post), std::move(receive)));
}

BrowserLink::BrowserLink(SOCKET socket, std::function<void(std::function<void()>)> post,
                         Receive receive)
    : socket_(socket),
      post_(std::move(post)),
      receive_(std::make_shared<Receive>(std::move(receive))) {
    // Started last, since the reader uses socket_, post_ and receive_ from its first step.
    reader_ = std::thread([this] { read(); });
}

// The receiver is emptied first because the ended recv makes the reader post one more task.
// shutdown wakes a reader blocked in recv; without it, join could wait for as long as the other
// side stays silent.
BrowserLink::~BrowserLink() {
    *receive_ = nullptr;
    shutdown(socket_, SD_BOTH);
    closesocket(socket_);
    reader_.join();
}

void BrowserLink::send(const nlohmann::json& message) {
    const std::string line = message.dump() + "\n";
    std::size_t sent = 0;
    // send may take just part of the line, so the rest goes out in further calls.
    while (sent < line.size()) {
        const int got =
            ::send(socket_, line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (got <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(got);
    }
}

void BrowserLink::read() {
    std::string pending;
    std::vector<char> chunk(65536);
    for (;;) {
        const int got = recv(socket_, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (got <= 0) {
            // The browser's side went away (its browser died); after the link's own end the
            // task finds nothing to tell.
            post_([receive = receive_] {
                if (*receive) {
                    (*receive)({{"type", "gone"}});
                }
            });
            return;
        }
        pending.append(chunk.data(), static_cast<std::size_t>(got));
        // One recv may bring several lines or part of one: what follows the last line break stays
        // in pending until the next chunk completes it.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            // With exceptions off, a line that is not JSON comes back as discarded and is skipped.
            nlohmann::json message = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            if (message.is_discarded()) {
                continue;
            }
            post_([receive = receive_, message = std::move(message)] {
                if (*receive) {
                    (*receive)(message);
                }
            });
        }
    }
}

}  // namespace lumivox::webview2_standin
