/*
 * Checks how a Context ends, by cancellation, by its deadline or through its parent, and how
 * waiters and callbacks learn of it. Each derived context comes with a cancel function, and the
 * first reason to end it is the one that err() keeps reporting. Ends travel from parent to child
 * and not back. onEnd returns an EndCallback whose lifetime is the registration, so tests hold it
 * in a variable for as long as the callback should stay armed.
 */
#include "core/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace lumivox {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
    Context root = Context::background();
    EXPECT_FALSE(root.done());
    EXPECT_FALSE(root.err().has_value());
    EXPECT_FALSE(root.deadline().has_value());
    // waitFor returns true when the context has ended and false when the time runs out first.
    EXPECT_FALSE(root.waitFor(1ms));
}

TEST(Context, CancelEndsWithCancellation) {
    auto [context, cancel] = Context::withCancel(Context::background());
    EXPECT_FALSE(context.done());
    cancel();
    cancel();  // a second call changes nothing
    EXPECT_TRUE(context.done());
    ASSERT_TRUE(context.err().has_value());
    EXPECT_TRUE(context.err()->is(ErrorIdentity::cancelled));
    EXPECT_FALSE(context.err()->is(ErrorIdentity::deadline));
    // A zero wait still reports an end that has already happened.
    EXPECT_TRUE(context.waitFor(0ms));
}

TEST(Context, DeadlineEndsByItselfAndSaysSo) {
    auto [context, cancel] = Context::withTimeout(Context::background(), 20ms);
    EXPECT_FALSE(context.done());
    context.wait();
    ASSERT_TRUE(context.err().has_value());
    EXPECT_TRUE(context.err()->is(ErrorIdentity::deadline));
    cancel();  // after the deadline, cancel does not change the reason
    EXPECT_TRUE(context.err()->is(ErrorIdentity::deadline));
}

TEST(Context, DeadlineInThePastIsAlreadyEnded) {
    auto [context, cancel] =
        Context::withDeadline(Context::background(), Context::Clock::now() - 1s);
    // The five seconds are just a ceiling that keeps a broken deadline from hanging the test.
    EXPECT_TRUE(context.waitFor(5s));
    EXPECT_TRUE(context.err()->is(ErrorIdentity::deadline));
}

TEST(Context, ParentEndsChildrenWithItsReason) {
    auto [parent, cancelParent] = Context::withCancel(Context::background());
    auto [child, cancelChild] = Context::withCancel(parent);
    auto [grandchild, cancelGrandchild] = Context::withTimeout(child, 1h);
    cancelParent();
    EXPECT_TRUE(child.done());
    EXPECT_TRUE(grandchild.done());
    // The grandchild has its own one-hour deadline, yet it reports the cancellation that came down
    // through two levels.
    EXPECT_TRUE(grandchild.err()->is(ErrorIdentity::cancelled));
}

TEST(Context, ChildEndingLeavesParentRunning) {
    auto [parent, cancelParent] = Context::withCancel(Context::background());
    auto [child, cancelChild] = Context::withCancel(parent);
    cancelChild();
    EXPECT_TRUE(child.done());
    EXPECT_FALSE(parent.done());
}

TEST(Context, ChildOfEndedParentStartsEnded) {
    auto [parent, cancelParent] = Context::withTimeout(Context::background(), 0ms);
    // Waiting first makes sure the parent has ended before the child is derived, so the child must
    // take over an existing end instead of being told of a later one.
    parent.wait();
    auto [child, cancelChild] = Context::withCancel(parent);
    EXPECT_TRUE(child.done());
    EXPECT_TRUE(child.err()->is(ErrorIdentity::deadline));
}

TEST(Context, ChildKeepsParentsEarlierDeadline) {
    auto [parent, cancelParent] = Context::withTimeout(Context::background(), 30ms);
    auto [child, cancelChild] = Context::withTimeout(parent, 1h);
    ASSERT_TRUE(child.deadline().has_value());
    // The earlier deadline wins: the child asks for one hour but gets the parent's 30 ms.
    EXPECT_EQ(child.deadline(), parent.deadline());
    EXPECT_TRUE(child.waitFor(10s));
    EXPECT_TRUE(child.err()->is(ErrorIdentity::deadline));
}

TEST(Context, WaitForTimesOutWhileRunning) {
    auto [context, cancel] = Context::withCancel(Context::background());
    EXPECT_FALSE(context.waitFor(5ms));
}

TEST(Context, CallbackRunsOnceOnCancelFromAnotherThread) {
    auto [context, cancel] = Context::withCancel(Context::background());
    std::atomic<int> calls = 0;
    EndCallback registration = context.onEnd([&] { ++calls; });
    // The thread works on its own copy of cancel, which ends the same context. The second call
    // comes after the join, so the count of 1 covers repeated as well as cross-thread cancelling.
    std::thread canceller([cancel] { cancel(); });
    canceller.join();
    cancel();
    EXPECT_EQ(calls.load(), 1);
}

TEST(Context, CallbackOnEndedContextRunsAtOnce) {
    auto [context, cancel] = Context::withCancel(Context::background());
    cancel();
    bool ran = false;
    EndCallback registration = context.onEnd([&] { ran = true; });
    // A plain bool is enough because the callback runs on this thread, before onEnd returns.
    EXPECT_TRUE(ran);
}

TEST(Context, UnregisteredCallbackDoesNotRun) {
    auto [context, cancel] = Context::withCancel(Context::background());
    bool ran = false;
    {
        // Leaving this scope destroys the registration, which takes the callback off before cancel
        // is called.
        EndCallback registration = context.onEnd([&] { ran = true; });
    }
    cancel();
    EXPECT_FALSE(ran);
}

TEST(Context, UnregisterWaitsForRunningCallback) {
    auto [context, cancel] = Context::withCancel(Context::background());
    std::atomic<bool> started = false;
    std::atomic<bool> finished = false;
    // Held on the heap so that the test can end the registration at a chosen moment, while the
    // callback is in its 50 ms sleep.
    auto registration = std::make_unique<EndCallback>(context.onEnd([&] {
        started = true;
        std::this_thread::sleep_for(50ms);
        finished = true;
    }));
    std::thread canceller([cancel] { cancel(); });
    // Without this wait, reset() could come before the callback starts; the callback would then be
    // removed and `finished` would stay false.
    while (!started) {
        std::this_thread::yield();
    }
    registration.reset();  // must not return while the callback still runs
    EXPECT_TRUE(finished.load());
    canceller.join();
}

TEST(Context, DeadlineCallbackRuns) {
    auto [context, cancel] = Context::withTimeout(Context::background(), 10ms);
    std::atomic<bool> ran = false;
    EndCallback registration = context.onEnd([&] { ran = true; });
    context.wait();
    // The callback runs on the timer thread after the state changes; give it a moment.
    for (int i = 0; i < 1000 && !ran; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(ran.load());
}

TEST(Context, ManyWaitersAllWake) {
    auto [context, cancel] = Context::withCancel(Context::background());
    std::atomic<int> woken = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 8; ++i) {
        // A thread may reach wait() before or after the cancel, and both must return. A lost
        // wake-up would show as a join that hangs.
        waiters.emplace_back([&, ctx = context] {
            ctx.wait();
            ++woken;
        });
    }
    cancel();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken.load(), 8);
}

TEST(Context, DroppingDeadlineContextEarlyStopsItsTimer) {
    // Destroying the last copy before the deadline must neither block nor crash.
    auto start = Context::Clock::now();
    { auto [context, cancel] = Context::withTimeout(Context::background(), 1h); }
    // Ten seconds is far below the one-hour timeout, so passing shows that destruction does not
    // wait for the timer.
    EXPECT_LT(Context::Clock::now() - start, 10s);
}

TEST(Context, DroppingContextsAroundTheirDeadlineIsSafe) {
    // Either this thread or the timer thread may drop the last reference; under the
    // sanitizers this catches a timer that outlives its state.
    std::atomic<int> ran = 0;
    for (int i = 0; i < 200; ++i) {
        // The timeouts cycle through 0, 100 and 200 microseconds, which puts the deadline close to
        // the moment the context is dropped.
        auto [context, cancel] =
            Context::withTimeout(Context::background(), std::chrono::microseconds(i % 3 * 100));
        EndCallback registration = context.onEnd([&ran] { ++ran; });
        // Even rounds wait for the end and odd rounds drop the context at once. How many callbacks
        // run therefore depends on timing, and the final check asks just for more than zero.
        if (i % 2 == 0) {
            context.wait();
        }
    }
    EXPECT_GT(ran.load(), 0);
}

}  // namespace
}  // namespace lumivox
