// Micro-benchmarks of the listing parser, each beside the plain line split
// it is measured against, over buffers held in memory:
//
//   listing_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
//   split/memchr/1M             a memchr line split of a 1M-session listing
//   split+classify/1M           splitListing and classifyLine over the same buffer
//   ordinary/1MB, ordinary/10MB splitListing and classifyLine over whole
//                               session lines of about that size
//   hostile/KIND/1MB, .../10MB  the same over one hostile line of that size
//
// Every benchmark counts its lines as items, so items_per_second compares
// per line, and its bytes, so bytes_per_second compares per byte.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/listing_maker.h"
#include "relay/listing.h"

namespace {

// A fixed instant, so every run parses the same bytes.
constexpr std::int64_t kNow = 1'700'000'000;

const std::string& millionSessions() {
  static const std::string text = [] {
    bench::ListingShape shape;
    shape.sessions = 1'000'000;
    shape.now = kNow;
    std::string out;
    out.reserve(shape.sessions * 160);
    bench::appendListing(out, shape);
    return out;
  }();
  return text;
}

// Whole session lines up to `bytes`, so that an ordinary listing and a
// hostile line of the same size can be set side by side.
std::string ordinaryListing(std::size_t bytes) {
  const std::string& all = millionSessions();
  std::string_view head = std::string_view(all).substr(0, bytes);
  return std::string(head.substr(0, head.rfind('\n') + 1));
}

struct Tally {
  std::size_t lines = 0;
  std::size_t sessions = 0;
  std::int64_t createdSum = 0;
};

Tally splitAndClassify(std::string_view text) {
  Tally tally;
  for (std::string_view line : relay::splitListing(text)) {
    const relay::ListingLine classified = relay::classifyLine(line);
    ++tally.lines;
    if (classified.kind == relay::LineKind::Session) {
      ++tally.sessions;
      tally.createdSum += classified.entry.createdUnix + static_cast<std::int64_t>(classified.entry.callId.size());
    }
  }
  return tally;
}

void countItems(benchmark::State& state, std::size_t lines, std::size_t bytes) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(lines));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void memchrSplit(benchmark::State& state) {
  const std::string& text = millionSessions();
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (true) {
      const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
      const char* lineEnd = feed != nullptr ? static_cast<const char*>(feed) : end;
      std::string_view line(at, static_cast<std::size_t>(lineEnd - at));
      benchmark::DoNotOptimize(line);
      ++lines;
      if (feed == nullptr) break;
      at = lineEnd + 1;
    }
  }
  countItems(state, lines, text.size());
}

void splitClassifyMillion(benchmark::State& state) {
  const std::string& text = millionSessions();
  Tally tally;
  for (auto _ : state) {
    tally = splitAndClassify(text);
    benchmark::DoNotOptimize(tally);
  }
  if (tally.sessions != 1'000'000) state.SkipWithError("the listing did not classify as a million sessions");
  countItems(state, tally.lines, text.size());
}

void splitClassifyText(benchmark::State& state, const std::string& text) {
  Tally tally;
  for (auto _ : state) {
    tally = splitAndClassify(text);
    benchmark::DoNotOptimize(tally);
  }
  countItems(state, tally.lines, text.size());
}

struct Size {
  const char* name;
  std::size_t bytes;
};
constexpr Size kSizes[] = {{"1MB", std::size_t{1} << 20}, {"10MB", std::size_t{10} << 20}};

void registerAll() {
  benchmark::RegisterBenchmark("split/memchr/1M", memchrSplit)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("split+classify/1M", splitClassifyMillion)->Unit(benchmark::kMillisecond);
  for (const Size& size : kSizes) {
    const std::string name = std::string("ordinary/") + size.name;
    benchmark::RegisterBenchmark(name.c_str(),
                                 [text = ordinaryListing(size.bytes)](benchmark::State& state) {
                                   splitClassifyText(state, text);
                                 })
        ->Unit(benchmark::kMicrosecond);
  }
  for (bench::HostileKind kind : {bench::HostileKind::CallIdTags, bench::HostileKind::CreatedTags,
                                  bench::HostileKind::CallIdBars, bench::HostileKind::CreatedBars}) {
    for (const Size& size : kSizes) {
      const std::string name = "hostile/" + std::string(bench::hostileKindName(kind)) + "/" + size.name;
      benchmark::RegisterBenchmark(name.c_str(),
                                   [text = bench::hostileLine(kind, size.bytes)](benchmark::State& state) {
                                     splitClassifyText(state, text);
                                   })
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
