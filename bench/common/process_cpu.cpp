/*
 * Finds groups of processes by parentage or Wine prefix and measures the CPU time they use,
 * reading /proc afresh on each query. Processes may end while they are being looked at, so one
 * whose files cannot be read or parsed is left out. GroupCpuMeter stores a first and a last
 * reading per process; begin() sets the baseline, sample() and end() move the last reading on, and
 * the totals are the differences.
 */
#include "process_cpu.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <utility>

namespace lumivox::bench {

namespace {

std::vector<pid_t> allProcesses() {
    std::vector<pid_t> pids;
    std::error_code error;
    // With the error code given, an unreadable /proc yields an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) {
            pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return pids;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fields of /proc/PID/stat after the name, which stands in parentheses and may hold
// spaces: the first is field 3 (the state).
bool statFields(pid_t pid, std::string& name, std::vector<std::string>& fields) {
    const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
    const auto open = stat.find('(');
    // The name may itself hold parentheses, so the last one closes it: "42 (a) b) S 1" gives the
    // name "a) b".
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    fields.assign(std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>());
    // Index 0 is field 3, so field N sits at N - 3. Index 19, the start time, is the highest one
    // used here.
    return fields.size() > 19;
}

}  // namespace

std::vector<pid_t> descendantsOf(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (pid_t pid : allProcesses()) {
        std::string name;
        std::vector<std::string> fields;
        if (statFields(pid, name, fields)) {
            // Index 1 is field 4, the parent's id.
            children[static_cast<pid_t>(std::stol(fields[1]))].push_back(pid);
        }
    }
    std::vector<pid_t> found;
    // `open` holds processes whose children are still to be collected. The root starts there but
    // is not added to `found`.
    std::vector<pid_t> open = {root};
    while (!open.empty()) {
        pid_t next = open.back();
        open.pop_back();
        for (pid_t child : children[next]) {
            found.push_back(child);
            open.push_back(child);
        }
    }
    return found;
}

std::vector<pid_t> wineProgramsOfPrefix(const std::string& prefix) {
    std::vector<pid_t> programs;
    for (pid_t pid : processesOfWinePrefix(prefix)) {
        std::error_code error;
        const auto image =
            std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        // Reading the link fails for a process that has ended or belongs to another user; such a
        // process is skipped.
        if (!error && image.filename().string().starts_with("wine")) {
            programs.push_back(pid);
        }
    }
    return programs;
}

std::vector<pid_t> processesOfWinePrefix(const std::string& prefix) {
    // Entries in environ are separated by NUL bytes and compared whole, so prefix "/a" does not
    // match "WINEPREFIX=/a/b".
    const std::string wanted = "WINEPREFIX=" + prefix;
    std::vector<pid_t> found;
    for (pid_t pid : allProcesses()) {
        const std::string environment = readWhole("/proc/" + std::to_string(pid) + "/environ");
        std::size_t at = 0;
        while (at < environment.size()) {
            std::size_t end = environment.find('\0', at);
            if (end == std::string::npos) {
                end = environment.size();
            }
            if (std::string_view(environment).substr(at, end - at) == wanted) {
                found.push_back(pid);
                break;
            }
            at = end + 1;
        }
    }
    return found;
}

bool readProcessCpu(pid_t pid, ProcessCpu& into) {
    std::vector<std::string> fields;
    if (!statFields(pid, into.name, fields)) {
        return false;
    }
    // utime and stime are fields 14 and 15, starttime field 22 (counted from 1, the pid first).
    static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    // The kernel counts in clock ticks: at 100 per second, 200 user and 50 system ticks make 2.5
    // seconds.
    into.seconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
    into.startTicks = std::stoull(fields[19]);
    return true;
}

GroupCpuMeter::GroupCpuMeter(std::function<std::vector<pid_t>()> members)
    : members_(std::move(members)) {}

void GroupCpuMeter::look(bool atBegin) {
    for (pid_t pid : members_()) {
        ProcessCpu now;
        if (!readProcessCpu(pid, now)) {
            continue;
        }
        // The start time in the key gives a reused process id an entry of its own, instead of
        // mixing two processes' readings.
        auto [entry, isNew] = seen_.try_emplace({pid, now.startTicks});
        if (isNew) {
            entry->second.name = now.name;
            // A process at 5.0 s in begin() and 5.4 s at the end counts 0.4 s. A newcomer first
            // seen at 0.3 s counts from zero, so that 0.3 s is included.
            entry->second.first = atBegin ? now.seconds : 0.0;
        }
        entry->second.last = now.seconds;
    }
}

void GroupCpuMeter::begin() {
    seen_.clear();
    look(true);
}

void GroupCpuMeter::sample() {
    look(false);
}

void GroupCpuMeter::end() {
    // Without this last look, time spent since the latest sample() would be lost.
    look(false);
}

double GroupCpuMeter::seconds() const {
    double total = 0;
    for (const auto& [key, each] : seen_) {
        total += each.last - each.first;
    }
    return total;
}

std::map<std::string, double> GroupCpuMeter::secondsByName() const {
    std::map<std::string, double> byName;
    for (const auto& [key, each] : seen_) {
        // Processes that share a name are added together.
        byName[each.name] += each.last - each.first;
    }
    return byName;
}

}  // namespace lumivox::bench
