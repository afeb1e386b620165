#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace lumivox {

// Wall-clock time for ages and validity windows, injected so tests decide what "now" is.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    // For measuring ages: never jumps when the wall clock is set.
    virtual std::chrono::steady_clock::time_point steadyNow() const {
        return std::chrono::steady_clock::now();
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
