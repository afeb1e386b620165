// A catalog server on loopback for demonstrations and trials: the launcher, pointed at it through
// QUORVALE_LAUNCHER_SERVER, lists the described apps and installs them from it.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "release/arguments.hpp"
#include "release/commands.hpp"
#include "release/served_catalog.hpp"

namespace lumivox::release {
namespace {

constexpr std::array<OptionSpec, 3> kOptions = {{
    {.name = "--description", .required = true},
    {.name = "--installers", .required = true},
    {.name = "--port"},
}};

// Only the launcher on this machine is meant to reach it.
constexpr const char* kListenAddress = "127.0.0.1";

std::expected<int, Failure> parsePort(std::string_view text) {
    int port = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 0 ||
        port > 65535) {
        return usageError("--port takes a port number from 0 (any free port) to 65535, not \"" +
                          std::string(text) + "\"");
    }
    return port;
}

// Request paths come from the network: shown with control characters replaced, one per line.
std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = '?';
        }
    }
    return out;
}

// The signals that end the server, held back from every thread and taken by one waiter, so the
// server stops cleanly instead of dying half-way through an answer.
class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&set_);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&set_, signal);
        }
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~StopSignals() {
        if (waiter_.joinable()) {
            if (!signalled_) {
                pthread_kill(waiter_.native_handle(), SIGTERM);
            }
            waiter_.join();
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    void onSignal(std::function<void()> stop) {
        waiter_ = std::thread([this, stop = std::move(stop)] {
            int received = 0;
            sigwait(&set_, &received);
            signalled_ = true;
            stop();
        });
    }

  private:
    sigset_t set_{};
    sigset_t previous_{};
    std::atomic<bool> signalled_ = false;
    std::thread waiter_;
};

}  // namespace

Outcome serve(std::span<const std::string_view> args) {
    auto parsed = Arguments::parse(args, kOptions, {});
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    int port = 0;
    if (auto given = parsed->value("--port")) {
        auto number = parsePort(*given);
        if (!number) {
            return std::unexpected(number.error());
        }
        port = *number;
    }

    // Before the server makes its worker threads, which inherit the blocked signals.
    StopSignals signals;
    httplib::Server server;
    server.set_keep_alive_timeout(1);
    // cpp-httplib's default shares the port with any other server that asks (SO_REUSEPORT):
    // a second demo server on the same port would then answer half the launcher's requests
    // with its own catalog. Only a quick restart on the same port is allowed.
    server.set_socket_options([](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (port == 0) {
        port = server.bind_to_any_port(kListenAddress);
    } else if (!server.bind_to_port(kListenAddress, port)) {
        port = -1;
    }
    if (port <= 0) {
        return inputError("cannot listen on " + std::string(kListenAddress) + ":" +
                          parsed->value("--port").value_or("0"));
    }
    const std::string origin = "http://" + std::string(kListenAddress) + ":" + std::to_string(port);
    auto catalog =
        buildServedCatalog(*parsed->value("--description"), *parsed->value("--installers"), origin);
    if (!catalog) {
        return std::unexpected(catalog.error());
    }

    server.Get(".*", [&catalog](const httplib::Request& request, httplib::Response& response) {
        auto found = catalog->documents.find(request.path);
        if (found == catalog->documents.end()) {
            response.status = 404;
            return;
        }
        response.set_content(found->second.body, found->second.contentType.c_str());
    });
    std::mutex output;
    server.set_logger([&output](const httplib::Request& request, const httplib::Response& reply) {
        std::lock_guard lock(output);
        std::cout << request.method << ' ' << printable(request.path) << ' ' << reply.status
                  << std::endl;
    });

    {
        std::lock_guard lock(output);
        std::cout << "serving " << origin << "\n";
        for (const std::string& line : catalog->summary) {
            std::cout << line << "\n";
        }
        std::cout << std::flush;
    }
    std::atomic<bool> listenEnded = false;
    signals.onSignal([&server, &listenEnded] {
        // A signal that came while the catalog was read must still stop the server, which
        // ignores a stop before it runs.
        while (!server.is_running() && !listenEnded) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        server.stop();
    });
    const bool listened = server.listen_after_bind();
    listenEnded = true;
    if (!listened) {
        return inputError("the server at " + origin + " stopped unexpectedly");
    }
    return std::string();
}

}  // namespace lumivox::release
