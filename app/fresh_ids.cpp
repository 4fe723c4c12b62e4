#include "app/fresh_ids.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>
#include <optional>

#include "app/resident_memory.h"
#include "relay/listing.h"
#include "text/byte_scan.h"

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

// Sorting places entries in groups of about sixteen, then sorts each.
constexpr std::size_t kSortGroupLoad = 16;

// A lookup bucket holds about 256 entries: the table of bucket starts takes
// 16 KiB for a million fresh ids, small enough to stay in the processor's
// cache while the walk streams the listing past it, and the place inside
// the bucket is computed from the hash, so that a lookup waits for memory
// once, on the entry itself.
constexpr std::size_t kLookupBucketLoad = 256;

}  // namespace

std::uint32_t scaleByFraction(std::uint64_t fraction, std::uint32_t count) {
  // The high word of a 64 by 32 bit product, from the fraction's two
  // halves: neither partial product nor their sum can overflow 64 bits.
  const std::uint64_t high = (fraction >> 32) * count;
  const std::uint64_t low = (fraction & 0xFFFF'FFFFULL) * count;
  return static_cast<std::uint32_t>((high + (low >> 32)) >> 32);
}

[[gnu::hot]] std::uint64_t callIdHash(std::string_view callId) {
  const std::size_t size = callId.size();
  const char* const bytes = callId.data();
  // Words are read little-endian on every machine, so that ids hash alike
  // everywhere and an index's layout (and so its cost) does not depend on
  // the byte order.
  using text::loadLittleEndian32;
  using text::loadLittleEndian64;
  // The size is mixed in first, so the overlapping loads below cannot make
  // ids of different sizes alike.
  std::uint64_t h = 0x243F6A8885A308D3ULL ^ (size * kMultiplier);
  if (size > 8) {
    std::size_t at = 0;
    for (; size - at > 8; at += 8) h = mixWord(h, loadLittleEndian64(bytes + at));
    // The last eight bytes, overlapping the word before: no copy of a
    // variable length, which would cost a call for every id.
    h = mixWord(h, loadLittleEndian64(bytes + size - 8));
  } else if (size >= 4) {
    h = mixWord(h, loadLittleEndian32(bytes) | std::uint64_t{loadLittleEndian32(bytes + size - 4)} << 32);
  } else if (size > 0) {
    const auto byte = [bytes](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])); };
    h = mixWord(h, byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16);
  }
  return finish(h);
}

FreshIds::Builder::Builder(std::string_view listing, IdHash hash) {
  ids_.listing_ = listing;
  ids_.hash_ = hash;
  ids_.offsetBits_ = std::max(1U, static_cast<unsigned>(std::bit_width(listing.size())));
  ids_.offsetMask_ = ids_.offsetBits_ >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << ids_.offsetBits_) - 1;
  hashMask_ = ~ids_.offsetMask_;
}

// Most entries a FreshIds holds: its bucket starts are 32-bit.
constexpr std::size_t kMostEntries = std::numeric_limits<std::uint32_t>::max() - 1;

void FreshIds::Builder::reserve() {
  // One reservation for the most session lines the listing can hold, made
  // before any is known: growing by doubling would hold the old and the new
  // array at once. Pages of it that no entry reaches are never touched.
  std::vector<std::uint64_t>& entries = ids_.entries_;
  entries.reserve(std::min(relay::mostSessionLines(ids_.listing_.size()), kMostEntries));
  // Not in huge pages: a lookup's page walk hides behind the lines the walk
  // handles between its prefetch and the lookup, and a huge page would
  // round the peak memory up by as much as 2 MiB.
}

void FreshIds::Builder::add(std::string_view line, std::string_view callId) {
  if (ids_.saturated_) return;
  if (ids_.entries_.capacity() == 0) reserve();
  std::vector<std::uint64_t>& entries = ids_.entries_;
  if (entries.size() == kMostEntries) {
    // Billions of fresh lines: rather than lose one, treat every id as
    // possibly fresh, which refuses terminations and never ends a live call.
    ids_.saturated_ = true;
    entries.clear();
    entries.shrink_to_fit();
    return;
  }
  populateBeforePush(entries);
  const auto offset = static_cast<std::uint64_t>(line.data() - ids_.listing_.data());
  entries.push_back((ids_.hash_(callId) & hashMask_) | offset);
}

FreshIds FreshIds::Builder::finish() && {
  FreshIds ids = std::move(ids_);
  if (ids.saturated_) return ids;
  std::vector<std::uint64_t>& entries = ids.entries_;
  const std::uint64_t hashMask = hashMask_;

  // Sorted by value, the entries are sorted by hash. A counting sort in
  // place first groups them by their top bits, about sixteen to a group,
  // then each group is sorted on its own. Done in one step over a million
  // groups, nearly every swap would miss the cache twice; so the entries
  // are placed by their top eight bits first (256 places to write, all of
  // them cached) and then, inside each such stretch, by the rest.
  const auto total = static_cast<std::uint32_t>(entries.size());
  {
    unsigned bits = 0;
    while ((std::size_t{1} << bits) * kSortGroupLoad < total && bits < 64 - ids.offsetBits_) ++bits;
    const unsigned coarseBits = std::min(bits, 8U);
    const std::size_t fineKeys = std::size_t{1} << (bits - coarseBits);
    const std::uint64_t fineMask = fineKeys - 1;
    std::vector<std::uint32_t> groups((std::size_t{1} << bits) + 1);
    std::vector<std::uint32_t> coarseStarts((std::size_t{1} << coarseBits) + 1);
    std::vector<std::uint32_t> next;
    auto placeBy = [&entries, &next](std::uint32_t begin, std::uint32_t end, std::size_t keys, auto keyOf,
                                     std::uint32_t* keyStarts) {
      // keyStarts[0..keys]: filled with where each key's entries begin.
      for (std::size_t k = 0; k <= keys; ++k) keyStarts[k] = 0;
      for (std::uint32_t i = begin; i < end; ++i) ++keyStarts[keyOf(entries[i]) + 1];
      keyStarts[0] = begin;
      for (std::size_t k = 0; k < keys; ++k) keyStarts[k + 1] += keyStarts[k];
      next.assign(keyStarts, keyStarts + keys);
      // Every swap settles one entry in its place.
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
    placeBy(0, total, std::size_t{1} << coarseBits,
            [coarseBits](std::uint64_t e) {
              return coarseBits == 0 ? std::size_t{0} : static_cast<std::size_t>(e >> (64 - coarseBits));
            },
            coarseStarts.data());
    for (std::size_t c = 0; c + 1 < coarseStarts.size(); ++c) {
      // Writes groups[c * fineKeys .. (c + 1) * fineKeys]; the last of them
      // is the next stretch's first, which its own step writes again alike.
      placeBy(coarseStarts[c], coarseStarts[c + 1], fineKeys,
              [bits, fineMask](std::uint64_t e) {
                return bits == 0 ? std::size_t{0} : static_cast<std::size_t>((e >> (64 - bits)) & fineMask);
              },
              groups.data() + c * fineKeys);
    }
    groups.back() = total;
    for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
      std::sort(entries.begin() + static_cast<std::ptrdiff_t>(groups[g]),
                entries.begin() + static_cast<std::ptrdiff_t>(groups[g + 1]));
    }
  }

  // Copies of one id lie in one run of equal hashes; an entry is kept
  // unless an id kept from its run has the same bytes. A run holds one
  // distinct id unless hashes collide, so copies cost one comparison each,
  // and an id is read again only when the hash says it could be a copy.
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < total; ++i) {
    const std::uint64_t entry = entries[i];
    std::optional<std::string_view> id;
    bool copy = false;
    for (std::uint32_t k = kept; k > 0 && (entries[k - 1] & hashMask) == (entry & hashMask); --k) {
      if (!id) id = ids.idAt(ids.offsetOf(entry));
      if (ids.idAt(ids.offsetOf(entries[k - 1])) == *id) {
        copy = true;
        break;
      }
    }
    if (!copy) entries[kept++] = entry;
  }
  entries.resize(kept);

  // The lookup table: where each bucket of about 256 entries begins.
  unsigned bits = 0;
  while ((std::size_t{1} << bits) * kLookupBucketLoad < kept && bits < 64 - ids.offsetBits_) ++bits;
  ids.bucketBits_ = bits;
  ids.starts_.assign((std::size_t{1} << bits) + 1, 0);
  for (std::uint64_t entry : entries) ++ids.starts_[ids.bucketOf(entry) + 1];
  for (std::size_t b = 0; b + 1 < ids.starts_.size(); ++b) ids.starts_[b + 1] += ids.starts_[b];
  return ids;
}

[[gnu::hot]] std::size_t FreshIds::bucketOf(std::uint64_t hash) const {
  return bucketBits_ == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bucketBits_));
}

[[gnu::hot]] FreshIds::Probe FreshIds::probe(std::uint64_t hash) const {
  const std::size_t bucket = bucketOf(hash);
  Probe p{starts_[bucket], starts_[bucket + 1], starts_[bucket + 1]};
  if (p.begin == p.end) return p;
  // Hashes are spread evenly, so the bits below the bucket's say where in
  // the bucket to look: a few entries off, on a bucket of 256.
  const std::uint64_t fraction = bucketBits_ == 0 ? hash : hash << bucketBits_;
  p.at = p.begin + scaleByFraction(fraction, p.end - p.begin);
  return p;
}

[[gnu::hot]] std::uint32_t FreshIds::firstAtOrAbove(std::uint64_t hash) const {
  const std::uint64_t hashMask = ~offsetMask_;
  auto [begin, end, at] = probe(hash);
  if (at == end) return end;
  if ((entries_[at] & hashMask) < hash) {
    while (at < end && (entries_[at] & hashMask) < hash) ++at;
  } else {
    while (at > begin && (entries_[at - 1] & hashMask) >= hash) --at;
  }
  return at;
}

[[gnu::hot]] bool FreshIds::contains(std::string_view callId) const {
  if (saturated_) return true;
  if (entries_.empty()) return false;
  const std::uint64_t hashMask = ~offsetMask_;
  const std::uint64_t hash = hash_(callId) & hashMask;
  for (std::uint32_t i = firstAtOrAbove(hash); i < entries_.size() && (entries_[i] & hashMask) == hash; ++i) {
    if (idAt(offsetOf(entries_[i])) == callId) return true;
  }
  return false;
}

[[gnu::hot]] void FreshIds::prefetch(std::string_view callId) const {
  if (entries_.empty()) return;
  const Probe p = probe(hash_(callId) & ~offsetMask_);
  if (p.at != p.end) __builtin_prefetch(entries_.data() + p.at);
}

std::string_view FreshIds::idAt(std::uint64_t offset) const {
  std::string_view line = listing_.substr(static_cast<std::size_t>(offset));
  line = line.substr(0, line.find('\n'));
  return relay::classifyLine(line).entry.callId;
}

}  // namespace app
