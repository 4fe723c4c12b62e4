#include "relay/output_buffer.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <utility>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older headers lack the name
#endif

namespace relay {
namespace {

// The first mapping is generous because it costs only address space: pages
// become resident when they are written, not when they are reserved.
constexpr std::size_t kInitialCapacity = std::size_t{1} << 20;

// Room is made resident this far ahead in one madvise call. Taking a fault on
// each page as the read writes it costs several times as much (tens of
// microseconds per page in a virtual machine), and a listing of hundreds of
// megabytes has tens of thousands of pages. One step is what a 1 MiB pipe
// delivers to one read.
constexpr std::size_t kResidentStep = std::size_t{1} << 20;

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      resident_(std::exchange(other.resident_, 0)),
      prefaulting_(std::exchange(other.prefaulting_, true)) {}

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
  if (this != &other) {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(resident_, other.resident_);
    std::swap(prefaulting_, other.prefaulting_);
    // The old mapping, now in `other`, goes with `other`; release it here
    // so that a long-lived moved-from buffer does not pin it.
    OutputBuffer discarded(std::move(other));
  }
  return *this;
}

OutputBuffer::~OutputBuffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

std::span<char> OutputBuffer::reserveTail(std::size_t minimum) {
  if (capacity_ - size_ >= minimum && data_ != nullptr) {
    return {data_ + size_, residentRoom(minimum)};
  }
  const std::size_t page = pageSize();
  // Doubling keeps the number of mremap calls logarithmic in the size; the
  // checks keep a hostile or absurd size from wrapping around.
  if (minimum > SIZE_MAX - size_ - page) {
    errno = ENOMEM;
    return {};
  }
  std::size_t wanted = size_ + minimum;
  std::size_t target = capacity_ == 0 ? kInitialCapacity : capacity_;
  while (target < wanted) {
    if (target > SIZE_MAX / 2) {
      target = wanted;
      break;
    }
    target *= 2;
  }
  target = (target + page - 1) / page * page;

  void* mapped = mapTo(target);
  // A 32-bit address space seldom has room for the doubled size once the
  // listing is hundreds of megabytes long; the room that the read needs
  // now may still be there.
  const std::size_t least = (wanted + page - 1) / page * page;
  if (mapped == MAP_FAILED && least < target) {
    target = least;
    mapped = mapTo(target);
  }
  if (mapped == MAP_FAILED) {
    // The address and flags are ours and valid, so EINVAL can only mean a
    // length beyond what the address space holds: out of memory, too.
    if (errno == EINVAL) errno = ENOMEM;
    return {};
  }
  data_ = static_cast<char*>(mapped);
  capacity_ = target;
  return {data_ + size_, residentRoom(minimum)};
}

void* OutputBuffer::mapTo(std::size_t capacity) {
  if (data_ == nullptr) return ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // MREMAP_MAYMOVE lets the kernel move the pages instead of anybody
  // copying the bytes, however large the listing has become.
  return ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
}

std::size_t OutputBuffer::residentRoom(std::size_t minimum) {
  if (prefaulting_ && resident_ - size_ < minimum) {
    const std::size_t page = pageSize();
    const std::size_t wanted = size_ + std::max(minimum, kResidentStep);
    const std::size_t end = std::min(capacity_, (wanted + page - 1) / page * page);
    // Before Linux 5.14 there is no MADV_POPULATE_WRITE, and memory that
    // cannot be had now may still be had page by page: on any refusal the
    // pages are left to fault in as they are written, as they always may.
    if (::madvise(data_ + resident_, end - resident_, MADV_POPULATE_WRITE) == 0) {
      resident_ = end;
    } else {
      prefaulting_ = false;
    }
  }
  return (prefaulting_ ? resident_ : capacity_) - size_;
}

void OutputBuffer::commit(std::size_t count) {
  assert(count <= capacity_ - size_);
  size_ += count;
}

}  // namespace relay
