/*
 * Starts the release tool as a child process and follows it through its output files and
 * waitpid(). The constructor forks and executes the tool with its standard streams redirected;
 * waitForLine() and waitForExit() then poll, sleeping 20 milliseconds between looks. They share
 * `status_`, which reap() sets once when it collects the child. From then on no signal or wait
 * goes to `pid_`, since the system may give that number to another process.
 */
#include "server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/end_with_parent.hpp"
#include "tool_process.hpp"

extern char** environ;

namespace lumivox::test_support {
namespace {

// Limits each wait separately, measured on the steady clock so that changes to the system time do
// not matter.
constexpr auto kPatience = std::chrono::seconds(20);

// Opens the file anew on each call and so sees what the child has added since the last one.
std::string readWhole(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& args, std::string outFile,
                             std::string errFile)
    : outFile_(std::move(outFile)), errFile_(std::move(errFile)) {
    // Owns the characters that `argv` points to, so it must not change after the pointers are
    // taken and has to live until the fork.
    std::vector<std::string> storage = {LUMIVOX_RELEASE_TOOL};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // Opened before the fork: the child only duplicates them, as it must call nothing that
    // is not async-signal-safe.
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // O_CLOEXEC closes these descriptors at exec, while the copies made by dup2() do not carry the
    // flag and stay open as the tool's streams. O_TRUNC drops the output of an earlier run under
    // the same name.
    const int output = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errors = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (input < 0 || output < 0 || errors < 0) {
        // Some of the three may have opened. The destructor does not run when a constructor
        // throws, so they are closed here.
        for (int descriptor : {input, output, errors}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
        throw std::runtime_error("cannot open the release tool's output files");
    }
    // Taken before the fork, as getpid() in the child would return the child's own number.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        test_support::endWithParent(parent);
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(errors, STDERR_FILENO);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    // Saved at once, because close() may overwrite errno.
    const int forkError = errno;
    for (int descriptor : {input, output, errors}) {
        ::close(descriptor);
    }
    if (pid_ < 0) {
        throw std::runtime_error(std::string("cannot start the release tool: ") +
                                 std::strerror(forkError));
    }
}

ServerProcess::~ServerProcess() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        // Blocks until the killed child is collected, so that it does not stay behind as a zombie.
        reap(true);
    }
}

std::string ServerProcess::out() const {
    return readWhole(outFile_);
}
std::string ServerProcess::err() const {
    return readWhole(errFile_);
}

bool ServerProcess::reap(bool block) {
    if (status_) {
        return true;
    }
    int status = 0;
    pid_t done = 0;
    do {
        // With WNOHANG a child that is still running gives 0, which differs from `pid_` and so
        // returns false below. A call interrupted by a signal is repeated.
        done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != pid_) {
        return false;
    }
    // An exit with status 3 is stored as 3, an end by SIGKILL as -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

std::optional<std::string> ServerProcess::waitForLine(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        // Read before looking at the process, so the last lines of one that just ended count.
        for (const std::string& line : linesOf(out())) {
            if (line.starts_with(prefix)) {
                return line;
            }
        }
        // No more output can come from an ended process, so there is no point in waiting out the
        // time limit.
        if (reap(false)) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

int ServerProcess::waitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!reap(false) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still empty when the time ran out, and then -1 as for an end by a signal; callers cannot
    // tell the two apart.
    return status_.value_or(-1);
}

int ServerProcess::stop(int signal) {
    // If the child has already been collected, nothing is sent and the stored status is returned.
    if (!status_) {
        ::kill(pid_, signal);
    }
    return waitForExit();
}

}  // namespace lumivox::test_support
