#include "app/resident_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older headers lack the name
#endif

namespace app {

void adviseWholePages(void* from, void* to, std::size_t page, int advice) {
  // The addresses are moved by pointer arithmetic, never made from integers.
  char* const first = static_cast<char*>(from);
  char* const last = static_cast<char*>(to);
  if (last <= first) return;
  const std::size_t intoFirst = reinterpret_cast<std::uintptr_t>(first) % page;
  const std::size_t intoLast = reinterpret_cast<std::uintptr_t>(last) % page;
  const std::size_t lead = intoFirst == 0 ? 0 : page - intoFirst;
  const auto span = static_cast<std::size_t>(last - first);
  if (span < lead + intoLast) return;
  const std::size_t length = span - lead - intoLast;
  if (length > 0) (void)::madvise(first + lead, length, advice);
}

void populate(void* from, void* to) {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // A part page at either end faults in when it is written: one fault a
  // step instead of one a page.
  adviseWholePages(from, to, page, MADV_POPULATE_WRITE);
}

}  // namespace app
