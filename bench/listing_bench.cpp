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
//   memchr-pass/1MB, .../10MB   one memchr pass over such a line, for scale
//   12x/...                     the split, classify, ordinary and hostile
//                               cases over the relay's 12.x lines and tags
//
// The sweep meets its lines in a listing just captured and far larger than
// the caches, so the sized benchmarks evict their text from every cache
// level before each iteration and time the iteration alone, in this
// thread's CPU time (reported as manual time in the real_time column). Otherwise a 1 MB line would come from L2 and
// a 10 MB one from memory, and their ratio would measure the cache hierarchy
// rather than the parser. The 1M-session listing is larger than any cache
// by itself. Every benchmark counts its lines as items and its bytes as
// bytes.
#include <benchmark/benchmark.h>

// The cache flush is an SSE2 instruction: every x86-64 has it, a 32-bit
// x86 build for the oldest processors does not.
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/listing_maker.h"
#include "relay/listing.h"

namespace {

// A fixed instant, so every run parses the same bytes.
constexpr std::int64_t kNow = 1'700'000'000;

using bench::ListingForm;

const std::string& millionSessions(ListingForm form) {
  const auto make = [](ListingForm f) {
    bench::ListingShape shape;
    shape.sessions = 1'000'000;
    shape.now = kNow;
    shape.form = f;
    std::string out;
    out.reserve(shape.sessions * 160);
    bench::appendListing(out, shape);
    return out;
  };
  if (form == ListingForm::Relay12) {
    static const std::string text12 = make(ListingForm::Relay12);
    return text12;
  }
  static const std::string text10 = make(ListingForm::Relay10);
  return text10;
}

// Whole session lines up to `bytes`, so that an ordinary listing and a
// hostile line of the same size can be set side by side.
std::string ordinaryListing(std::size_t bytes, ListingForm form) {
  const std::string& all = millionSessions(form);
  std::string_view head = std::string_view(all).substr(0, bytes);
  return std::string(head.substr(0, head.rfind('\n') + 1));
}

// Leaves no byte of `text` in any cache.
void evictFromCaches(std::string_view text) {
#if defined(__SSE2__)
  for (std::size_t at = 0; at < text.size(); at += 64) _mm_clflush(text.data() + at);
  if (!text.empty()) _mm_clflush(text.data() + text.size() - 1);
  _mm_mfence();
#else
  // Without a flush instruction: stream through more memory than a
  // last-level cache holds.
  static std::vector<char> scrub(std::size_t{256} << 20);
  for (std::size_t at = 0; at < scrub.size(); at += 64) scrub[at] = static_cast<char>(scrub[at] + 1);
  benchmark::ClobberMemory();
  (void)text;
#endif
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

void memchrSplit(benchmark::State& state, ListingForm form) {
  const std::string& text = millionSessions(form);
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

void splitClassifyMillion(benchmark::State& state, ListingForm form) {
  const std::string& text = millionSessions(form);
  Tally tally;
  for (auto _ : state) {
    tally = splitAndClassify(text);
    benchmark::DoNotOptimize(tally);
  }
  if (tally.sessions != 1'000'000) state.SkipWithError("the listing did not classify as a million sessions");
  countItems(state, tally.lines, text.size());
}

// The CPU time of this thread: unlike the wall clock it does not run on
// while other work on a busy machine holds the processor.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What a timed interval with nothing in it measures: the median of many
// empty ones, taken off every interval.
double emptyIntervalSeconds() {
  static const double seconds = [] {
    std::vector<double> samples(201);
    for (double& sample : samples) {
      const double start = threadSeconds();
      sample = threadSeconds() - start;
    }
    std::nth_element(samples.begin(), samples.begin() + 100, samples.end());
    return samples[100];
  }();
  return seconds;
}

// One memchr pass over a text with no line feed, timed as the parser's
// passes are: what the memory hierarchy alone makes of 1 MB against 10 MB.
void memchrPassCold(benchmark::State& state, const std::string& text) {
  const double empty = emptyIntervalSeconds();
  for (auto _ : state) {
    evictFromCaches(text);
    const double start = threadSeconds();
    const void* feed = std::memchr(text.data(), '\n', text.size());
    benchmark::DoNotOptimize(feed);
    const double stop = threadSeconds();
    state.SetIterationTime(std::max(stop - start - empty, 1e-9));
  }
  countItems(state, 1, text.size());
}

void splitClassifyCold(benchmark::State& state, const std::string& text) {
  const double empty = emptyIntervalSeconds();
  Tally tally;
  for (auto _ : state) {
    evictFromCaches(text);
    const double start = threadSeconds();
    tally = splitAndClassify(text);
    benchmark::DoNotOptimize(tally);
    const double stop = threadSeconds();
    state.SetIterationTime(std::max(stop - start - empty, 1e-9));
  }
  countItems(state, tally.lines, text.size());
}

struct Size {
  const char* name;
  std::size_t bytes;
};
constexpr Size kSizes[] = {{"1MB", std::size_t{1} << 20}, {"10MB", std::size_t{10} << 20}};

void registerForm(ListingForm form) {
  const std::string prefix = form == ListingForm::Relay12 ? "12x/" : "";
  benchmark::RegisterBenchmark((prefix + "split/memchr/1M").c_str(), [form](benchmark::State& state) {
    memchrSplit(state, form);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((prefix + "split+classify/1M").c_str(), [form](benchmark::State& state) {
    splitClassifyMillion(state, form);
  })->Unit(benchmark::kMillisecond);
  for (const Size& size : kSizes) {
    const std::string name = prefix + "ordinary/" + size.name;
    benchmark::RegisterBenchmark(name.c_str(), [text = ordinaryListing(size.bytes, form)](benchmark::State& state) {
      splitClassifyCold(state, text);
    })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  if (form == ListingForm::Relay10) {
    for (const Size& size : kSizes) {
      const std::string name = std::string("memchr-pass/") + size.name;
      benchmark::RegisterBenchmark(name.c_str(),
                                   [text = bench::hostileLine(bench::HostileKind::CallIdTags, size.bytes)](
                                       benchmark::State& state) { memchrPassCold(state, text); })
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (bench::HostileKind kind : {bench::HostileKind::CallIdTags, bench::HostileKind::CreatedTags,
                                  bench::HostileKind::CallIdBars, bench::HostileKind::CreatedBars}) {
    for (const Size& size : kSizes) {
      const std::string name = prefix + "hostile/" + std::string(bench::hostileKindName(kind)) + "/" + size.name;
      benchmark::RegisterBenchmark(name.c_str(),
                                   [text = bench::hostileLine(kind, size.bytes, form)](benchmark::State& state) {
                                     splitClassifyCold(state, text);
                                   })
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

void registerAll() {
  for (ListingForm form : relay::testing::kListingForms) registerForm(form);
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
