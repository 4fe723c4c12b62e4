// The run's figures as a file that a reader sees either whole or not at all,
// and that no way of ending the process can leave half made: an unnamed file
// in PATH's directory (O_TMPFILE), made as the run begins, and at its end
// written, flushed to disk and only then given PATH as its name.
//
//   app::FileResult<app::MetricsFile> file = app::MetricsFile::create(options.metricsFile);
//   if (!file) return fatal(file.error().description);    // before the tool runs
//   ...
//   app::FileStatus written = file.value().commit(app::metricsText(summary));
//   if (!written) return fatal(written.error().description);
//
// Every error is a FileError whose description is the whole fatal message,
// "Error: cannot write the metrics file PATH: REASON", REASON being the
// text of the errno of the call that failed as base::systemErrorText gives
// it ("permission denied", "no such file or directory"), as for every other
// error number the tool reports; the same text as
// metricsFileError(path, errno). PATH is shown as given but for control
// characters, escaped as in every log line (text::shownText).
//
// Promises:
// - Until the commit the file has no name at all, so nothing is ever left
//   in the directory, whether the process exits, is killed (SIGKILL
//   included) or the machine stops: the kernel frees an unnamed file with
//   its last descriptor. It is opened close-on-exec and given mode 0644
//   explicitly, whatever the umask, because the exporter reads it as
//   another user.
// - A file system that cannot make unnamed files fails the creation with
//   "operation not supported", before the relay is asked anything: a named
//   temporary file in its place would be left behind by a run that is
//   killed. Local file systems (ext4, xfs, btrfs, tmpfs) all can.
// - The commit removes the previous file and links the new one at PATH
//   (linkat cannot replace a name). A reader that opened PATH before keeps
//   reading the old file whole; one that opens it after reads the new one
//   whole; one that opens it in the instant between the two finds no file,
//   as the exporter's scrape would before the first run. A process killed
//   in that instant leaves no file; the next run writes one.
// - The directory is flushed after the link only as a best effort: the new
//   file is in place and complete by then, and a crash can at worst bring
//   the old complete file back or leave none.
// Every call that can be interrupted is retried on EINTR; nothing throws.
// Move-only; not thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace app {

// Why the metrics file could not be made or written: a failure of this
// process's own file, never one of the control tool.
struct FileError {
  std::string description;
};

template <typename T>
using FileResult = base::Result<T, FileError>;
using FileStatus = base::Status<FileError>;

// "Error: cannot write the metrics file PATH: REASON", without a line feed.
std::string metricsFileError(std::string_view path, int errorNumber);

class MetricsFile {
 public:
  // Makes the unnamed file for `path` (not empty) in its directory.
  static FileResult<MetricsFile> create(std::string path);

  MetricsFile(MetricsFile&& other) noexcept = default;
  MetricsFile& operator=(MetricsFile&& other) noexcept = default;
  MetricsFile(const MetricsFile&) = delete;
  MetricsFile& operator=(const MetricsFile&) = delete;
  ~MetricsFile() = default;  // an uncommitted file goes with its descriptor

  // Writes all of `text` to the file, flushes it to disk and gives it the
  // path as its name. Once only: afterwards, successful or not, the file's
  // descriptor is gone and a further commit fails (EBADF).
  FileStatus commit(std::string_view text);

  const std::string& path() const { return path_; }
  // The unnamed file's descriptor while there is one; -1 after a commit.
  int descriptor() const { return fd_.get(); }

 private:
  MetricsFile(std::string path, base::UniqueFd fd);
  FileStatus failure(int errorNumber);

  std::string path_;
  base::UniqueFd fd_;
};

}  // namespace app
