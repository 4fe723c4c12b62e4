/* The machine's floor for terminations: N runs of the tool's terminate path,
 * each started, drained and reaped exactly as relay-sweep runs it (see
 * floor_run.h), with nothing else around them.
 *
 *   floor-spawn /path/to/rtpengine-ctl 2000
 *
 * Status 0 when every run exited with status 0; the first failure stops it
 * with status 1. */
#include <stdio.h>
#include <stdlib.h>

#include "bench/floor_run.h"

int main(int argc, char** argv) {
  char* end = NULL;
  unsigned long runs = argc == 3 ? strtoul(argv[2], &end, 10) : 0;
  if (argc != 3 || *end != '\0') {
    fputs("usage: floor-spawn TOOL RUNS\n", stderr);
    return 2;
  }
  char* toolArgv[] = {"rtpengine-ctl", "terminate", "a84b4c76e66710@pc33.atlanta.example.com", NULL};
  for (unsigned long i = 0; i < runs; ++i) {
    if (floorRun(argv[1], toolArgv, NULL) != 0) return 1;
  }
  return 0;
}
