// One launcher per user on Linux: the lock file and the socket beside it, within one process
// (flock locks belong to the open file, so a second claim here behaves as a second launcher's).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/linux_single_instance.hpp"
#include "support/scratch_directory.hpp"

namespace lumivox {
namespace {

using namespace std::chrono_literals;

bool waitFor(const std::atomic<int>& counter, int value) {
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
        if (counter.load() == value) {
            return true;
        }
    }
    return counter.load() == value;
}

TEST(LinuxSingleInstance, ASecondClaimFindsTheFirstAndItsRequestReachesTheFirst) {
    test_support::ScratchDirectory folder;
    std::atomic<int> presented = 0;
    SingleInstance first = claimLinuxSingleInstance(folder.path(), [&] { ++presented; });
    ASSERT_TRUE(first.guard);
    EXPECT_FALSE(first.otherIsRunning);

    SingleInstance second = claimLinuxSingleInstance(folder.path(), [] { FAIL(); });
    EXPECT_TRUE(second.otherIsRunning);
    EXPECT_FALSE(second.guard);

    askToPresent(folder.path());
    EXPECT_TRUE(waitFor(presented, 1));
    askToPresent(folder.path());
    EXPECT_TRUE(waitFor(presented, 2));
}

TEST(LinuxSingleInstance, ReleasingTheGuardFreesTheLockAndRemovesTheSocket) {
    test_support::ScratchDirectory folder;
    SingleInstance first = claimLinuxSingleInstance(folder.path(), [] {});
    ASSERT_TRUE(first.guard);
    EXPECT_TRUE(std::filesystem::exists(singleInstanceSocketPath(folder.path())));
    first.guard.reset();
    EXPECT_FALSE(std::filesystem::exists(singleInstanceSocketPath(folder.path())));
    // Nobody listens now: asking ends quietly.
    askToPresent(folder.path());

    SingleInstance next = claimLinuxSingleInstance(folder.path(), [] {});
    EXPECT_TRUE(next.guard);
    EXPECT_FALSE(next.otherIsRunning);
}

// A launcher that died leaves its socket file behind; the next one takes the name over.
TEST(LinuxSingleInstance, ALeftoverSocketFileDoesNotStopTheNextLauncherFromListening) {
    test_support::ScratchDirectory folder;
    std::ofstream(singleInstanceSocketPath(folder.path())) << "left behind";
    std::atomic<int> presented = 0;
    SingleInstance instance = claimLinuxSingleInstance(folder.path(), [&] { ++presented; });
    ASSERT_TRUE(instance.guard);
    askToPresent(folder.path());
    EXPECT_TRUE(waitFor(presented, 1));
}

TEST(LinuxSingleInstance, WithoutAUsableFolderTheLauncherRunsUnguarded) {
    test_support::ScratchDirectory folder;
    SingleInstance instance = claimLinuxSingleInstance(folder.path() / "missing", [] {});
    EXPECT_FALSE(instance.otherIsRunning);
    EXPECT_FALSE(instance.guard);
    askToPresent(folder.path() / "missing");
}

}  // namespace
}  // namespace lumivox
