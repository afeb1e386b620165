#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.hpp"

namespace lumivox::headless_test {

// The built lumivox-headless running as a child process, talked to through its standard input
// and output. The environment is this process's without proxy variables, plus `environment`.
// Waits are bounded so that a broken host fails a test instead of hanging it.
class HostProcess {
  public:
    HostProcess(const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Sends one call and returns its reply line, parsed; a reply with another id, no reply in
    // time or an unreadable one fails the test and gives null.
    json::Value call(std::string_view name, json::Value arguments = json::Value::array());
    // The value of a call that must resolve; fails the test when it was rejected.
    json::Value value(std::string_view name, json::Value arguments = json::Value::array());
    // The rejection text of a call that must be rejected.
    std::string rejection(std::string_view name, json::Value arguments = json::Value::array());

    // Polls launcherState until `done` holds for it, and returns that state; null on time-out.
    template <typename Predicate>
    json::Value waitForState(Predicate done,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            json::Value state = value("launcherState");
            if (!state.is_null() && done(state)) {
                return state;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return nullptr;
    }
    // Waits until the job reaches a finished phase and returns it; null on time-out.
    json::Value waitForFinishedJob(std::chrono::milliseconds limit = std::chrono::seconds(20));

    void sendLine(std::string_view line);
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    void closeInput();
    // The exit status once the host has ended, or nothing when it still runs after `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // Everything the host wrote to standard error so far.
    std::string errors() const;

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;  // output read but not yet returned as a line
    int nextId_ = 1;
    std::optional<int> exitStatus_;
    mutable std::mutex errorsMutex_;
    std::string errors_;
    std::thread errorReader_;
};

}  // namespace lumivox::headless_test
