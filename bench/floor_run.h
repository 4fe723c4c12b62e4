/* One run of a control tool with nothing around it but what any caller
 * must do: the floor that relay-sweep's own runs are measured against.
 *
 *   struct FloorCapture listing = {0};
 *   char* argv[] = {"rtpengine-ctl", "list sessions all", NULL};
 *   if (floorRun("/path/to/rtpengine-ctl", argv, &listing) != 0) exit(1);
 *   // listing.data[0 .. listing.size) is the tool's whole standard output
 *
 * The descriptors are set up as relay-sweep sets them up: /dev/null as
 * standard input and a pipe as standard output, both close-on-exec on this
 * side, the pipe widened to 1 MiB when the output is kept, every other
 * descriptor above 2 closed in the tool; standard error and the
 * environment are this process's own. The tool is started with
 * posix_spawn, its output read to end of file, and the tool reaped. With
 * `capture` null the output is read into a scratch buffer and dropped.
 *
 * The capture buffer is the cheapest this machine allows: one reservation
 * of address space that never moves, its pages made resident a stretch
 * ahead of each read in one call rather than by a fault per page.
 *
 * Returns 0 when the tool exited with status 0; otherwise writes why on
 * standard error and returns -1. */
#pragma once

#include <stddef.h>

struct FloorCapture {
  char* data;
  size_t size;
  size_t capacity;   /* reserved address space */
  size_t populated;  /* bytes from data on that are resident */
};

int floorRun(const char* path, char* const argv[], struct FloorCapture* capture);
