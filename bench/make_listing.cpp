// Writes a session listing file for the benchmarks.
//
//   bench-make-listing sessions 1000000 /tmp/x/listing-1m.txt
//   bench-make-listing sessions 2000 --stale-percent 100 /tmp/x/wet.txt
//   bench-make-listing sessions 1000000 --form 12 /tmp/x/listing-1m-12.txt
//   bench-make-listing hostile callid-tags 10485760 /tmp/x/hostile.txt
//   bench-make-listing hostile callid-tags 10485760 --form 12 /tmp/x/hostile-12.txt
//
// "sessions" prints the number of stale sessions it wrote on standard
// output; options: --stale-percent P (20), --now UNIX (the current time),
// --timeout-hours H (2), --seed S (1), --form 10|12 (10: the relay's 10.x
// lines, or its 12.x ones). "hostile" writes one such line and a line feed,
// with the tags of --form.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "bench/listing_maker.h"

namespace {

int usage() {
  std::fputs(
      "usage: bench-make-listing sessions N [--stale-percent P] [--now UNIX] [--timeout-hours H] [--seed S]\n"
      "                          [--form 10|12] FILE\n"
      "       bench-make-listing hostile callid-tags|created-tags|callid-bars|created-bars BYTES [--form 10|12] FILE\n",
      stderr);
  return 2;
}

template <typename Number>
bool readNumber(std::string_view text, Number& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool readForm(std::string_view text, bench::ListingForm& out) {
  if (text == "10") {
    out = bench::ListingForm::Relay10;
  } else if (text == "12") {
    out = bench::ListingForm::Relay12;
  } else {
    return false;
  }
  return true;
}

bool writeFile(const char* path, const std::string& text) {
  std::FILE* file = std::fopen(path, "we");
  if (file == nullptr) {
    std::fprintf(stderr, "bench-make-listing: %s: %s\n", path, std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "bench-make-listing: %s: write failed\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view mode = argv[1];
  std::string text;

  if (mode == "hostile") {
    if (argc != 5 && argc != 7) return usage();
    std::optional<bench::HostileKind> kind = bench::hostileKindNamed(argv[2]);
    std::size_t bytes = 0;
    if (!kind || !readNumber(argv[3], bytes)) return usage();
    bench::ListingForm form = bench::ListingForm::Relay10;
    if (argc == 7 && (std::string_view(argv[4]) != "--form" || !readForm(argv[5], form))) return usage();
    text = bench::hostileLine(*kind, bytes, form);
    text.push_back('\n');
    return writeFile(argv[argc - 1], text) ? 0 : 1;
  }

  if (mode != "sessions" || argc < 4) return usage();
  bench::ListingShape shape;
  shape.now = static_cast<std::int64_t>(std::time(nullptr));
  if (!readNumber(argv[2], shape.sessions)) return usage();
  int next = 3;
  for (; next + 1 < argc; next += 2) {
    const std::string_view option = argv[next];
    const std::string_view value = argv[next + 1];
    bool read = false;
    if (option == "--stale-percent") {
      read = readNumber(value, shape.stalePercent) && shape.stalePercent <= 100;
    } else if (option == "--now") {
      read = readNumber(value, shape.now);
    } else if (option == "--timeout-hours") {
      read = readNumber(value, shape.timeoutHours);
    } else if (option == "--seed") {
      read = readNumber(value, shape.seed);
    } else if (option == "--form") {
      read = readForm(value, shape.form);
    }
    if (!read) return usage();
  }
  if (next != argc - 1) return usage();

  text.reserve(shape.sessions * 160);
  const std::size_t stale = bench::appendListing(text, shape);
  if (!writeFile(argv[next], text)) return 1;
  std::printf("%zu\n", stale);
  return 0;
}
