/* Preloaded into a Wine program by the Windows page tests (LD_PRELOAD): its host process
 * lingers for a few seconds in its exit handlers, after the Windows program has ended, as a
 * host's exit handlers can on a heavily loaded machine. Wine's server then ends it with
 * SIGKILL, which is what a test of the launcher's exit code must see through. */
#include <unistd.h>

__attribute__((destructor)) static void linger(void) {
    sleep(3);
}
