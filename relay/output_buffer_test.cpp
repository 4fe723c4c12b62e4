#include "relay/output_buffer.h"

#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace relay {
namespace {

// Fills `buffer` with `total` bytes of a position-dependent pattern in
// chunks of `chunk`, committing a little less than each reservation offers.
std::string fillPattern(OutputBuffer& buffer, std::size_t total, std::size_t chunk) {
  std::string expected;
  while (expected.size() < total) {
    std::span<char> room = buffer.reserveTail(chunk);
    EXPECT_GE(room.size(), chunk);
    if (room.size() < chunk) break;
    std::size_t n = std::min(chunk - 1, total - expected.size());
    for (std::size_t i = 0; i < n; ++i) {
      room[i] = static_cast<char>('a' + (expected.size() + i) % 23);
    }
    expected.append(room.data(), n);
    buffer.commit(n);
  }
  return expected;
}

TEST(OutputBuffer, StartsEmpty) {
  OutputBuffer buffer;
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_TRUE(buffer.view().empty());
}

TEST(OutputBuffer, KeepsEveryByteAcrossGrowth) {
  // Small and large chunks, well past the first mapping, so that the data
  // has to survive several remappings.
  for (std::size_t chunk : {std::size_t{1000}, std::size_t{3} << 20}) {
    OutputBuffer buffer;
    std::string expected = fillPattern(buffer, std::size_t{9} << 20, chunk);
    ASSERT_EQ(buffer.size(), expected.size()) << chunk;
    EXPECT_TRUE(buffer.view() == expected) << chunk;
  }
}

TEST(OutputBuffer, MoveHandsOverTheData) {
  OutputBuffer first;
  std::string expected = fillPattern(first, 5000, 100);
  OutputBuffer second(std::move(first));
  EXPECT_EQ(first.size(), 0u);
  EXPECT_EQ(second.view(), expected);

  OutputBuffer third;
  fillPattern(third, 10, 4);
  third = std::move(second);
  EXPECT_EQ(third.view(), expected);
  EXPECT_EQ(second.size(), 0u);
  // A moved-from buffer is usable again.
  std::string again = fillPattern(second, 300, 50);
  EXPECT_EQ(second.view(), again);
}

TEST(OutputBuffer, ImpossibleSizesFailWithoutLosingData) {
  OutputBuffer buffer;
  std::string expected = fillPattern(buffer, 1000, 100);
  // Sizes that would wrap around, and one that passes that check but no
  // address space can hold, whatever the width of size_t.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t beyondAddressSpace = SIZE_MAX - buffer.size() - 2 * page;
  for (std::size_t huge : {SIZE_MAX, SIZE_MAX - 1000, beyondAddressSpace}) {
    errno = 0;
    EXPECT_TRUE(buffer.reserveTail(huge).empty()) << huge;
    EXPECT_EQ(errno, ENOMEM) << huge;
  }
  EXPECT_EQ(buffer.view(), expected);
  EXPECT_GE(buffer.reserveTail(10).size(), 10u);
}

}  // namespace
}  // namespace relay
