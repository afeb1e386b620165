#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumivox::launcher_test {

// Overrides of a child's environment: a value of nothing removes the variable.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment without its proxy settings (the servers of the tests are on
// loopback), with `changes` on top: a value of nothing removes the variable.
std::vector<std::string> environmentWith(const EnvironmentChanges& changes);

// A program the test starts (a server, a Wine tool), its standard output and error gathered
// together in a file. A file rather than a pipe: the Wine session's own processes keep the output
// they were started with open long after the program ended, and a file is complete the moment
// the program ends. The environment is this process's without proxy settings, with the changes on
// top. A program still running when the object goes is killed.
class ChildProgram {
  public:
    // argv[0] is looked up on PATH.
    ChildProgram(const std::vector<std::string>& argv, const EnvironmentChanges& environment);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Everything written so far.
    std::string output() const;
    // The rest of the first output line that starts with `prefix`, once one is written; nothing
    // when `limit` passes or the program ended first.
    std::optional<std::string> waitForLine(const std::string& prefix,
                                           std::chrono::milliseconds limit);
    // The exit status (128 + signal after a signal) once ended, or nothing after `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // Asks the program to end (SIGTERM) and waits up to `limit` for it; its status, if it ended.
    std::optional<int> stop(std::chrono::milliseconds limit);

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::optional<int> status_;
};

struct Finished {
    // Nothing when the program did not end within its limit (it is then killed).
    std::optional<int> status;
    std::string output;
};

// Runs a program to its end.
Finished runProgram(const std::vector<std::string>& argv, const EnvironmentChanges& environment,
                    std::chrono::milliseconds limit);

}  // namespace lumivox::launcher_test
