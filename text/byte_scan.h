// What every scan over bytes builds on, defined once for the program: the
// choice between the SSE2 paths and the word-at-a-time ones, and the
// little-endian loads under every word-at-a-time scan.
//
//   #include "text/byte_scan.h"
//
//   #if defined(RELAY_SWEEP_SCAN_SSE2)
//     ... sixteen bytes a step with <emmintrin.h>, included here ...
//   #endif
//     const std::uint64_t word = text::loadLittleEndian64(bytes);  // byte k in bits 8k..8k+7
//     const std::size_t firstBlank = std::countr_zero(hitsOf(word)) / 8;
//
// A little-endian word is the same on every machine: the first byte in
// memory is the lowest, so counting trailing zeros finds the first hit,
// counting leading zeros the last, and a hash of the words is alike on a
// big-endian machine (s390x) too. On a little-endian machine the load is
// a plain load; elsewhere one byte swap after it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// The SSE2 paths serve wherever SSE2 is there (every x86-64). A build may
// ask for the word-at-a-time paths alone (RELAY_SWEEP_PORTABLE_SCAN), which
// is how the paths that machines without SSE2 run get tested on one with it.
#if defined(__SSE2__) && !defined(RELAY_SWEEP_PORTABLE_SCAN)
#define RELAY_SWEEP_SCAN_SSE2 1
#include <emmintrin.h>
#endif

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "a word's bytes are in one order or the other");

namespace text {

// The eight bytes at `bytes`, which need not be aligned.
[[gnu::always_inline]] inline std::uint64_t loadLittleEndian64(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The four bytes at `bytes`, which need not be aligned.
[[gnu::always_inline]] inline std::uint32_t loadLittleEndian32(const char* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

}  // namespace text
