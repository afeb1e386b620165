#pragma once

#include <functional>
#include <string>

#include "shell/shell_platform.hpp"

// One launcher per user on Linux: an flock on "QuorvaleLauncher-3f6c1d2e.lock" in a per-user
// folder, held for the life of the process, and beside it a Unix socket on which the holder
// takes a second start's request to present its window.
namespace lumivox {

// Takes the lock in `folder`. When another process holds it, reports that one running; when the
// lock cannot be taken for another reason, runs without a guard. While held, `present` is
// called (on a thread of the guard's own) for each request from a process of the same user.
SingleInstance claimLinuxSingleInstance(const std::string& folder, std::function<void()> present);

// Asks the launcher holding the lock in `folder` to present its window. Does nothing, silently,
// when none listens.
void askToPresent(const std::string& folder);

// The lock file's and the socket's paths in `folder`.
std::string singleInstanceLockPath(const std::string& folder);
std::string singleInstanceSocketPath(const std::string& folder);

}  // namespace lumivox
