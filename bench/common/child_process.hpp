#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace lumivox::bench {

// A started child process whose standard output is read through a pipe.
class ChildProcess {
  public:
    // Runs `argv` (argv[0] is looked up on PATH).
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // One line of the child's output, without its line break; empty at the end of the output.
    std::string readLine();
    // Everything the child still writes, until it closes its output.
    std::string readRest();

    struct Exit {
        int status = -1;
        long peakResidentKiB = 0;  // the child's own peak, from the kernel's accounting
    };
    Exit wait();
    void kill();

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

}  // namespace lumivox::bench
