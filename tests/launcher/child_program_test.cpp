// A test's child programs end with the test, however the test ends: a test that dies (an abort,
// Xlib's exit on an X error) runs no destructor that would stop them.
#include "launcher/child_program.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace lumivox::launcher_test {
namespace {

using namespace std::chrono_literals;

// Whether `pid` still runs; a zombie has ended.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const auto state = line.find(") ");
    return state != std::string::npos && line.at(state + 2) != 'Z';
}

TEST(ChildProgram, EndsWhenTheTestThatStartedItDies) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::close(report[0]);
        ChildProgram server({"sleep", "120"}, {});
        const pid_t pid = server.pid();
        (void)!::write(report[1], &pid, sizeof pid);
        std::abort();
    }
    ::close(report[1]);
    pid_t server = -1;
    ASSERT_EQ(::read(report[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the test process did not die";

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (running(server) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(running(server)) << "the child outlived the test that started it";
}

}  // namespace
}  // namespace lumivox::launcher_test
