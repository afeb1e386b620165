// An office proxy that asks who you are: HTTPS through a CONNECT proxy on loopback that answers
// 407 until it is sent the credentials the proxy setting carries.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/curl_transport.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch_directory.hpp"
#include "support/test_certificates.hpp"
#include "transport/transport_under_test.hpp"

namespace lumivox {
namespace {

using namespace transport_test;
using test_support::LoopbackServer;
using test_support::ScratchDirectory;
using test_support::TestCertificateAuthority;

// The name does not have to resolve: with an HTTP proxy the client sends it inside CONNECT, and
// the proxy below connects to loopback whatever name was asked for. The server certificate is
// issued for this name, so TLS verification still applies.
constexpr char kHost[] = "catalog.lumivox.example";
// "office-user:s3cret" in Base64.
constexpr char kExpectedCredentials[] = "Basic b2ZmaWNlLXVzZXI6czNjcmV0";

// Owns one file descriptor and closes it when destroyed; -1 means it holds none. Declaring the
// move operations removes the copies, so two objects cannot close the same descriptor.
class Socket {
  public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() { reset(); }
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    int get() const { return fd_; }
    // Ends traffic but keeps the descriptor open. A thread blocked in accept() on it wakes up, and
    // the number cannot be handed to another socket while that thread still uses it.
    void shutDown() const {
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
        }
    }
    void reset() {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }

  private:
    int fd_;
};

// send() may take part of the data: if it accepts 60 of 100 bytes, the loop goes on with the other
// 40. MSG_NOSIGNAL turns a closed peer into an error return, where a SIGPIPE would end the whole
// test program. Empty input succeeds without a call, which tunnel() relies on when no early bytes
// exist.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// A CONNECT proxy on 127.0.0.1 that sends every tunnel to one origin port, and asks for
// Basic credentials with 407 until a CONNECT carries `kExpectedCredentials`. Records the
// heads of the CONNECT requests it was sent.
class ConnectProxy {
  public:
    // The port in the address stays zero, so the system picks a free one at bind() and
    // getsockname() reads it back. Until that has succeeded port_ is 0, which the test checks
    // before going on. The accepting thread starts last, once the listener is ready.
    explicit ConnectProxy(int originPort) : originPort_(originPort) {
        listener_ = Socket(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_.get(), 16) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    // Stops in a fixed order. Shutting down the open connections wakes threads waiting in recv()
    // or poll(), and shutting down the listener wakes accept(). The acceptor is joined before
    // threads_ is walked, because it is the one that adds to it. The lock is released before the
    // joins, since the serving threads need it in forget() to finish.
    ~ConnectProxy() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (int fd : open_) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
        listener_.shutDown();
        acceptor_.join();
        for (auto& thread : threads_) {
            thread.join();
        }
    }

    int port() const { return port_; }
    // Returns a copy made under the lock, because serving threads may still be adding heads.
    std::vector<std::string> heads() const {
        std::lock_guard lock(mutex_);
        return heads_;
    }

  private:
    void acceptLoop() {
        for (;;) {
            Socket client(::accept(listener_.get(), nullptr, nullptr));
            // Taken after accept() so the lock is not held while waiting. A connection that
            // arrives during shutdown either sees stopping_ and is dropped, or was listed in open_
            // before the destructor got the lock and is shut down there.
            std::lock_guard lock(mutex_);
            if (client.get() < 0 || stopping_) {
                return;
            }
            open_.push_back(client.get());
            threads_.emplace_back(
                [this, client = std::move(client)]() mutable { serve(std::move(client)); });
        }
    }

    // Handles one client connection, which may carry several CONNECT requests: after a 407 the
    // client can try again on the same connection. The buffer lives across the rounds, so bytes
    // that arrive behind one head are kept for the next request or for the tunnel.
    void serve(Socket client) {
        std::string buffer;
        for (;;) {
            auto end = buffer.find("\r\n\r\n");
            while (end == std::string::npos) {
                char piece[4096];
                ssize_t got = ::recv(client.get(), piece, sizeof piece, 0);
                if (got <= 0) {
                    return forget(client);
                }
                buffer.append(piece, static_cast<std::size_t>(got));
                // Searches the whole buffer again, so a blank line split between two reads is
                // still found.
                end = buffer.find("\r\n\r\n");
            }
            std::string head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            {
                std::lock_guard lock(mutex_);
                // Recorded before any answer goes out, so once the client has its answer, heads()
                // already includes the request that led to it.
                heads_.push_back(head);
            }
            // The head was cut before its closing blank line, so its last header has no line
            // ending behind it. The first test finds the credentials between other headers, the
            // second finds them as the last one.
            if (head.find("\r\nProxy-Authorization: " + std::string(kExpectedCredentials) +
                          "\r\n") == std::string::npos &&
                !head.ends_with("\r\nProxy-Authorization: " + std::string(kExpectedCredentials))) {
                // The zero Content-Length marks the end of the answer, so the client can send its
                // next CONNECT on the same connection without waiting for a body.
                if (!sendAll(client.get(),
                             "HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Proxy-Authenticate: Basic realm=\"office\"\r\n"
                             "Content-Length: 0\r\n\r\n")) {
                    return forget(client);
                }
                continue;
            }
            tunnel(client, buffer);
            return forget(client);
        }
    }

    // Connects to the origin first and reports 200 after that, so a client told that the tunnel is
    // open really has one. `early` holds bytes the client sent directly behind its CONNECT head;
    // they go to the origin before anything else is relayed.
    void tunnel(const Socket& client, const std::string& early) {
        Socket origin(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(originPort_));
        if (::connect(origin.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            !sendAll(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n") ||
            !sendAll(origin.get(), early)) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // Listed so that the destructor can shut it down. The poll below has no timeout and
            // would otherwise wait for as long as both ends stayed silent.
            open_.push_back(origin.get());
        }
        pollfd ends[2] = {{client.get(), POLLIN, 0}, {origin.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(ends, 2, -1) <= 0) {
                break;
            }
            bool moved = true;
            for (int i = 0; i < 2 && moved; ++i) {
                // Hang-ups and errors set revents too, even though just POLLIN was asked for. They
                // go on to recv(), which then returns zero or less and ends the tunnel.
                if (ends[i].revents == 0) {
                    continue;
                }
                char piece[16384];
                ssize_t got = ::recv(ends[i].fd, piece, sizeof piece, 0);
                // With two ends, 1 - i is the other one: what is read from the client (0) goes to
                // the origin (1) and the reverse. When either side closes, both directions stop.
                moved = got > 0 && sendAll(ends[1 - i].fd, std::string_view(piece, got));
            }
            if (!moved) {
                break;
            }
        }
        forget(origin);
    }

    // Has to run before the socket is closed. The system may give a closed number to a new socket,
    // and the destructor would then shut down the wrong one.
    void forget(const Socket& socket) {
        std::lock_guard lock(mutex_);
        std::erase(open_, socket.get());
    }

    int originPort_;
    int port_ = 0;
    Socket listener_;
    // Guards stopping_, open_ and heads_, which the accepting, serving and test threads share. It
    // is mutable so that the const heads() can lock it.
    mutable std::mutex mutex_;
    bool stopping_ = false;
    // Descriptors listed here are borrowed; the Socket objects in serve() and tunnel() own and
    // close them.
    std::vector<int> open_;
    std::vector<std::string> heads_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// Sets one environment variable for as long as it lives.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        // The old value is copied into a string before setenv(), because the pointer from getenv()
        // may stop being valid once the variable changes.
        if (const char* old = std::getenv(name)) {
            saved_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (saved_) {
            setenv(name_, saved_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly over a value set in the meantime.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    // Empty when the variable was not set at all, in which case the destructor removes it; a
    // variable that was set to an empty string is put back as such.
    std::optional<std::string> saved_;
};

struct ProxyLogonCase {
    // GoogleTest finds this by argument lookup and prints the case's name in failure messages in
    // place of the struct's raw bytes.
    friend void PrintTo(const ProxyLogonCase& given, std::ostream* out) { *out << given.name; }
    const char* name;
    const char* userInfo;  // what the proxy setting carries before "@"
    bool reachesTheServer;
};

class CurlProxyLogon : public ::testing::TestWithParam<ProxyLogonCase> {};

TEST_P(CurlProxyLogon, ProxyThatAsksIsAnsweredOnceWithTheSettingsCredentials) {
    const ProxyLogonCase& given = GetParam();
    ScratchDirectory scratch;
    TestCertificateAuthority authority;
    const std::string trusted = (scratch.path() / "authority.pem").string();
    authority.writeCertificate(trusted);
    LoopbackServer server(authority.issueServerCertificate({kHost}));
    server.routes().Get("/v1/launcher", [](const httplib::Request& req, httplib::Response& res) {
        // The credentials are meant for the proxy alone. If the client also sent them through the
        // tunnel the body would be "leaked", and the comparison with "{}" at the end would fail.
        res.set_content(req.has_header("Proxy-Authorization") ? "leaked" : "{}",
                        "application/json");
    });
    server.start();
    ConnectProxy proxy(server.port());
    ASSERT_GT(proxy.port(), 0);

    ScopedVariable setting("https_proxy", std::string("http://") + given.userInfo +
                                              "@127.0.0.1:" + std::to_string(proxy.port()));
    ScopedVariable noBypass("no_proxy", "");
    CurlTransportOptions options;
    options.caFile = trusted;
    CurlTransport transport(options);
    auto response = transport.send(
        Context::background(),
        getRequest(std::string("https://") + kHost + "/v1/launcher", std::chrono::seconds(20)));

    auto heads = proxy.heads();
    // Exactly two requests in both cases: one without credentials that draws the 407, then one
    // with them. A wrong password must not lead to a third try, which an office proxy could count
    // towards locking the account.
    ASSERT_EQ(heads.size(), 2u);
    // Port 443 comes from the https URL, which names no port. The proxy ignores it and connects to
    // the loopback server's own port.
    EXPECT_TRUE(heads[0].starts_with(std::string("CONNECT ") + kHost + ":443 ")) << heads[0];
    EXPECT_EQ(heads[0].find("Proxy-Authorization"), std::string::npos) << heads[0];
    EXPECT_NE(heads[1].find("Proxy-Authorization: Basic "), std::string::npos) << heads[1];
    if (!given.reachesTheServer) {
        ASSERT_FALSE(response);
        // The failure has to come from the proxy's refusal and not from the 20 second limit or a
        // cancelled context.
        EXPECT_FALSE(response.error().isContextEnd());
        return;
    }
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ((*response)->status(), 200);
    auto body = readBody(**response);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(*body, "{}");
}

INSTANTIATE_TEST_SUITE_P(Credentials, CurlProxyLogon,
                         ::testing::Values(ProxyLogonCase{"Right", "office-user:s3cret", true},
                                           ProxyLogonCase{"Wrong", "office-user:guess", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivox
