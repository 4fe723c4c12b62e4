#include "app/fresh_ids.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "app/verdict.h"
#include "relay/listing.h"

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older headers lack the name
#endif

namespace app {
namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;

std::uint64_t mixWord(std::uint64_t h, std::uint64_t word) {
  h = (h ^ word) * kMultiplier;
  return h ^ (h >> 32);
}

// Murmur3's final avalanche: every input bit reaches the top bits, which
// choose the bucket.
std::uint64_t finish(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  return h ^ (h >> 33);
}

std::size_t lineCount(std::string_view text) {
  std::size_t lines = 1;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at != end) {
    const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (feed == nullptr) break;
    ++lines;
    at = static_cast<const char*>(feed) + 1;
  }
  return lines;
}

// Buckets hold sixteen entries on average, two cache lines side by side:
// the bucket array then takes a quarter byte per fresh id, small enough to
// stay in the processor's cache while the walk streams the listing past it,
// so that a lookup costs one miss, on the bucket itself.
constexpr std::size_t kMeanBucketLoad = 16;

// Entries are made resident this many at a time: a page fault per 4 KiB
// costs tens of microseconds on a virtual machine, one madvise per 1 MiB
// far less.
constexpr std::size_t kPopulateEntries = (std::size_t{1} << 20) / sizeof(std::uint64_t);

void populate(std::vector<std::uint64_t>& entries) {
  const std::size_t from = entries.size();
  const std::size_t to = std::min(entries.capacity(), from + kPopulateEntries);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(entries.data() + from) + page - 1) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(entries.data() + to) & ~(page - 1);
  // A kernel before 5.14 refuses; the pages then fault in one by one.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace

std::uint64_t callIdHash(std::string_view callId) {
  std::uint64_t h = 0x243F6A8885A308D3ULL ^ (callId.size() * kMultiplier);
  const char* at = callId.data();
  std::size_t left = callId.size();
  for (; left >= 8; left -= 8, at += 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    h = mixWord(h, word);
  }
  if (left > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, left);
    h = mixWord(h, word);
  }
  return finish(h);
}

FreshIds FreshIds::collect(std::string_view listing, std::int64_t cutoff, IdHash hash) {
  FreshIds ids;
  ids.listing_ = listing;
  ids.hash_ = hash;
  ids.offsetBits_ = std::max(1U, static_cast<unsigned>(std::bit_width(listing.size())));
  ids.offsetMask_ = ids.offsetBits_ >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << ids.offsetBits_) - 1;
  const std::uint64_t hashMask = ~ids.offsetMask_;

  // One reservation for the most fresh lines the listing can hold, made
  // before any is known: growing by doubling would hold the old and the new
  // array at once. Pages of it that no entry reaches are never touched.
  constexpr std::size_t kMostEntries = std::numeric_limits<std::uint32_t>::max() - 1;
  std::vector<std::uint64_t>& entries = ids.entries_;
  entries.reserve(std::min(lineCount(listing), kMostEntries));
  for (std::string_view line : relay::splitListing(listing)) {
    const relay::ListingLine classified = relay::classifyLine(line);
    if (classified.kind != relay::LineKind::Session || !isFresh(classified.entry.createdUnix, cutoff)) continue;
    if (entries.size() == kMostEntries) {
      // Billions of fresh lines: rather than lose one, treat every id as
      // possibly fresh, which refuses terminations and never ends a live call.
      ids.saturated_ = true;
      entries.clear();
      entries.shrink_to_fit();
      return ids;
    }
    if (entries.size() % kPopulateEntries == 0) populate(entries);
    const auto offset = static_cast<std::uint64_t>(line.data() - listing.data());
    entries.push_back((hash(classified.entry.callId) & hashMask) | offset);
  }

  // The top bits of an entry, which are the top bits of its id's hash, pick
  // its bucket.
  unsigned bits = 0;
  while ((std::size_t{1} << bits) * kMeanBucketLoad < entries.size() && bits < 64 - ids.offsetBits_) ++bits;
  ids.bucketBits_ = bits;
  const std::size_t buckets = std::size_t{1} << bits;

  // Counting sort in place: count, then place each entry in its bucket by
  // swapping (every swap settles one entry). Done in one step over a
  // million buckets, nearly every swap would miss the cache twice; so the
  // entries are first placed by their top eight bits (256 places to write,
  // all of them cached) and then, inside each such stretch, by the rest of
  // the bucket bits.
  std::vector<std::uint32_t>& starts = ids.starts_;
  starts.assign(buckets + 1, 0);
  const unsigned coarseBits = std::min(bits, 8U);
  const unsigned fineBits = bits - coarseBits;
  std::vector<std::uint32_t> next;
  auto placeBy = [&entries, &next](std::uint32_t begin, std::uint32_t end, std::size_t keys, auto keyOf,
                                   std::uint32_t* keyStarts) {
    // keyStarts[0..keys]: filled with where each key's entries begin.
    for (std::size_t k = 0; k <= keys; ++k) keyStarts[k] = 0;
    for (std::uint32_t i = begin; i < end; ++i) ++keyStarts[keyOf(entries[i]) + 1];
    keyStarts[0] = begin;
    for (std::size_t k = 0; k < keys; ++k) keyStarts[k + 1] += keyStarts[k];
    next.assign(keyStarts, keyStarts + keys);
    for (std::size_t k = 0; k < keys; ++k) {
      while (next[k] < keyStarts[k + 1]) {
        const std::size_t home = keyOf(entries[next[k]]);
        if (home == k) {
          ++next[k];
        } else {
          std::swap(entries[next[k]], entries[next[home]]);
          ++next[home];
        }
      }
    }
  };
  const auto total = static_cast<std::uint32_t>(entries.size());
  std::vector<std::uint32_t> coarseStarts((std::size_t{1} << coarseBits) + 1);
  placeBy(0, total, std::size_t{1} << coarseBits,
          [coarseBits](std::uint64_t e) {
            return coarseBits == 0 ? std::size_t{0} : static_cast<std::size_t>(e >> (64 - coarseBits));
          },
          coarseStarts.data());
  const std::size_t fineKeys = std::size_t{1} << fineBits;
  const std::uint64_t fineMask = fineKeys - 1;
  for (std::size_t c = 0; c + 1 < coarseStarts.size(); ++c) {
    // Writes starts[c * fineKeys .. (c + 1) * fineKeys]; the last of them is
    // the next stretch's first, which its own step writes again alike.
    placeBy(coarseStarts[c], coarseStarts[c + 1], fineKeys,
            [bits, fineMask](std::uint64_t e) {
              return bits == 0 ? std::size_t{0} : static_cast<std::size_t>((e >> (64 - bits)) & fineMask);
            },
            starts.data() + c * fineKeys);
  }
  starts[buckets] = total;
  next.clear();
  next.shrink_to_fit();

  // Ordered by hash, copies of one id lie in one run of equal hashes; an
  // entry is kept unless an id kept from its run has the same bytes. Runs
  // hold one distinct id unless hashes collide, so copies cost one
  // comparison each.
  std::uint32_t kept = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::uint32_t begin = starts[b];
    const std::uint32_t end = starts[b + 1];
    std::sort(entries.begin() + begin, entries.begin() + end);
    starts[b] = kept;
    for (std::uint32_t i = begin; i < end; ++i) {
      const std::uint64_t entry = entries[i];
      // Read again only when the hash says it could be a copy: an honest
      // listing's lines are not visited a second time.
      std::optional<std::string_view> id;
      bool copy = false;
      for (std::uint32_t k = kept; k > starts[b] && (entries[k - 1] & hashMask) == (entry & hashMask); --k) {
        if (!id) id = ids.idAt(ids.offsetOf(entry));
        if (ids.idAt(ids.offsetOf(entries[k - 1])) == *id) {
          copy = true;
          break;
        }
      }
      if (!copy) entries[kept++] = entry;
    }
  }
  starts[buckets] = kept;
  entries.resize(kept);
  return ids;
}

bool FreshIds::contains(std::string_view callId) const {
  if (saturated_) return true;
  if (entries_.empty()) return false;
  const std::uint64_t hashMask = ~offsetMask_;
  const std::uint64_t hash = hash_(callId) & hashMask;
  const std::size_t bucket = bucketBits_ == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bucketBits_));
  for (std::uint32_t i = starts_[bucket]; i < starts_[bucket + 1]; ++i) {
    const std::uint64_t entryHash = entries_[i] & hashMask;
    if (entryHash < hash) continue;
    if (entryHash > hash) break;
    if (idAt(offsetOf(entries_[i])) == callId) return true;
  }
  return false;
}

void FreshIds::prefetch(std::string_view callId) const {
  if (entries_.empty()) return;
  const std::uint64_t hash = hash_(callId) & ~offsetMask_;
  const std::size_t bucket = bucketBits_ == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bucketBits_));
  __builtin_prefetch(entries_.data() + starts_[bucket]);
}

std::string_view FreshIds::idAt(std::uint64_t offset) const {
  std::string_view line = listing_.substr(static_cast<std::size_t>(offset));
  line = line.substr(0, line.find('\n'));
  return relay::classifyLine(line).entry.callId;
}

}  // namespace app
