#include "server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "tool_process.hpp"

extern char** environ;

namespace lumivox::test_support {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);

std::string readWhole(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& args, std::string outFile,
                             std::string errFile)
    : outFile_(std::move(outFile)), errFile_(std::move(errFile)) {
    std::vector<std::string> storage = {LUMIVOX_RELEASE_TOOL};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error(std::string("cannot start the release tool: ") +
                                 std::strerror(spawned));
    }
}

ServerProcess::~ServerProcess() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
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
        done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != pid_) {
        return false;
    }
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
    return status_.value_or(-1);
}

int ServerProcess::stop(int signal) {
    if (!status_) {
        ::kill(pid_, signal);
    }
    return waitForExit();
}

}  // namespace lumivox::test_support
