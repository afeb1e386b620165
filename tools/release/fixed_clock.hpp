#pragma once

#include <chrono>
#include <cstdint>

#include "core/clock.hpp"

namespace lumivox::release {

// A clock that stays at one moment: lets a release engineer check a feed's validity window as
// a launcher would see it at another time.
class FixedClock final : public Clock {
  public:
    explicit FixedClock(std::int64_t unixSeconds)
        : now_(std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds))) {}
    std::chrono::system_clock::time_point now() const override { return now_; }

  private:
    std::chrono::system_clock::time_point now_;
};

}  // namespace lumivox::release
