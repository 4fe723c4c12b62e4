// Room that an array grows into, made resident ahead of the writes:
//
//   std::vector<std::uint64_t> entries;
//   entries.reserve(most);                  // address space only
//   for (...) {
//     app::populateBeforePush(entries);     // now and then, one step for many pages
//     entries.push_back(e);
//   }
//
// A first touch of anonymous memory costs a page fault per 4 KiB, tens of
// microseconds each on a virtual machine; one madvise for a stretch of
// pages costs far less. Pages of the reservation that no element reaches
// are never touched, so a generous reservation costs address space only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace app {

// Gives `advice` for the whole pages of `page` bytes that lie between
// `from` and `to`; a part page at either end is left alone. The advice is
// a hint: a kernel that refuses it changes nothing.
void adviseWholePages(void* from, void* to, std::size_t page, int advice);

// Makes the pages between `from` and `to` resident and writable now
// (MADV_POPULATE_WRITE, Linux 5.14; before that the pages fault in as they
// are written, as they always may).
void populate(void* from, void* to);

// Bytes made resident in one step.
inline constexpr std::size_t kPopulateStep = std::size_t{256} << 10;

// Call before each push_back onto a vector that stays within the capacity
// it reserved: at every step's worth of elements the next step of the
// room is made resident.
template <class T>
void populateBeforePush(std::vector<T>& v) {
  constexpr std::size_t kStep = kPopulateStep / sizeof(T);
  static_assert(kStep > 0 && (kStep & (kStep - 1)) == 0);
  if ((v.size() & (kStep - 1)) != 0) return;
  T* const end = v.data() + v.size();
  populate(end, end + std::min(kStep, v.capacity() - v.size()));
}

}  // namespace app
