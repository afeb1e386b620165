#pragma once

#include <string>
#include <vector>

// Small pieces every benchmark program uses.
namespace lumivox::bench {

inline double mib(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

// This program's own path, to start itself as a measured child process.
std::string selfPath();

// The value below which `fraction` of the sorted samples lie (nearest rank).
double percentile(const std::vector<double>& sorted, double fraction);

// One timed run of a reader: ours or the reference command.
struct Run {
    std::string digest;
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

}  // namespace lumivox::bench
