// A growable byte buffer for a child's whole standard output. It is backed by
// an anonymous mapping that grows with mremap, so a listing of hundreds of
// megabytes is never copied while it grows and never sits in memory twice;
// pages that were reserved but not written are not resident.
//
//   OutputBuffer out;
//   std::span<char> room = out.reserveTail(64 * 1024);   // may fail: empty
//   ssize_t n = read(fd, room.data(), room.size());
//   out.commit(n);
//   std::string_view text = out.view();
//
// Move-only: the mapping has one owner.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace relay {

class OutputBuffer {
 public:
  OutputBuffer() = default;
  OutputBuffer(OutputBuffer&& other) noexcept;
  OutputBuffer& operator=(OutputBuffer&& other) noexcept;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer();

  // Writable room of at least `minimum` bytes after the committed data,
  // already resident where the kernel can make it so (a stretch of 1 MiB or
  // `minimum`, whichever is larger); an empty span when memory cannot be had
  // (errno tells why).
  std::span<char> reserveTail(std::size_t minimum);

  // Marks `count` bytes of the room last reserved as data.
  void commit(std::size_t count);

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t resident_ = 0;  // bytes from data_ on made resident ahead
  bool prefaulting_ = true;   // false once the kernel has refused

  std::size_t residentRoom(std::size_t minimum);
  // The mapping grown or made to `capacity` bytes, or MAP_FAILED.
  void* mapTo(std::size_t capacity);
};

}  // namespace relay
