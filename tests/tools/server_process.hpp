#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace lumivox::test_support {

// The release tool running as a server in the background, its output going to files that the
// test reads while it runs. The destructor ends it if the test has not.
class ServerProcess {
  public:
    // Starts lumivox-release with `args`; standard output and error go to `outFile`, `errFile`.
    ServerProcess(const std::vector<std::string>& args, std::string outFile, std::string errFile);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::string out() const;
    std::string err() const;

    // Waits (up to 20 seconds) until standard output holds a line starting with `prefix`, and
    // returns that line; none when the process ended or the time ran out first.
    std::optional<std::string> waitForLine(const std::string& prefix);

    // Sends `signal` and waits (up to 20 seconds) for the end: the exit status, or -1 when the
    // process did not exit normally in that time.
    int stop(int signal);
    // The exit status once the process has ended by itself within 20 seconds, else -1.
    int waitForExit();

  private:
    bool reap(bool block);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string outFile_;
    std::string errFile_;
};

}  // namespace lumivox::test_support
