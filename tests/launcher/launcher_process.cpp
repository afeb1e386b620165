/*
 * Runs a launcher process for a test and exchanges scripts and replies with its page over a Unix
 * socket. ControlSocket listens from its construction, so it has to exist before the launcher
 * tries to connect; accept() must then succeed before run() can send anything. run() writes one
 * line and reads one line back, keeping unread bytes and the count of overdue replies between
 * calls, and waitForValue() repeats it. LauncherProcess forks the program, while a thread collects
 * its standard error under a mutex until the pipe closes.
 */
#include "launcher/launcher_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "launcher/child_program.hpp"
#include "support/end_with_parent.hpp"

namespace lumivox::launcher_test {
namespace {

// Also true when the other end has closed; the caller learns that from the recv that follows.
bool readable(int fd, std::chrono::milliseconds limit) {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

bool lockIsFree(const std::string& folder) {
    const std::string lock = folder + "/QuorvaleLauncher-3f6c1d2e.lock";
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // The attempt does not wait, and closing the descriptor gives up a lock it gained, so asking
    // does not keep a launcher out. A file that cannot be opened counts as not free.
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

ControlSocket::ControlSocket(std::string path) : path_(std::move(path)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating null, so a length equal to the array's size is
    // already too long.
    if (listener_ < 0 || path_.size() >= sizeof(address.sun_path)) {
        throw std::runtime_error("cannot make the control socket " + path_);
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    ::unlink(path_.c_str());
    // The unlink above clears a socket file left at this path, because bind refuses an existing
    // name. Once listen succeeds, a launcher can connect even before accept() is called.
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 1) != 0) {
        throw std::runtime_error("cannot listen on " + path_);
    }
}

ControlSocket::~ControlSocket() {
    if (connection_ >= 0) {
        ::close(connection_);
    }
    ::close(listener_);
    ::unlink(path_.c_str());
}

bool ControlSocket::accept(std::chrono::milliseconds limit) {
    if (!readable(listener_, limit)) {
        return false;
    }
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

json::Value ControlSocket::run(const std::string& body, std::chrono::milliseconds limit) {
    if (connection_ < 0) {
        return nullptr;
    }
    // The newline marks the end of the script, so `body` itself must not contain one.
    std::string line = body + "\n";
    // Without MSG_NOSIGNAL, writing to a launcher that has gone would end the test with SIGPIPE
    // instead of returning null.
    if (::send(connection_, line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size())) {
        return nullptr;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Buffered bytes are searched before waiting, since one recv can bring several replies or
        // only part of one.
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string reply = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            // If script A timed out, owed_ is 1 when script B is sent: the first line read is A's
            // and brings owed_ to 0, and the next is returned as B's.
            if (owed_ > 0) {
                --owed_;  // the late answer to an earlier script
                continue;
            }
            auto parsed = json::parse(reply, json::Trailing::whitespaceOnly);
            return parsed ? *parsed : json::Value();
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The deadline covers the whole call, however many pieces the reply arrives in.
        if (left.count() <= 0 || !readable(connection_, left)) {
            ++owed_;
            return nullptr;
        }
        char buffer[4096];
        ssize_t got = ::recv(connection_, buffer, sizeof(buffer), 0);
        // A closed connection brings no late reply, so owed_ stays as it is.
        if (got <= 0) {
            return nullptr;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

json::Value ControlSocket::waitForValue(const std::string& body, const json::Value& expected,
                                        std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    json::Value last;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each run has its own default limit, so a script started just before the deadline can
        // carry this call past it.
        json::Value reply = run(body);
        // A failed or unanswered script leaves `last` unchanged; it stays null if none succeeded.
        if (reply.is_object() && reply.value("ok", false)) {
            last = reply["value"];
            if (last == expected) {
                return last;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
}

LauncherProcess::LauncherProcess(
    const std::map<std::string, std::optional<std::string>>& environment,
    const std::string& program) {
    std::vector<std::string> entries = environmentWith(environment);
    std::vector<char*> envp;
    for (std::string& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int errors[2];
    // Both ends close at the exec, leaving the launcher just its copy on descriptor 2.
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        test_support::endWithParent(parent);
        ::dup2(errors[1], 2);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(errors[1]);
    // The write end was closed above because the loop sees end of file only once no process holds
    // it. Reading continuously also keeps the launcher from blocking on a full pipe.
    errorReader_ = std::thread([this, fd = errors[0]] {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof(buffer))) > 0) {
            std::lock_guard lock(errorsMutex_);
            errors_.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fd);
    });
}

LauncherProcess::~LauncherProcess() {
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // The join comes after the kill, which closes the launcher's end of the pipe, and before the
    // members go, since the thread uses the mutex and the text. A process that inherited the
    // launcher's standard error delays it.
    if (errorReader_.joinable()) {
        errorReader_.join();
    }
}

std::optional<int> LauncherProcess::waitForExit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // For example, exit code 3 gives 3, and an end by SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

std::string LauncherProcess::errors() const {
    // The reader may still be appending just after waitForExit() returns, so the last lines can
    // appear a little later.
    std::lock_guard lock(errorsMutex_);
    return errors_;
}

}  // namespace lumivox::launcher_test
