#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/context.hpp"

namespace lumivox {

// Wall-clock time for ages and validity windows, monotonic time for intervals, and the waits
// measured on it: injected so tests decide what "now" is and step time instead of sleeping.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    // For measuring ages: never jumps when the wall clock is set.
    virtual std::chrono::steady_clock::time_point steadyNow() const {
        return std::chrono::steady_clock::now();
    }
    // Waits until steadyNow() reaches `deadline` or `context` ends, whichever comes first; true
    // when the context has ended.
    virtual bool waitUntil(std::chrono::steady_clock::time_point deadline,
                           const Context& context) const {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left > std::chrono::steady_clock::duration::zero()) {
            context.waitFor(left);
        }
        return context.done();
    }
    bool sleepFor(std::chrono::steady_clock::duration pause, const Context& context) const {
        return waitUntil(steadyNow() + pause, context);
    }

    std::int64_t unixSeconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    }
};

class SystemClock final : public Clock {
  public:
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::now();
    }
};

}  // namespace lumivox
