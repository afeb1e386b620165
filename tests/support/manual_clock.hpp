#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "core/clock.hpp"
#include "core/context.hpp"

namespace lumivox::test_support {

// Wall and monotonic time that only move when the test says so. A wait on it ends when the
// test has stepped time past its deadline, or when its context ends; with `stepsItself` set,
// a wait moves time to its own deadline at once, as if it had slept.
class ManualClock final : public Clock {
  public:
    using Duration = std::chrono::steady_clock::duration;

    std::chrono::system_clock::time_point now() const override {
        if (onNow) {
            onNow();
        }
        std::lock_guard lock(mutex_);
        return wall_;
    }
    std::chrono::steady_clock::time_point steadyNow() const override {
        std::lock_guard lock(mutex_);
        return steady_;
    }

    void advance(Duration by) {
        {
            std::lock_guard lock(mutex_);
            wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
            steady_ += by;
        }
        changed_.notify_all();
    }

    bool waitUntil(std::chrono::steady_clock::time_point deadline,
                   const Context& context) const override {
        // Registered before the lock is taken: it runs at once when the context has ended.
        EndCallback wake = context.onEnd([this] {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
        std::size_t count;
        {
            std::unique_lock lock(mutex_);
            waits_.push_back(deadline - steady_);
            count = waits_.size();
            if (stepsItself && steady_ < deadline) {
                wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(deadline -
                                                                                         steady_);
                steady_ = deadline;
            }
        }
        changed_.notify_all();
        if (onWait) {
            onWait(count);
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return steady_ >= deadline || context.done(); });
        return context.done();
    }

    // The pauses asked for so far, in order.
    std::vector<Duration> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

    // Blocks until `count` waits have begun: the waiting code has reached its next pause.
    void awaitWaits(std::size_t count) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waits_.size() >= count; });
    }

    // Set before the clock is used.
    bool stepsItself = false;
    // Called, without the clock's lock, before each reading of wall-clock time; it may throw.
    std::function<void()> onNow;
    // Called, without the clock's lock, as each wait begins, with the number of waits so far.
    std::function<void(std::size_t)> onWait;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::chrono::system_clock::time_point wall_{std::chrono::seconds(1'700'000'000)};
    mutable std::chrono::steady_clock::time_point steady_{std::chrono::hours(1000)};
    mutable std::vector<Duration> waits_;
};

}  // namespace lumivox::test_support
