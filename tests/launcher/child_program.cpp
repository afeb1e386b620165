/*
 * Starts a test's helper programs with fork and exec, gathers their output in an unlinked
 * temporary file and reaps them. The constructor prepares environment and arguments, then forks;
 * afterwards output() rereads the file, while waitForLine() and stop() rely on waitForExit() to
 * notice the end. That call records the exit status in status_, and a recorded status means the
 * pid has been reaped, so it is neither signalled nor waited for again. runProgram() wraps the
 * whole cycle in one call.
 */
#include "launcher/child_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/end_with_parent.hpp"

extern char** environ;

namespace lumivox::launcher_test {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

}  // namespace

std::vector<std::string> environmentWith(const EnvironmentChanges& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        std::string lower;
        for (char c : name) {
            // Lower case lets HTTP_PROXY and http_proxy match the same suffix; tolower is
            // undefined for a negative char, hence the cast.
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // The servers are on loopback: a proxy of the machine's would only stand in the way.
        if (lower.ends_with("_proxy") || changes.contains(name)) {
            // A changed variable is dropped even when it gets a new value, so that the loop below
            // adds it just once. A proxy setting named in `changes` still reaches the child that
            // way.
            continue;
        }
        entries.push_back(std::move(text));
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            entries.push_back(name + "=" + *value);
        }
    }
    return entries;
}

ChildProgram::ChildProgram(const std::vector<std::string>& argv,
                           const EnvironmentChanges& environment) {
    if (argv.empty()) {
        throw std::invalid_argument("no program to start");
    }
    // envp and args point into these strings, so both vectors must stay alive and unchanged until
    // the exec. They are built before the fork because allocating in the child of a multithreaded
    // process can deadlock.
    std::vector<std::string> entries = environmentWith(environment);
    std::vector<char*> envp;
    for (std::string& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    for (std::string& argument : arguments) {
        args.push_back(argument.data());
    }
    args.push_back(nullptr);

    char name[] = "/tmp/lumivox-child-output-XXXXXX";
    // The flag keeps this descriptor out of other programs started meanwhile. The dup2 copies on 1
    // and 2 do not inherit it, so they survive the exec, and the file lives on without its name
    // while a descriptor is open.
    output_ = ::mkostemp(name, O_CLOEXEC);
    if (output_ < 0) {
        throw std::runtime_error("cannot make a file for a child's output");
    }
    ::unlink(name);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork");
    }
    if (pid_ == 0) {
        test_support::endWithParent(parent);
        // Reads from standard input meet end of file at once. Descriptors 1 and 2 share one file
        // offset, so output and errors follow each other instead of overwriting. A failed exec
        // ends as status 127, through _exit so that the test's own exit handlers do not run in the
        // child.
        int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(output_, 1);
        ::dup2(output_, 2);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
}

ChildProgram::~ChildProgram() {
    // After a reap the system may give the number to another process, so only an unreaped child is
    // killed.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (output_ >= 0) {
        ::close(output_);
    }
}

std::string ChildProgram::output() const {
    std::string text;
    char buffer[4096];
    ssize_t got;
    // pread leaves the file offset alone. The child writes through the same offset, so a plain
    // read or seek here would move where its next output lands.
    for (off_t at = 0; (got = ::pread(output_, buffer, sizeof(buffer), at)) > 0; at += got) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::optional<std::string> ChildProgram::waitForLine(const std::string& prefix,
                                                     std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Read before looking at the status, so nothing written before the end is missed.
        const std::string text = output();
        std::size_t start = 0;
        std::size_t end;
        // Only lines ended by a newline count, so a half-written value is not returned. With
        // prefix "port " and text "ready\nport 8080\n", start moves from 0 to 6 and the result is
        // "8080".
        while ((end = text.find('\n', start)) != std::string::npos) {
            std::string_view line(text.data() + start, end - start);
            if (line.starts_with(prefix)) {
                return std::string(line.substr(prefix.size()));
            }
            start = end + 1;
        }
        if (waitForExit(std::chrono::milliseconds(0)) ||
            std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::optional<int> ChildProgram::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        // Looking before checking the deadline means that a limit of zero still makes one check.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return status_;
}

std::optional<int> ChildProgram::stop(std::chrono::milliseconds limit) {
    // A program that ignores the signal keeps running, and the destructor then kills it.
    if (!status_) {
        ::kill(pid_, SIGTERM);
    }
    return waitForExit(limit);
}

Finished runProgram(const std::vector<std::string>& argv, const EnvironmentChanges& environment,
                    std::chrono::milliseconds limit) {
    ChildProgram program(argv, environment);
    Finished finished;
    finished.status = program.waitForExit(limit);
    finished.output = program.output();
    return finished;
}

}  // namespace lumivox::launcher_test
