/* The machine's floor for a dry run: everything relay-sweep -d cannot avoid,
 * and nothing else.
 *
 *   RELAY_SWEEP_BENCH_LISTING=listing.txt \
 *     floor-dry --extra-percent 20 --line-bytes 100 /path/to/rtpengine-ctl 2>/dev/null
 *
 * It captures the listing through the tool exactly as relay-sweep does (see
 * floor_run.h), cuts it at line feeds with memchr, and writes log-line-sized
 * buffers to standard error, each after one reading of the clock and in one
 * write: one for the announcement, one per non-empty line, one more for
 * `extra-percent` of the lines, spread evenly, as a dry run writes a second
 * line for each stale session, and one for the run's summary. It parses
 * nothing and formats nothing. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "bench/floor_run.h"

static volatile time_t lastSecond; /* keeps the clock reading from being dropped */

static void writeLogLine(const char* line, size_t size) {
  lastSecond = time(NULL);
  while (size > 0) {
    ssize_t written = write(STDERR_FILENO, line, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line += written;
    size -= (size_t)written;
  }
}

static int usage(void) {
  fputs("usage: floor-dry [--extra-percent P] [--line-bytes B] TOOL\n", stderr);
  return 2;
}

int main(int argc, char** argv) {
  unsigned long extraPercent = 0;
  unsigned long lineBytes = 100;
  int next = 1;
  for (; next + 1 < argc; next += 2) {
    char* end;
    unsigned long value = strtoul(argv[next + 1], &end, 10);
    if (*end != '\0') return usage();
    if (strcmp(argv[next], "--extra-percent") == 0 && value <= 100) {
      extraPercent = value;
    } else if (strcmp(argv[next], "--line-bytes") == 0 && value >= 1 && value <= 4096) {
      lineBytes = value;
    } else {
      return usage();
    }
  }
  if (next != argc - 1) return usage();

  char line[4096];
  memset(line, 'x', lineBytes - 1);
  line[lineBytes - 1] = '\n';

  writeLogLine(line, lineBytes);
  char* toolArgv[] = {"rtpengine-ctl", "list sessions all", NULL};
  struct FloorCapture listing = {0};
  if (floorRun(argv[next], toolArgv, &listing) != 0) return 1;

  const char* at = listing.data;
  const char* end = listing.data + listing.size;
  size_t lines = 0;
  while (at < end) {
    const char* feed = memchr(at, '\n', (size_t)(end - at));
    const char* lineEnd = feed != NULL ? feed : end;
    if (lineEnd != at) {
      writeLogLine(line, lineBytes);
      if ((lines + 1) * extraPercent / 100 > lines * extraPercent / 100) writeLogLine(line, lineBytes);
      ++lines;
    }
    at = lineEnd + 1;
  }
  writeLogLine(line, lineBytes);  /* the run's summary line */
  return 0;
}
