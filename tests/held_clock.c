// Preloaded into a process, holds its real-time clock at
// RELAY_SWEEP_HELD_CLOCK seconds since the epoch; every other clock reads
// as usual:
//
//   LD_PRELOAD=/path/to/held_clock.so RELAY_SWEEP_HELD_CLOCK=1765879200 relay-sweep -d
//
// The value is an optional '-' and decimal digits, nothing else. Without
// it, or with anything else in it, the process ends as it loads, before
// its own code runs, with a message on standard error and exit status 78
// (EX_CONFIG): a test that meant to hold the clock must never run on the
// real one and pass by luck. Children inherit LD_PRELOAD, so whoever
// starts a clock-held process hands the variable on too. That the preload
// loaded at all is the test's to check (the loader only warns when the
// file is missing): the log's time prefix is the held instant.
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
#include <sysexits.h>
#include <time.h>
#include <unistd.h>

#if defined(__USE_TIME_BITS64)
#define HELD_CLOCK_NEXT "__clock_gettime64"
#else
#define HELD_CLOCK_NEXT "clock_gettime"
#endif

#define HELD_CLOCK_VARIABLE "RELAY_SWEEP_HELD_CLOCK"

typedef int (*ClockGetTime)(clockid_t, struct timespec*);

// Standard error may be a pipe that a signal interrupts; what does not get
// written is lost, the exit status still tells.
static void writeAll(const char* text, size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDERR_FILENO, text, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    size -= (size_t)written;
  }
}

static void say(const char* text) { writeAll(text, strlen(text)); }

static _Noreturn void refuse(const char* value) {
  if (value == NULL) {
    say("held_clock: " HELD_CLOCK_VARIABLE " is not set: a process that preloads the held clock needs the "
        "seconds since the epoch to hold it at\n");
  } else {
    say("held_clock: " HELD_CLOCK_VARIABLE "=\"");
    say(value);
    say("\" is not a whole number of seconds since the epoch that a time_t holds\n");
  }
  _exit(EX_CONFIG);
}

// strtoll would take blanks in front, a '+' and the locale's own digits,
// and a value that a 32-bit time_t cannot hold would wrap: none of those
// is what a test wrote on purpose.
static int parseSeconds(const char* text, time_t* seconds) {
  const int negative = *text == '-';
  const char* digit = text + negative;
  if (*digit == '\0') return 0;
  // Accumulated towards the negative end, which has room for the most
  // negative value as well.
  long long value = 0;
  for (; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return 0;
    const int d = *digit - '0';
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, d, &value)) return 0;
  }
  if (!negative && __builtin_mul_overflow(value, -1, &value)) return 0;
  if ((long long)(time_t)value != value) return 0;
  *seconds = (time_t)value;
  return 1;
}

static time_t heldSeconds(void) {
  // Read once, when the library loads (or at an earlier clock reading by
  // whatever runs before the constructors, such as a sanitizer's start).
  static int known = 0;
  static time_t seconds = 0;
  if (!known) {
    const char* text = getenv(HELD_CLOCK_VARIABLE);
    if (text == NULL || !parseSeconds(text, &seconds)) refuse(text);
    known = 1;
  }
  return seconds;
}

__attribute__((constructor)) static void checkHeldClock(void) { (void)heldSeconds(); }

int clock_gettime(clockid_t clock, struct timespec* reading) {
  if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) {
    reading->tv_sec = heldSeconds();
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
