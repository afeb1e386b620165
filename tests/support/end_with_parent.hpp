#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace lumivox::test_support {

// Called in a child between fork and exec: the child is killed when the test that started it
// ends, however it ends (a crash, an abort, Xlib's exit on an X error), so no server or
// launcher of a test outlives it. Only async-signal-safe calls, as the test may have threads.
// `parent` is the test's process id, read before the fork: had the test already gone by the
// time the child asks, the child goes too.
inline void endWithParent(pid_t parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
        ::_exit(127);
    }
}

}  // namespace lumivox::test_support
