// Preloaded into a process, holds its real-time clock at
// RELAY_SWEEP_HELD_CLOCK seconds since the epoch (a decimal number); every
// other clock, and the real-time clock when the variable is unset or not a
// number, reads as usual.
//
// For the tests that run the binary with its clock past 2038: libfaketime as
// Debian builds it for i386 keeps a 32-bit time_t of its own and wraps
// there, whatever the program it is preloaded into uses. Built with the
// project's _TIME_BITS=64, the definition below takes the C library's name
// for the 64-bit call on such a machine (__clock_gettime64) and the plain
// name elsewhere.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(__USE_TIME_BITS64)
#define HELD_CLOCK_NEXT "__clock_gettime64"
#else
#define HELD_CLOCK_NEXT "clock_gettime"
#endif

typedef int (*ClockGetTime)(clockid_t, struct timespec*);

static int heldSeconds(long long* seconds) {
  const char* text = getenv("RELAY_SWEEP_HELD_CLOCK");
  if (text == NULL || *text == '\0') return 0;
  char* end = NULL;
  const int saved = errno;
  errno = 0;
  const long long value = strtoll(text, &end, 10);
  const int failed = errno != 0 || *end != '\0';
  errno = saved;
  if (failed) return 0;
  *seconds = value;
  return 1;
}

int clock_gettime(clockid_t clock, struct timespec* reading) {
  long long seconds = 0;
  if ((clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) && heldSeconds(&seconds)) {
    reading->tv_sec = (time_t)seconds;
    reading->tv_nsec = 0;
    return 0;
  }
  static ClockGetTime next = NULL;
  if (next == NULL) {
    // dlsym gives an object pointer; ISO C has no cast from it to a
    // function pointer, so the bits are copied.
    void* found = dlsym(RTLD_NEXT, HELD_CLOCK_NEXT);
    if (found == NULL) {
      errno = ENOSYS;
      return -1;
    }
    memcpy(&next, &found, sizeof next);
  }
  return next(clock, reading);
}
