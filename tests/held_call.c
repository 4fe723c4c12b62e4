// Preloaded into the sweep, holds it inside one of its own calls, so that a
// test can end it exactly there:
//
//   LD_PRELOAD=/path/to/held_call.so RELAY_SWEEP_HELD_CALL=fsync:1
//   RELAY_SWEEP_HELD_MARK=/tmp/x/held relay-sweep -metrics-file ...
//
// The first fsync (the metrics file's, written and not yet linked) or the
// first pipe2 (the listing run's, the metrics file made and the tool not yet
// started) writes the process id to the mark file and then waits for
// signals forever, without making the call: only a signal that ends the
// process ends the wait. Other calls, and processes without the variable,
// are passed through. Uninstrumented, as held_clock is.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void holdIfAsked(const char* call) {
  const char* wanted = getenv("RELAY_SWEEP_HELD_CALL");
  const char* mark = getenv("RELAY_SWEEP_HELD_MARK");
  if (wanted == NULL || mark == NULL) return;
  const size_t length = strlen(call);
  if (strncmp(wanted, call, length) != 0 || strcmp(wanted + length, ":1") != 0) return;
  static int calls = 0;
  if (++calls != 1) return;
  // Renamed into place, so that the test never reads it half written.
  char partial[4096];
  snprintf(partial, sizeof partial, "%s.new", mark);
  const int fd = open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char pid[32];
  const int size = snprintf(pid, sizeof pid, "%ld\n", (long)getpid());
  if (write(fd, pid, (size_t)size) != size) _exit(71);
  close(fd);
  if (rename(partial, mark) != 0) _exit(71);
  for (;;) pause();
}

// dlsym gives an object pointer; ISO C has no cast from it to a function
// pointer, so the bits are copied.
static void* nextCall(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == NULL) _exit(72);
  return found;
}

int fsync(int fd) {
  holdIfAsked("fsync");
  int (*next)(int);
  void* found = nextCall("fsync");
  memcpy(&next, &found, sizeof next);
  return next(fd);
}

int pipe2(int ends[2], int flags) {
  holdIfAsked("pipe2");
  int (*next)(int[2], int);
  void* found = nextCall("pipe2");
  memcpy(&next, &found, sizeof next);
  return next(ends, flags);
}
