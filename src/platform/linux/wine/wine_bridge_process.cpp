#include "platform/linux/wine/wine_bridge_process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <system_error>

extern char** environ;

namespace lumivox::detail {

namespace {

Error systemError(std::string_view what, int code) {
    return Error(std::string(what) + ": " + std::generic_category().message(code));
}

// Keeps pipe ends off 0, 1 and 2, which the child's own standard handles take: a launcher
// started with a standard handle closed would otherwise hand the child a crossed-over pipe.
int aboveStandard(int fd) {
    if (fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

// A write to a pipe whose reader is gone raises SIGPIPE, which ends the whole launcher unless
// someone handles it. Blocked for the length of one write, a SIGPIPE raised by that write is
// taken back before the mask is restored, so the write just fails with EPIPE.
class SigpipeBlocked {
  public:
    SigpipeBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~SigpipeBlocked() {
        if (!alreadyPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec none{};
                sigtimedwait(&pipe_, nullptr, &none);
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

  private:
    sigset_t pipe_;
    sigset_t previous_;
    bool alreadyPending_ = false;
};

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

bool names(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// This process's environment without the withheld variables and with `set` put in place of
// any variable of the same name.
std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& withheld) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = std::any_of(set.begin(), set.end(), [&](const auto& variable) {
            return names(text, variable.first);
        });
        const bool left = std::any_of(withheld.begin(), withheld.end(),
                                      [&](const std::string& name) { return names(text, name); });
        if (!replaced && !left) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : set) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Result<PipedChild> PipedChild::start(const std::vector<std::string>& command,
                                     const std::vector<std::pair<std::string, std::string>>& set,
                                     const std::vector<std::string>& withheld,
                                     bool inheritStandardError) {
    if (command.empty()) {
        return failure("no program to start");
    }
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        return std::unexpected(systemError("cannot make a pipe", errno));
    }
    UniqueFd childInput(aboveStandard(input[0]));
    UniqueFd parentInput(aboveStandard(input[1]));
    if (pipe2(output, O_CLOEXEC) != 0) {
        return std::unexpected(systemError("cannot make a pipe", errno));
    }
    UniqueFd parentOutput(aboveStandard(output[0]));
    UniqueFd childOutput(aboveStandard(output[1]));
    if (!childInput || !parentInput || !parentOutput || !childOutput) {
        return std::unexpected(systemError("cannot make a pipe", errno));
    }
    // Neither end of ours may block a caller whose time is bounded.
    fcntl(parentInput.get(), F_SETFL, O_NONBLOCK);
    fcntl(parentOutput.get(), F_SETFL, O_NONBLOCK);

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), childInput.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), childOutput.get(), STDOUT_FILENO);
    if (!inheritStandardError) {
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Whatever another part of the launcher opened without O_CLOEXEC stays ours as well.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

    std::vector<std::string> arguments = command;
    std::vector<std::string> environment = environmentWith(set, withheld);
    auto argumentPointers = pointersTo(arguments);
    auto environmentPointers = pointersTo(environment);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, command.front().c_str(), actions.get(), nullptr,
                                    argumentPointers.data(), environmentPointers.data());
    if (failed != 0) {
        return std::unexpected(systemError("cannot start " + command.front(), failed));
    }

    PipedChild child;
    child.pid_ = pid;
    child.input_ = std::move(parentInput);
    child.output_ = std::move(parentOutput);
    // Comes with O_CLOEXEC. Without it (an old kernel), the end of the output alone tells.
    child.ended_ = UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    return child;
}

PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      ended_(std::move(other.ended_)) {}

PipedChild::~PipedChild() {
    kill();
}

bool PipedChild::write(std::string_view bytes, Clock::time_point limit) {
    if (!input_) {
        return false;
    }
    SigpipeBlocked quiet;
    while (!bytes.empty()) {
        const ssize_t written = ::write(input_.get(), bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd writable{input_.get(), POLLOUT, 0};
            if (poll(&writable, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 &&
                errno != EINTR) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

void PipedChild::terminate() const {
    if (pid_ <= 0) {
        return;
    }
    // Through the pidfd where there is one: it names this process even if someone else has
    // reaped it already and its number went to another.
    if (ended_) {
        syscall(SYS_pidfd_send_signal, ended_.get(), SIGKILL, nullptr, 0);
    } else {
        ::kill(pid_, SIGKILL);
    }
}

void PipedChild::kill() {
    if (pid_ <= 0) {
        return;
    }
    terminate();
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace lumivox::detail
