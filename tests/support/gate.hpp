#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumivox::test_support {

// A one-way signal between a test and a server handler. Waits are bounded so that a test that
// fails half-way never leaves a handler (and the server's shutdown) hanging.
class Gate {
  public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

    // True when the gate opened within `limit`.
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return open_; });
    }

    bool isOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace lumivox::test_support
