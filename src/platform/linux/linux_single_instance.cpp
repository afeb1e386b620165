/*
 * Lets the first launcher in a folder keep later ones out and still hear from them.
 * claimLinuxSingleInstance locks the lock file, moves its descriptor into a LinuxInstanceGuard and
 * has that guard start a listener thread on the socket. askToPresent is the other side: it
 * connects and sends one fixed request, which the listener checks by user and by exact text before
 * it calls the callback. The lock alone decides who is first, so the socket is bound only after
 * the lock is held and removed before it is released.
 */
#include "platform/linux/linux_single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace lumivox {
namespace {

constexpr const char* kBaseName = "QuorvaleLauncher-3f6c1d2e";
constexpr std::string_view kPresentRequest = "present\n";

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The source is left at -1, so its destructor closes nothing and the descriptor has one owner
    // throughout.
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

std::optional<sockaddr_un> socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has 108 bytes on Linux, so 107 characters and the terminator fit; a longer path is
    // refused, since a truncated one would name a different socket.
    if (path.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// The kernel supplies these credentials, so the peer cannot claim another uid. A failed lookup
// counts as a different user.
bool fromSameUser(int connection) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::geteuid();
}

// Reads the request of one connection, waiting at most a second for it.
std::string readRequest(int connection) {
    timeval limit{.tv_sec = 1, .tv_usec = 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string request;
    char buffer[64];
    // A stream may deliver the request in pieces: "pre" and then "sent\n" make up the 8 bytes.
    // Extra bytes that arrive with it are kept, so "present\nx" fails the caller's exact
    // comparison.
    while (request.size() < kPresentRequest.size()) {
        ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
}

class LinuxInstanceGuard final : public SingleInstanceGuard {
  public:
    explicit LinuxInstanceGuard(FileDescriptor lock) : lock_(std::move(lock)) {}

    ~LinuxInstanceGuard() override {
        if (listening_) {
            // Wakes the blocked accept; the listener then ends.
            ::shutdown(listening_.get(), SHUT_RDWR);
        }
        // The thread uses the bare descriptor number, so it must end before listening_ closes and
        // the number can be reused. The join also waits for a present() call still in progress.
        if (listener_.joinable()) {
            listener_.join();
        }
        if (!socketPath_.empty()) {
            ::unlink(socketPath_.c_str());
        }
        // lock_ closes last, which releases the lock for the next launcher.
    }
    LinuxInstanceGuard(const LinuxInstanceGuard&) = delete;
    LinuxInstanceGuard& operator=(const LinuxInstanceGuard&) = delete;

    // Without the socket the guard still holds; a second start then just ends.
    void listen(const std::string& path, std::function<void()> present) {
        std::optional<sockaddr_un> address = socketAddress(path);
        if (!address) {
            return;
        }
        FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket) {
            return;
        }
        // Whoever holds the lock owns the name: a socket left by a launcher that died is stale.
        ::unlink(path.c_str());
        if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) !=
            0) {
            return;
        }
        // Recorded as soon as the name exists, so the destructor removes the socket file even when
        // listen fails below.
        socketPath_ = path;
        ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
        if (::listen(socket.get(), 8) != 0) {
            return;
        }
        listening_ = std::move(socket);
        // The thread copies only the number; the guard keeps ownership, which is why listening_ is
        // filled first.
        listener_ = std::thread([fd = listening_.get(), present = std::move(present)] {
            while (true) {
                FileDescriptor connection(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
                if (!connection) {
                    // These errors concern one call or one connection; others, such as the one
                    // that shutdown causes, end the thread.
                    if (errno == EINTR || errno == ECONNABORTED) {
                        continue;
                    }
                    return;
                }
                if (fromSameUser(connection.get()) &&
                    readRequest(connection.get()) == kPresentRequest) {
                    present();
                }
            }
        });
    }

  private:
    // Declared first because members are destroyed in reverse order.
    FileDescriptor lock_;
    FileDescriptor listening_;
    std::string socketPath_;
    std::thread listener_;
};

}  // namespace

std::string singleInstanceLockPath(const std::string& folder) {
    return folder + "/" + kBaseName + ".lock";
}

std::string singleInstanceSocketPath(const std::string& folder) {
    return folder + "/" + kBaseName + ".sock";
}

SingleInstance claimLinuxSingleInstance(const std::string& folder, std::function<void()> present) {
    std::string lockPath = singleInstanceLockPath(folder);
    // Close-on-exec matters here: an flock lasts until each copy of its descriptor is closed, so a
    // program started by the launcher could otherwise keep the lock after it exits.
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) {
        return {};
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        SingleInstance instance;
        // Only this error means that the lock is held elsewhere; another failure leaves the flag
        // false.
        instance.otherIsRunning = errno == EWOULDBLOCK;
        return instance;
    }
    auto guard = std::make_unique<LinuxInstanceGuard>(std::move(lock));
    guard->listen(singleInstanceSocketPath(folder), std::move(present));
    SingleInstance instance;
    instance.guard = std::move(guard);
    return instance;
}

void askToPresent(const std::string& folder) {
    std::optional<sockaddr_un> address = socketAddress(singleInstanceSocketPath(folder));
    if (!address) {
        return;
    }
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address),
                             sizeof(*address)) != 0) {
        return;
    }
    ::send(socket.get(), kPresentRequest.data(), kPresentRequest.size(), MSG_NOSIGNAL);
}

}  // namespace lumivox
