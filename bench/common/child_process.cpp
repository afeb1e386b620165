/*
 * Starts a program with its standard output on a pipe, reads that output and collects the exit
 * status and peak memory. The read methods share one buffer, so readRest also returns what
 * readLine had received but not handed out. Callers read to the end before wait, since a child
 * blocked on a full pipe would not exit.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

extern char** environ;

namespace lumivox::bench {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int pipeEnds[2];
    // The close-on-exec flag keeps both ends out of the child; the dup2 copy on its standard
    // output does not carry the flag.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or reads would not see the end of the output.
    close(pipeEnds[1]);
    output_ = pipeEnds[0];
    if (failed != 0) {
        close(output_);
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill();
        wait();
    }
    if (output_ >= 0) {
        close(output_);
    }
}

std::string ChildProcess::readLine() {
    for (;;) {
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        char buffer[4096];
        ssize_t got = read(output_, buffer, sizeof buffer);
        if (got <= 0) {
            // A last line without a line break is still returned; the call after it gives an empty
            // string.
            return std::exchange(pending_, std::string());
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string ChildProcess::readRest() {
    char buffer[4096];
    ssize_t got;
    while ((got = read(output_, buffer, sizeof buffer)) > 0) {
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
    return std::exchange(pending_, std::string());
}

ChildProcess::Exit ChildProcess::wait() {
    Exit exit;
    if (pid_ <= 0) {
        return exit;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid_, &status, 0, &usage) == pid_) {
        exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        exit.peakResidentKiB = usage.ru_maxrss;
    }
    // Once reaped, the id may be reused, so kill() and the destructor must not signal it.
    pid_ = -1;
    return exit;
}

void ChildProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
    }
}

}  // namespace lumivox::bench
