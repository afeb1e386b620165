#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/json.hpp"

namespace lumivox::launcher_test {

// Whether a new launcher could take the single-instance lock in `folder` (its XDG_RUNTIME_DIR)
// right now.
bool lockIsFree(const std::string& folder);

// The end of LUMIVOX_TEST_CONTROL that a test holds: a Unix socket that the testhook launcher
// connects to, then runs each line sent as the body of an async function in its page.
class ControlSocket {
  public:
    explicit ControlSocket(std::string path);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    const std::string& path() const { return path_; }
    // Waits for the launcher to connect; false on time-out.
    bool accept(std::chrono::milliseconds limit);
    // Runs `body` in the page: its reply ({"ok":..., "value" or "error"}), or null on time-out.
    // The page runs scripts on the window thread, so a script waits while a page call holds it.
    json::Value run(const std::string& body,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Runs `body` until its value equals `expected`; the last value seen (compare it).
    json::Value waitForValue(const std::string& body, const json::Value& expected,
                             std::chrono::milliseconds limit = std::chrono::seconds(20));

  private:
    std::string path_;
    int listener_ = -1;
    int connection_ = -1;
    std::string pending_;
    // Replies still owed to scripts whose wait timed out. The launcher answers in order, so
    // these come first and are dropped, never taken for the answer to a later script.
    int owed_ = 0;
};

// A launcher process. The environment is this process's without proxy settings, with
// `environment` on top; a value of nothing removes the variable.
class LauncherProcess {
  public:
    explicit LauncherProcess(const std::map<std::string, std::optional<std::string>>& environment,
                             const std::string& program = LUMIVOX_LAUNCHER);
    ~LauncherProcess();
    LauncherProcess(const LauncherProcess&) = delete;
    LauncherProcess& operator=(const LauncherProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the process ended, or nothing if it still runs after `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    std::string errors() const;

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex errorsMutex_;
    std::string errors_;
    std::thread errorReader_;
};

}  // namespace lumivox::launcher_test
