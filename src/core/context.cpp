/*
 * Carries one end signal, a cancellation or a passed deadline, down a tree of shared states.
 * Handles own a state, a parent holds its children weakly, and a null state is the root that never
 * ends. A running state ends through end(), which records the reason under the mutex, wakes
 * waiters, runs the callbacks and then ends the children. A deadline may add a timer thread, which
 * the state's destructor stops.
 */
#include "core/context.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace lumivox {

Error cancelledError() {
    return Error("中止しました", ErrorIdentity::cancelled);
}
Error deadlineError() {
    return Error("時間切れになりました", ErrorIdentity::deadline);
}

namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
    std::mutex mutex;
    // Waiters for the end, for a running callback and for the timer share this, hence notify_all
    // and predicates.
    std::condition_variable_any changed;
    bool ended = false;
    ErrorIdentity why = ErrorIdentity::none;
    std::optional<Context::Clock::time_point> deadline;

    // Starts at 1 because 0 means no registration in EndCallback and no callback in
    // runningCallback.
    std::uint64_t nextCallbackId = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
    // While end() runs the callbacks: the thread running them and the one being run.
    std::thread::id callbackThread;
    std::uint64_t runningCallback = 0;

    std::vector<std::weak_ptr<ContextState>> children;
    // Set under the mutex when the state goes away, so a waiting timer cannot miss it.
    bool timerStopping = false;
    // Reads this object through a raw pointer, so the destructor joins it before the members go,
    // except on the timer thread itself, where a join would wait for itself.
    std::jthread timer;

    ~ContextState() {
        if (!timer.joinable()) {
            return;
        }
        {
            std::lock_guard lock(mutex);
            timerStopping = true;
        }
        changed.notify_all();
        if (timer.get_id() == std::this_thread::get_id()) {
            timer.detach();  // the timer thread dropped the last reference while ending us
        } else {
            timer.join();
        }
    }

    void end(ErrorIdentity reason) {
        auto self = shared_from_this();  // callbacks may drop the last outside reference
        std::vector<std::pair<std::uint64_t, std::function<void()>>> toRun;
        std::vector<std::weak_ptr<ContextState>> toEnd;
        {
            std::lock_guard lock(mutex);
            // The first reason stands: a cancel that comes after the deadline changes nothing and
            // runs no callback again.
            if (ended) {
                return;
            }
            ended = true;
            why = reason;
            toRun = std::move(callbacks);
            callbacks.clear();
            toEnd = std::move(children);
            children.clear();
            callbackThread = std::this_thread::get_id();
        }
        changed.notify_all();
        for (auto& [id, callback] : toRun) {
            {
                std::lock_guard lock(mutex);
                runningCallback = id;
            }
            // Called without the mutex, which is not recursive, so a callback may ask this context
            // for done() or err().
            callback();
            {
                std::lock_guard lock(mutex);
                runningCallback = 0;
            }
            changed.notify_all();
        }
        {
            std::lock_guard lock(mutex);
            callbackThread = {};
        }
        changed.notify_all();
        // The mutex is free again, so parent and child are never locked together here.
        for (auto& weakChild : toEnd) {
            if (auto child = weakChild.lock()) {
                child->end(reason);
            }
        }
    }

    // A callback still in the list is erased and never runs, since end() takes the whole list
    // under this mutex.
    void unregister(std::uint64_t id) {
        std::unique_lock lock(mutex);
        auto found = std::ranges::find(callbacks, id, &decltype(callbacks)::value_type::first);
        if (found != callbacks.end()) {
            callbacks.erase(found);
            return;
        }
        if (callbackThread == std::this_thread::get_id()) {
            return;  // unregistering from inside a callback: nothing to wait for
        }
        changed.wait(lock, [&] { return runningCallback != id; });
    }
};

}  // namespace detail

using detail::ContextState;

CancelFunction::CancelFunction(std::shared_ptr<ContextState> state) : state_(std::move(state)) {}

void CancelFunction::operator()() const {
    if (state_) {
        state_->end(ErrorIdentity::cancelled);
    }
}

EndCallback::EndCallback(std::shared_ptr<ContextState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

EndCallback::EndCallback(EndCallback&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

EndCallback& EndCallback::operator=(EndCallback&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

EndCallback::~EndCallback() {
    release();
}

void EndCallback::release() {
    if (state_ && id_ != 0) {
        state_->unregister(id_);
    }
    state_.reset();
    id_ = 0;
}

Context::Context(std::shared_ptr<ContextState> state) : state_(std::move(state)) {}

Context Context::background() {
    return Context(nullptr);
}

namespace {

// Makes a child of `parent`, already ended when the parent has ended.
std::shared_ptr<ContextState> childOf(const std::shared_ptr<ContextState>& parent) {
    auto child = std::make_shared<ContextState>();
    if (!parent) {
        return child;
    }
    // One lock covers both the check and the listing: the child is either listed before end()
    // takes the list, or starts out ended with the parent's reason.
    std::lock_guard lock(parent->mutex);
    child->deadline = parent->deadline;
    if (parent->ended) {
        child->ended = true;
        child->why = parent->why;
        return child;
    }
    // Drops children already gone, or a long-lived parent would gather one entry for each
    // operation.
    std::erase_if(parent->children, [](const auto& weak) { return weak.expired(); });
    parent->children.push_back(child);
    return child;
}

}  // namespace

std::pair<Context, CancelFunction> Context::withCancel(const Context& parent) {
    auto state = childOf(parent.state_);
    return {Context(state), CancelFunction(state)};
}

std::pair<Context, CancelFunction> Context::withDeadline(const Context& parent,
                                                         Clock::time_point deadline) {
    auto state = childOf(parent.state_);
    std::unique_lock lock(state->mutex);
    // With a parent limit 5 s away, asking for 10 s keeps the 5 s and starts no timer, while
    // asking for 2 s sets 2 s and starts one.
    if (state->deadline && *state->deadline <= deadline) {
        return {Context(state), CancelFunction(state)};  // the parent ends first anyway
    }
    state->deadline = deadline;
    // The parent may have ended this child since childOf listed it, so the flag is read again
    // under the child's own mutex.
    if (!state->ended) {
        std::weak_ptr<ContextState> weak = state;
        ContextState* raw = state.get();
        // The weak reference lets a context with no handles left go before its deadline. The
        // thread needs the mutex held here, so it cannot act until the result is built.
        state->timer = std::jthread([weak, raw, deadline] {
            {
                std::unique_lock timerLock(raw->mutex);
                raw->changed.wait_until(timerLock, deadline,
                                        [raw] { return raw->ended || raw->timerStopping; });
                if (raw->ended || raw->timerStopping) {
                    return;
                }
            }
            // Empty when the last handle went just as the deadline passed: the destructor is then
            // waiting to join this thread.
            if (auto alive = weak.lock()) {
                alive->end(ErrorIdentity::deadline);
            }
        });
    }
    return {Context(state), CancelFunction(state)};
}

std::pair<Context, CancelFunction> Context::withTimeout(const Context& parent,
                                                        Clock::duration timeout) {
    // A zero or negative time-out does not end the context here but leaves that to a timer thread,
    // so it may count as running for a moment.
    return withDeadline(parent, Clock::now() + timeout);
}

bool Context::done() const {
    if (!state_) {
        return false;
    }
    std::lock_guard lock(state_->mutex);
    return state_->ended;
}

std::optional<Error> Context::err() const {
    if (!state_) {
        return std::nullopt;
    }
    std::lock_guard lock(state_->mutex);
    if (!state_->ended) {
        return std::nullopt;
    }
    return state_->why == ErrorIdentity::deadline ? deadlineError() : cancelledError();
}

std::optional<Context::Clock::time_point> Context::deadline() const {
    if (!state_) {
        return std::nullopt;
    }
    std::lock_guard lock(state_->mutex);
    return state_->deadline;
}

bool Context::waitFor(Clock::duration timeout) const {
    if (!state_) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    std::unique_lock lock(state_->mutex);
    // Returns the predicate's value, so false means the time-out passed with the context still
    // running.
    return state_->changed.wait_for(lock, timeout, [this] { return state_->ended; });
}

void Context::wait() const {
    if (!state_) {
        // Nobody else can notify this local variable and its predicate stays false, so the call
        // blocks for good.
        std::mutex never;
        std::condition_variable_any forever;
        std::unique_lock lock(never);
        forever.wait(lock, [] { return false; });
        return;
    }
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->ended; });
}

EndCallback Context::onEnd(std::function<void()> callback) const {
    if (!state_) {
        return {};
    }
    std::unique_lock lock(state_->mutex);
    if (state_->ended) {
        // Unlocked first so that the callback may use this context. It was never listed, so end()
        // cannot run it a second time.
        lock.unlock();
        callback();
        return {};
    }
    auto id = state_->nextCallbackId++;
    state_->callbacks.emplace_back(id, std::move(callback));
    return EndCallback(state_, id);
}

}  // namespace lumivox
