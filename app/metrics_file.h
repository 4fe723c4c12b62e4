// The run's figures as a file that a reader sees either whole or not at all:
// a temporary file beside PATH, made as the run begins, and at its end
// written, flushed to disk and renamed over PATH.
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
// - The temporary file is ".NAME.XXXXXX" in PATH's directory (NAME being
//   PATH's last component), so the rename never crosses a file system and
//   the node exporter's textfile collector, which reads only "*.prom", never
//   reads it. It is opened close-on-exec and given mode 0644 explicitly,
//   whatever the umask, because the exporter reads it as another user.
// - No temporary file is left behind: a failed creation leaves none, a
//   failed commit removes it, and so does dropping a MetricsFile that was
//   never committed.
// - A reader that opened PATH before the rename keeps reading the old file
//   whole; one that opens it after reads the new one whole.
// - The directory is flushed after the rename only as a best effort: the
//   new file is in place and complete by then, a crash can at worst bring
//   the old complete file back, and a failed run would tell the monitor less
//   than the file it can already read.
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
  // Creates the temporary file for `path` (not empty).
  static FileResult<MetricsFile> create(std::string path);

  MetricsFile(MetricsFile&& other) noexcept;
  MetricsFile& operator=(MetricsFile&& other) noexcept;
  MetricsFile(const MetricsFile&) = delete;
  MetricsFile& operator=(const MetricsFile&) = delete;
  ~MetricsFile();  // removes the temporary file unless committed

  // Writes all of `text` to the temporary file, flushes it to disk and
  // renames it over the path. Once only: afterwards, successful or not, the
  // temporary file is gone and a further commit fails (EBADF).
  FileStatus commit(std::string_view text);

  const std::string& path() const { return path_; }
  // The temporary file's path while there is one; empty after a commit.
  const std::string& temporaryPath() const { return temporaryPath_; }

 private:
  MetricsFile(std::string path, std::string temporaryPath, base::UniqueFd fd);
  // Closes and removes the temporary file, if there is one.
  void discard();
  FileStatus failure(int errorNumber);

  std::string path_;
  std::string temporaryPath_;
  base::UniqueFd fd_;
};

}  // namespace app
