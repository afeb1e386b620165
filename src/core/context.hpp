#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.hpp"

namespace lumivox {

namespace detail {
struct ContextState;
}

class Context;

// Ends a context made by Context::withCancel or a deadline context early. Copyable; calling
// it more than once, or after the context ended by itself, has no further effect.
class CancelFunction {
  public:
    CancelFunction() = default;
    void operator()() const;

  private:
    friend class Context;
    explicit CancelFunction(std::shared_ptr<detail::ContextState> state);
    std::shared_ptr<detail::ContextState> state_;
};

// Keeps a callback registered with Context::onEnd. Destroying it unregisters the callback and,
// when the callback is running on another thread at that moment, waits for it to return, so
// whatever the callback touches may be destroyed right afterwards.
class EndCallback {
  public:
    EndCallback() = default;
    EndCallback(EndCallback&& other) noexcept;
    EndCallback& operator=(EndCallback&& other) noexcept;
    EndCallback(const EndCallback&) = delete;
    EndCallback& operator=(const EndCallback&) = delete;
    ~EndCallback();

  private:
    friend class Context;
    EndCallback(std::shared_ptr<detail::ContextState> state, std::uint64_t id);
    void release();
    std::shared_ptr<detail::ContextState> state_;
    std::uint64_t id_ = 0;
};

// A cancellation signal shared by long operations. Contexts form a tree: a context ends when
// its own cancel function is called, when its deadline passes, or when its parent ends, and it
// then stays ended. Copies share the same signal. Every member is safe from any thread.
class Context {
  public:
    using Clock = std::chrono::steady_clock;

    // The root: it never ends.
    static Context background();
    static std::pair<Context, CancelFunction> withCancel(const Context& parent);
    static std::pair<Context, CancelFunction> withDeadline(const Context& parent,
                                                           Clock::time_point deadline);
    static std::pair<Context, CancelFunction> withTimeout(const Context& parent,
                                                          Clock::duration timeout);

    bool done() const;
    // Why the context ended: an error that is ErrorIdentity::cancelled or ::deadline, or
    // nothing while it runs.
    std::optional<Error> err() const;
    std::optional<Clock::time_point> deadline() const;

    // Waits until the context ends or the time-out passes; true when it has ended.
    bool waitFor(Clock::duration timeout) const;
    void wait() const;

    // Runs `callback` once when the context ends, on the thread that ends it; at once, on this
    // thread, when it has already ended. The callback must not block.
    [[nodiscard]] EndCallback onEnd(std::function<void()> callback) const;

  private:
    explicit Context(std::shared_ptr<detail::ContextState> state);
    std::shared_ptr<detail::ContextState> state_;  // null for background
};

// The errors a context ends with.
Error cancelledError();
Error deadlineError();

}  // namespace lumivox
