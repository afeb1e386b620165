/*
 * Runs lumivox-headless as a child process and talks to it over pipes, one line of JSON for a
 * request and one for its reply. The constructor forks the host and starts a thread that collects
 * its standard error. A request goes through call, which writes with sendLine and takes the answer
 * from readLine; value and rejection then check whether it was accepted. Closing the input asks
 * the host to end, and waitForExit collects its status, after which the error text is complete.
 * Calls are not locked against each other, so they belong on one thread.
 */
#include "host_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/end_with_parent.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace lumivox::headless_test {

namespace {

// Applies to the reply to a single call, not to a whole job, whose progress is polled with many
// calls.
constexpr auto kReplyLimit = std::chrono::seconds(60);

// Compares in lower case, so "HTTPS_PROXY=..." and "https_proxy=..." both match. Such a variable
// could send the host's requests to a proxy instead of the loopback servers.
bool isProxyVariable(std::string_view entry) {
    std::string name(entry.substr(0, entry.find('=')));
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name.ends_with("_proxy");
}

// Resets the caller's descriptor to -1, so a repeated call does nothing and cannot close a number
// that has been reused since.
void closeQuietly(int& descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

}  // namespace

HostProcess::HostProcess(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment) {
    // A host that has already ended must fail the test, not kill it on the next write.
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> argvStorage = {LUMIVOX_HEADLESS};
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    // The pointers are taken once the storage has been filled, because a growing vector would move
    // the strings. Everything is built before the fork, as a child forked from a process with
    // several threads should do little more than call exec.
    std::vector<char*> argv;
    for (std::string& arg : argvStorage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> envStorage;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        std::string name(text.substr(0, text.find('=')));
        // Leaves out names the caller sets, so that each of them appears once, with the caller's
        // value.
        if (!isProxyVariable(text) && !environment.contains(name)) {
            envStorage.emplace_back(text);
        }
    }
    for (const auto& [name, value] : environment) {
        envStorage.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : envStorage) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    // In each pair, [0] is read from and [1] written to. O_CLOEXEC keeps the spare ends out of the
    // started program; dup2 clears the flag on the copies, so the three standard streams survive
    // execve.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Taken before the fork, because in the child getpid() returns the child's own id.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        test_support::endWithParent(parent);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Saved before the close calls, which may overwrite errno. The child's ends are closed here
    // because reading would not reach the end of the stream while this process still held a write
    // end.
    const int spawned = pid_ < 0 ? errno : 0;
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) {
        ::close(err[0]);
        throw std::runtime_error(std::string("cannot start lumivox-headless: ") +
                                 std::strerror(spawned));
    }
    // Reads all the time, so that a host writing many errors does not block on a full pipe while
    // the test waits for its reply. The thread owns the descriptor and closes it.
    errorReader_ = std::thread([this, descriptor = err[0]] {
        std::array<char, 4096> buffer{};
        while (true) {
            ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            std::lock_guard lock(errorsMutex_);
            errors_.append(buffer.data(), static_cast<std::size_t>(got));
        }
        ::close(descriptor);
    });
}

// Closes the input first and gives the host five seconds to end by itself before killing it. The
// reader thread has to be joined, since destroying a joinable std::thread terminates the program.
HostProcess::~HostProcess() {
    closeInput();
    if (!waitForExit(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        waitForExit(std::chrono::seconds(5));
    }
    closeQuietly(output_);
    if (errorReader_.joinable()) {
        errorReader_.join();
    }
}

void HostProcess::sendLine(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    std::string_view rest = whole;
    // A pipe may take just part of the text, so the rest is sent until nothing is left.
    while (!rest.empty()) {
        ssize_t written = ::write(input_, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            ADD_FAILURE() << "cannot write to the host: " << std::strerror(errno);
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The deadline is fixed at the start, so output arriving in pieces does not extend it. Bytes
// behind the first line stay in pending_: after reading "a\nb" it returns "a" and keeps "b" for
// the next call.
std::optional<std::string> HostProcess::readLine(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Checked before the time and the descriptor, so lines already received are still returned
        // after the host has closed its output.
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || output_ < 0) {
            return std::nullopt;
        }
        pollfd ready{output_, POLLIN, 0};
        // On a time-out or an interruption the loop works out the time left again and ends above
        // if there is none.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        std::array<char, 64 * 1024> buffer{};
        ssize_t got = ::read(output_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // At the end of the stream, text without a closing newline is not returned as a line.
        if (got <= 0) {
            closeQuietly(output_);
            return std::nullopt;
        }
        pending_.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// The id guards against mixing up replies: if a call gave up waiting, its late answer is read by
// the next call and reported there as unexpected.
json::Value HostProcess::call(std::string_view name, json::Value arguments) {
    int id = nextId_++;
    sendLine(json::Value{{"id", id}, {"name", name}, {"args", std::move(arguments)}}.dump());
    auto line = readLine(kReplyLimit);
    if (!line) {
        ADD_FAILURE() << "no reply to " << name << "; the host wrote:\n" << errors();
        return nullptr;
    }
    auto reply = json::parse(*line, json::Trailing::whitespaceOnly);
    if (!reply || !reply->is_object() || (*reply)["id"] != id) {
        ADD_FAILURE() << "unexpected reply to " << name << " (" << id << "): " << *line;
        return nullptr;
    }
    return std::move(*reply);
}

// Null is returned both for an accepted call without a value and for a missing reply; the latter
// has already been recorded as a failure, so a caller may test is_null() alone.
json::Value HostProcess::value(std::string_view name, json::Value arguments) {
    json::Value reply = call(name, std::move(arguments));
    if (reply.is_null()) {
        return nullptr;
    }
    EXPECT_EQ(reply["ok"], true) << name << " was rejected: " << reply.dump();
    return reply.value("value", json::Value());
}

// The counterpart of value: being accepted is the failure here. Returns the error text, which is
// empty when no reply came.
std::string HostProcess::rejection(std::string_view name, json::Value arguments) {
    json::Value reply = call(name, std::move(arguments));
    if (reply.is_null()) {
        return {};
    }
    EXPECT_EQ(reply["ok"], false) << name << " was not rejected: " << reply.dump();
    return reply.value("error", std::string());
}

// Returns on whichever end comes first, so the caller has to check the phase. Null means that the
// limit ran out.
json::Value HostProcess::waitForFinishedJob(std::chrono::milliseconds limit) {
    json::Value state = waitForState(
        [](const json::Value& s) {
            const json::Value& job = s["job"];
            return job.is_object() && (job["phase"] == "done" || job["phase"] == "failed" ||
                                       job["phase"] == "cancelled");
        },
        limit);
    return state.is_null() ? json::Value() : state["job"];
}

void HostProcess::closeInput() {
    closeQuietly(input_);
}

std::optional<int> HostProcess::waitForExit(std::chrono::milliseconds limit) {
    // A process can be collected by waitpid once, so the status is kept for later calls, such as
    // the destructor's.
    if (exitStatus_) {
        return exitStatus_;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            // An end by signal is mapped as shells do it: SIGKILL, number 9, gives 137.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Everything the host wrote to standard error is then read to its end.
            if (errorReader_.joinable()) {
                errorReader_.join();
            }
            return exitStatus_;
        }
        if (ended < 0 && errno != EINTR) {
            return std::nullopt;
        }
        // Checked after waitpid, so even a limit of zero looks at the process once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Returns a copy made under the lock, because the reader thread may still be appending. Before the
// host has ended, the text can be incomplete.
std::string HostProcess::errors() const {
    std::lock_guard lock(errorsMutex_);
    return errors_;
}

}  // namespace lumivox::headless_test
