#pragma once

#include <functional>
#include <memory>

namespace lumivox {

namespace detail {
struct BackgroundWorkState;
}

// Threads for work that runs beside its starter and that someone can wait for. Tasks may keep
// the owner of this object alive, so it may be destroyed on one of its own threads: that thread
// is then let go, and every other one is joined (each has finished its task by then, since its
// task no longer held the owner). Threads that have finished are joined as new work starts.
class BackgroundWork {
  public:
    BackgroundWork();
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs `task` on a thread of its own. A task that throws, or whose thread cannot be started
    // (then on the caller's thread, before start returns), ends through `whenItFails` instead:
    // the exception goes no further, and the task still counts as ended. Whatever `whenItFails`
    // throws is dropped. start itself never throws.
    void start(std::function<void()> task, std::function<void()> whenItFails = {});
    // Returns once every task started so far, and any they started, has ended and released
    // what it captured.
    void waitForAll();

  private:
    std::shared_ptr<detail::BackgroundWorkState> state_;
};

}  // namespace lumivox
