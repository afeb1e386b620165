#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// CPU time of a group of processes, read from /proc, for benchmarks that measure what a set of
// programs costs while they idle.
namespace lumivox::bench {

// The processes below `root` (not `root` itself), found through each process's parent.
std::vector<pid_t> descendantsOf(pid_t root);
// The processes whose environment sets WINEPREFIX to `prefix`: every program of that Wine
// session, the wineserver included, whoever started it.
std::vector<pid_t> processesOfWinePrefix(const std::string& prefix);
// Those of them that are Wine's: its programs (the bridge among them) and its wineserver.
std::vector<pid_t> wineProgramsOfPrefix(const std::string& prefix);

// One process's user and system CPU time so far, and its name; false when it has ended.
struct ProcessCpu {
    std::string name;
    double seconds = 0;
    unsigned long long startTicks = 0;  // tells a reused process id from the earlier process
};
bool readProcessCpu(pid_t pid, ProcessCpu& into);

// Sums the CPU time a changing group of processes spends between begin() and end(). The group
// is asked for again at every sample(), so processes that start meanwhile count from their
// start; a process that ends between two samples counts up to the last sample that saw it.
class GroupCpuMeter {
  public:
    explicit GroupCpuMeter(std::function<std::vector<pid_t>()> members);
    void begin();
    void sample();
    void end();
    // CPU seconds spent, in total and by process name.
    double seconds() const;
    std::map<std::string, double> secondsByName() const;

  private:
    struct Seen {
        std::string name;
        unsigned long long startTicks = 0;
        double first = 0;
        double last = 0;
    };
    void look(bool atBegin);

    std::function<std::vector<pid_t>()> members_;
    std::map<std::pair<pid_t, unsigned long long>, Seen> seen_;
};

}  // namespace lumivox::bench
