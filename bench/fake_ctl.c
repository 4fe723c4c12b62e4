/* A stand-in for rtpengine-ctl that costs as little as a control tool can,
 * so that what the benchmarks measure around it is the caller's own cost:
 *
 *   RELAY_SWEEP_BENCH_LISTING=/tmp/x/listing.txt rtpengine-ctl "list sessions all"
 *   rtpengine-ctl terminate CALLID
 *
 * "list sessions all" copies the listing file named by
 * RELAY_SWEEP_BENCH_LISTING to standard output in writes of up to 1 MiB;
 * "terminate" prints the relay's answer for a call it ended, as the real
 * tool does, and exits 0, whatever the call id. Anything else is a
 * usage error (status 2); a file that cannot be read or written out gives
 * status 1 and a message on standard error. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char chunk[1 << 20];

static int fail(const char* what, const char* path) {
  fprintf(stderr, "rtpengine-ctl (bench): %s %s: %s\n", what, path, strerror(errno));
  return 1;
}

static int writeAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    data += written;
    size -= (size_t)written;
  }
  return 0;
}

static int copyListing(void) {
  const char* path = getenv("RELAY_SWEEP_BENCH_LISTING");
  if (path == NULL || path[0] == '\0') {
    fputs("rtpengine-ctl (bench): RELAY_SWEEP_BENCH_LISTING is not set\n", stderr);
    return 1;
  }
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail("open", path);
  for (;;) {
    ssize_t count = read(fd, chunk, sizeof chunk);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail("read", path);
    }
    if (count == 0) break;
    if (writeAll(chunk, (size_t)count) != 0) return fail("write", "standard output");
  }
  close(fd);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "list sessions all") == 0) return copyListing();
  if (argc == 3 && strcmp(argv[1], "terminate") == 0) {
    static const char before[] = "\nCall Id (";
    static const char after[] = ") successfully terminated by operator.\n\n";
    if (writeAll(before, sizeof before - 1) != 0 || writeAll(argv[2], strlen(argv[2])) != 0 ||
        writeAll(after, sizeof after - 1) != 0) {
      return fail("write", "standard output");
    }
    return 0;
  }
  fputs("usage: rtpengine-ctl \"list sessions all\" | terminate CALLID\n", stderr);
  return 2;
}
