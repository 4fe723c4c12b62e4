/* Runs one command and reports its wall-clock time and peak resident set:
 *
 *   bench-measure --stdout /dev/null --stderr /dev/null -- relay-sweep -d
 *   0.412803117 0.398311000 163840 0
 *
 * The line on standard output holds the seconds from the start to the
 * reaping (CLOCK_MONOTONIC); the CPU seconds, user and system, of the
 * command and of every descendant it reaped, which other load on the
 * machine disturbs less; ru_maxrss in KiB as wait4 reports it (the largest
 * of the command and of those descendants); and the command's exit status
 * (128 + N for an end by signal N). The command is
 * looked up on PATH, started with posix_spawn and given /dev/null as
 * standard input; --stdout and --stderr name files to send its output to
 * (by default it keeps this process's own). Exit status: 0 when the command
 * exited with 0, 1 otherwise, 2 for a bad command line. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int usage(void) {
  fputs("usage: bench-measure [--stdout FILE] [--stderr FILE] -- COMMAND [ARG...]\n", stderr);
  return 2;
}

static int addOpen(posix_spawn_file_actions_t* actions, int fd, const char* path, int flags) {
  return posix_spawn_file_actions_addopen(actions, fd, path, flags, 0644);
}

int main(int argc, char** argv) {
  const char* stdoutPath = NULL;
  const char* stderrPath = NULL;
  int next = 1;
  while (next < argc && strcmp(argv[next], "--") != 0) {
    if (next + 1 >= argc) return usage();
    if (strcmp(argv[next], "--stdout") == 0) {
      stdoutPath = argv[next + 1];
    } else if (strcmp(argv[next], "--stderr") == 0) {
      stderrPath = argv[next + 1];
    } else {
      return usage();
    }
    next += 2;
  }
  if (next >= argc - 1) return usage();
  char** command = argv + next + 1;

  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error == 0) error = addOpen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY);
  if (error == 0 && stdoutPath != NULL) error = addOpen(&actions, STDOUT_FILENO, stdoutPath, O_WRONLY | O_CREAT | O_TRUNC);
  if (error == 0 && stderrPath != NULL) error = addOpen(&actions, STDERR_FILENO, stderrPath, O_WRONLY | O_CREAT | O_TRUNC);
  if (error != 0) {
    fprintf(stderr, "bench-measure: %s\n", strerror(error));
    return 1;
  }

  struct timespec start, stop;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  error = posix_spawnp(&pid, command[0], &actions, NULL, command, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    fprintf(stderr, "bench-measure: %s: %s\n", command[0], strerror(error));
    return 1;
  }
  int status = 0;
  struct rusage usage;
  pid_t waited;
  do {
    waited = wait4(pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  clock_gettime(CLOCK_MONOTONIC, &stop);
  if (waited < 0) {
    fprintf(stderr, "bench-measure: wait4: %s\n", strerror(errno));
    return 1;
  }

  double seconds = (double)(stop.tv_sec - start.tv_sec) + (double)(stop.tv_nsec - start.tv_nsec) / 1e9;
  double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%.9f %.6f %ld %d\n", seconds, cpu, usage.ru_maxrss, exitStatus);
  return exitStatus == 0 ? 0 : 1;
}
