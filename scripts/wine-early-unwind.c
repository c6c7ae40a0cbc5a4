/* Loaded first into every Wine process the tests and the demo start (LD_PRELOAD, set by
 * scripts/wine-run, scripts/wine-ctest and scripts/demo); the windows build compiles it
 * with the host's compiler.
 *
 * glibc loads libgcc_s.so.1 the first time a thread of a process ends through
 * pthread_exit, and holds the dynamic loader's lock while it does. Wine ends its threads
 * that way; when a process exits, the wineserver ends the threads still running with a
 * signal whose handler takes the same way out. A thread that was inside that first load
 * when the signal came dies holding the lock, and the process, which has already closed
 * its connection to the wineserver, then waits for the lock in exit() until the server
 * kills it half a second later: the program did all its work and printed everything,
 * yet ends with SIGKILL (status 137). Seen about twice in a thousand runs of a short
 * program under load.
 *
 * One backtrace at start-up, while the process has a single thread, makes glibc load the
 * unwinder here; no later thread exit loads anything. */
#include <execinfo.h>

__attribute__((constructor)) static void load_unwinder_early(void) {
  void *frame[1];
  (void)backtrace(frame, 1);
}
