#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "core/clock.hpp"

namespace lumivox {

// How often a transfer's received count reaches the job at most: the page polls about every
// 700 ms, and publishing takes the manager's lock.
inline constexpr auto kProgressInterval = std::chrono::milliseconds(150);

// Publishes a transfer's received count at most once per interval, counted from the transfer's
// start: the count of a chunk that arrives sooner is left for a later one to carry.
class ProgressPublisher {
  public:
    ProgressPublisher(const Clock& clock, std::function<void(std::int64_t)> publish)
        : clock_(clock), publish_(std::move(publish)), last_(clock.steadyNow()) {}

    void received(std::int64_t count) {
        const auto now = clock_.steadyNow();
        if (now - last_ <= kProgressInterval) {
            return;
        }
        publish_(count);
        last_ = now;
    }

  private:
    const Clock& clock_;
    std::function<void(std::int64_t)> publish_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace lumivox
