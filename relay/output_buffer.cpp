#include "relay/output_buffer.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <utility>

namespace relay {
namespace {

// The first mapping is generous because it costs only address space: pages
// become resident when they are written, not when they are reserved.
constexpr std::size_t kInitialCapacity = std::size_t{1} << 20;

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
  if (this != &other) {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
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
    return {data_ + size_, capacity_ - size_};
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

  void* mapped;
  if (data_ == nullptr) {
    mapped = ::mmap(nullptr, target, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    // MREMAP_MAYMOVE lets the kernel move the pages instead of anybody
    // copying the bytes, however large the listing has become.
    mapped = ::mremap(data_, capacity_, target, MREMAP_MAYMOVE);
  }
  if (mapped == MAP_FAILED) {
    // The address and flags are ours and valid, so EINVAL can only mean a
    // length beyond what the address space holds: out of memory, too.
    if (errno == EINVAL) errno = ENOMEM;
    return {};
  }
  data_ = static_cast<char*>(mapped);
  capacity_ = target;
  return {data_ + size_, capacity_ - size_};
}

void OutputBuffer::commit(std::size_t count) {
  assert(count <= capacity_ - size_);
  size_ += count;
}

}  // namespace relay
