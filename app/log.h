// Log lines on standard error: "YYYY/MM/DD HH:MM:SS message\n" in the host's
// local time, each handed to the kernel in one write (retried on EINTR and
// continued after a short write), so lines from this process and from the
// control tool it runs never interleave mid-line.
//
//   app::Log log;                       // standard error, the real clock
//   log.line({"CallID ", id, " fresh. Created at ", created});
//   log.keep({...}); log.keep({...}); log.flush();   // the same lines, written together
//   if (log.lost()) ...                 // a line did not reach standard error
//
//   app::Log captured([&](std::string_view l) { kept.emplace_back(l); return true; }, clock);   // tests
//
// The pieces are written as they are: a caller that shows untrusted text
// escapes it first. A Log reuses one buffer for every line; not
// thread-safe, not copyable.
#pragma once

#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The "YYYY/MM/DD HH:MM:SS " prefix of a log line begun at `now`, in the
// local time zone; appended to `out`.
void appendLogPrefix(std::string& out, std::time_t now);

// Where finished log lines go: each call is one whole line, line feed
// included, and returns whether all of it was written. A plain callable
// rather than a class to derive from: the log must keep working where the
// sanitizers' checks of dynamic types cannot (no descriptor left for them to
// read the process's maps).
using LogSink = std::function<bool(std::string_view line)>;

// A reading of the real-time clock; readWallClock in the process.
using WallClock = std::timespec (*)();

class Log {
 public:
  Log();  // standard error (writeStandardError) and the real clock
  Log(LogSink sink, WallClock clock);
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  ~Log();  // writes what is kept

  // Writes one log line made of the pieces, in order, after every line
  // kept before it. A line feed is added unless the message already ends
  // with one.
  void line(std::initializer_list<std::string_view> pieces);

  // The same line, kept to be written with the next line() or flush(), or
  // once the kept lines fill 64 KiB. A kept line is written like any
  // other, in one write, its prefix the moment it is written: only its
  // message is laid out now. A caller that keeps many lines in a row pays
  // for the writes in one stretch, instead of between every two lines,
  // where each write leaves the processor's caches and predictors colder
  // for the work that follows it.
  void keep(std::initializer_list<std::string_view> pieces);

  // Writes the kept lines, in order. Returns !lost().
  bool flush();

  // Whether a line written so far could not be written whole: the record
  // has a gap (its reader went away, its disk is full), and a run that
  // goes on would act where nobody can see it. Once true, stays true.
  bool lost() const { return lost_; }

 private:
  static constexpr std::size_t kPrefixSize = 20;  // "YYYY/MM/DD HH:MM:SS "
  static constexpr std::size_t kKeptBytes = std::size_t{64} << 10;

  LogSink sink_;
  WallClock clock_;
  // Kept lines, each as room for the prefix and then its message; a line
  // ends where the next begins, at the offsets in ends_.
  std::string kept_;
  std::size_t keptSize_ = 0;
  std::vector<std::size_t> ends_;
  std::string prefix_;           // the prefix for prefixSecond_, once made
  std::time_t prefixSecond_ = 0;
  std::string odd_;              // a line whose prefix is not kPrefixSize long
  bool lost_ = false;
};

// Writes all of `data` to `fd`, retrying on EINTR and after short writes,
// and waiting until a non-blocking descriptor that is full (EAGAIN) takes
// more, as a blocking one would. Returns 0, or the errno of the write that
// failed.
int writeAll(int fd, std::string_view data);

// writeAll to standard error; whether all of it was written.
bool writeStandardError(std::string_view data);

}  // namespace app
