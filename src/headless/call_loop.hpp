#pragma once

#include <condition_variable>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "page/bindings.hpp"

namespace lumivox::headless {

// Plays the part of the window thread: calls are read on a thread of their own and served here,
// one at a time in arrival order.
class CallLoop {
  public:
    CallLoop();

    // Safe from any thread: the loop finishes the call it is serving, if any, and returns.
    void requestExit();

    // Serves the lines of `in` through `table`, writing each reply to `out` as soon as it is
    // made. Returns at the end of `in` or after requestExit. `in` must outlive the process's
    // use of it: the reading thread may still wait on it after the return.
    void run(const std::vector<Binding>& table, std::istream& in, std::ostream& out);

  private:
    struct Inbox {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::string> lines;
        bool ended = false;
        bool exitRequested = false;
    };
    std::shared_ptr<Inbox> inbox_;
};

}  // namespace lumivox::headless
