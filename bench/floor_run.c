#define _GNU_SOURCE
#include "bench/floor_run.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 /* Linux 5.14 */
#endif

extern char** environ;

/* Address space only: pages become resident when they are populated. A
 * 32-bit process has 4 GiB of address space in all, so it reserves 1 GiB,
 * several times the largest listing that the benchmarks write. */
#if SIZE_MAX > 0xFFFFFFFFu
static const size_t kReservation = (size_t)16 << 30;
#else
static const size_t kReservation = (size_t)1 << 30;
#endif
/* As much as the pipe holds, so one read can empty it. */
static const size_t kAhead = (size_t)1 << 20;
static const int kPipeSize = 1 << 20;

static int failed(const char* what, int error) {
  fprintf(stderr, "floor: %s: %s\n", what, strerror(error));
  return -1;
}

/* Room for the next read: at least kAhead resident bytes past the data. */
static int makeRoom(struct FloorCapture* capture) {
  if (capture->data == NULL) {
    void* reserved = mmap(NULL, kReservation, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return failed("mmap", errno);
    capture->data = reserved;
    capture->capacity = kReservation;
  }
  if (capture->populated - capture->size >= kAhead) return 0;
  if (capture->capacity - capture->populated < kAhead) return failed("capture", ENOMEM);
  /* A kernel without MADV_POPULATE_WRITE faults the pages in as the reads
   * write them; the capture is slower but the same. */
  (void)madvise(capture->data + capture->populated, kAhead, MADV_POPULATE_WRITE);
  capture->populated += kAhead;
  return 0;
}

int floorRun(const char* path, char* const argv[], struct FloorCapture* capture) {
  int devNull;
  do {
    devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  } while (devNull < 0 && errno == EINTR);
  if (devNull < 0) return failed("open /dev/null", errno);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    int error = errno;
    close(devNull);
    return failed("pipe2", error);
  }
  if (capture != NULL) (void)fcntl(ends[0], F_SETPIPE_SZ, kPipeSize);

  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, devNull, STDIN_FILENO);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = -1;
  if (error == 0) error = posix_spawn(&pid, path, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  close(devNull);
  if (error != 0) {
    close(ends[0]);
    return failed(path, error);
  }

  static char scratch[1 << 16];
  int readError = 0;
  for (;;) {
    char* room = scratch;
    size_t roomSize = sizeof scratch;
    if (capture != NULL) {
      if (makeRoom(capture) != 0) {
        readError = ENOMEM;
        capture = NULL; /* drain the rest so the tool can finish */
        continue;
      }
      room = capture->data + capture->size;
      roomSize = capture->populated - capture->size;
    }
    ssize_t count = read(ends[0], room, roomSize);
    if (count < 0) {
      if (errno == EINTR) continue;
      readError = errno;
      break;
    }
    if (count == 0) break;
    if (capture != NULL) capture->size += (size_t)count;
  }
  close(ends[0]);

  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return failed("wait", errno);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "floor: %s did not exit with status 0 (wait status %d)\n", path, status);
    return -1;
  }
  if (readError != 0) return failed("read", readError);
  return 0;
}
