/*
 * Finds this program's path through /proc and picks percentiles from sorted samples.
 */
#include "bench_common.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lumivox::bench {

std::string selfPath() {
    std::string path(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0) {
        std::perror("readlink");
        std::exit(2);
    }
    path.resize(static_cast<std::size_t>(length));
    return path;
}

double percentile(const std::vector<double>& sorted, double fraction) {
    // For 50 samples, 0.95 gives ceil(47.5) = 48, so index 47. The clamp lifts rank 0 to 1;
    // `sorted` must not be empty.
    auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace lumivox::bench
