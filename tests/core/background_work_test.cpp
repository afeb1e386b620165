/*
 * Exercises BackgroundWork from outside: tasks are started, held back at a gate where timing
 * matters, and then waited for. The reference count of a shared int shows whether a finished task
 * has really let go of its captures. The last test covers the hard case, in which a task owns the
 * object that owns the work, so the work is destroyed on one of its own threads. Waits on the gate
 * and on futures are limited to 20 s.
 */
#include "core/background_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "support/gate.hpp"

namespace lumivox {
namespace {

using namespace std::chrono_literals;

// Stands for the manager: its tasks hold it through a shared pointer.
struct Owner : std::enable_shared_from_this<Owner> {
    // Says on which thread the owner ended, before its work is taken apart.
    ~Owner() {
        if (ended) {
            ended->set_value(std::this_thread::get_id());
        }
    }
    // Shared with the test, so the promise outlives the owner that sets it.
    std::shared_ptr<std::promise<std::thread::id>> ended;
    BackgroundWork work;
};

TEST(BackgroundWork, WaitingReturnsOnceEveryTaskHasEndedAndLetGoOfItsCaptures) {
    BackgroundWork work;
    test_support::Gate release;
    auto captured = std::make_shared<int>(0);
    std::atomic<int> ended = 0;
    for (int task = 0; task < 3; ++task) {
        work.start([&, captured] {
            release.waitFor(20s);
            ++ended;
        });
    }
    // One reference here and one in each of the three tasks held at the gate: 1 + 3 = 4.
    EXPECT_EQ(captured.use_count(), 4);
    release.open();
    work.waitForAll();
    EXPECT_EQ(ended.load(), 3);
    // A task counts as ended only when its function object is gone too; a wait that returned
    // earlier could still see 2 or more here.
    EXPECT_EQ(captured.use_count(), 1);
    work.waitForAll();  // nothing running: returns at once
}

TEST(BackgroundWork, TaskStartedByATaskIsWaitedForToo) {
    BackgroundWork work;
    std::atomic<bool> innerRan = false;
    work.start([&] {
        work.start([&] {
            // The pause gives a wait that overlooked the inner task time to return while innerRan
            // is still false.
            std::this_thread::sleep_for(20ms);
            innerRan = true;
        });
    });
    work.waitForAll();
    EXPECT_TRUE(innerRan.load());
}

TEST(BackgroundWork, TaskThatThrowsEndsThroughItsFailureAndTheWorkGoesOn) {
    BackgroundWork work;
    std::atomic<int> failures = 0;
    std::atomic<bool> laterRan = false;
    auto captured = std::make_shared<int>(0);
    struct Case {
        const char* name;
        std::function<void()> task;
        std::function<void()> whenItFails;
    };
    const Case cases[] = {
        {"a standard exception", [captured] { throw std::runtime_error("task broke"); },
         [&failures] { ++failures; }},
        {"something else thrown", [captured] { throw 7; }, [&failures] { ++failures; }},
        {"a failure handler that throws too", [captured] { throw std::bad_alloc(); },
         [&failures] {
             ++failures;
             throw std::runtime_error("handler broke");
         }},
        {"no failure handler", [captured] { throw std::runtime_error("task broke"); }, {}},
    };
    for (const auto& c : cases) {
        work.start(c.task, c.whenItFails);
        work.waitForAll();
        // The local pointer and the four task lambdas in the table make 5. The copy handed to
        // start raises the count for a while and must be gone once the wait returns, even after a
        // throw.
        EXPECT_EQ(captured.use_count(), 5) << c.name << ": only the cases hold it";
    }
    // Three of the four cases have a handler, and the one that throws counts itself first.
    EXPECT_EQ(failures.load(), 3);
    work.start([&laterRan] { laterRan = true; });
    work.waitForAll();
    EXPECT_TRUE(laterRan.load());
}

TEST(BackgroundWork, TaskThatEndsNormallyNeverReachesItsFailureHandler) {
    BackgroundWork work;
    std::atomic<int> failures = 0;
    std::atomic<int> ran = 0;
    for (int task = 0; task < 3; ++task) {
        work.start([&ran] { ++ran; }, [&failures] { ++failures; });
    }
    work.waitForAll();
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(failures.load(), 0);
}

TEST(BackgroundWork, OwnerWhoseLastReferenceATaskDropsEndsOnThatThread) {
    test_support::Gate release;
    auto ended = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> endedOn = ended->get_future();
    std::promise<std::thread::id> taskThread;
    std::future<std::thread::id> taskRanOn = taskThread.get_future();
    {
        auto owner = std::make_shared<Owner>();
        owner->ended = ended;
        // The task's `self` becomes the last reference when the block below ends, so the owner
        // lives exactly as long as this lambda.
        owner->work.start([self = owner->shared_from_this(), &release, &taskThread] {
            taskThread.set_value(std::this_thread::get_id());
            release.waitFor(20s);
        });
        // A second, finished task that the ending owner joins.
        owner->work.start([] {});
    }
    ASSERT_EQ(taskRanOn.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(endedOn.wait_for(0s), std::future_status::timeout)
        << "the owner ended while its task still held it";
    release.open();
    ASSERT_EQ(endedOn.wait_for(20s), std::future_status::ready);
    // A future's get() may be called only once, and the id is compared twice.
    const std::thread::id endThread = endedOn.get();
    EXPECT_EQ(endThread, taskRanOn.get());
    EXPECT_NE(endThread, std::this_thread::get_id());
}

}  // namespace
}  // namespace lumivox
