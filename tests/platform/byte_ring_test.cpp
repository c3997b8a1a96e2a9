#include "platform/ByteRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using platform::ByteRing;

namespace {

std::vector<uint8_t> Sequence(size_t count, size_t from = 0) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((from + i) * 7 + (from + i) / 251);
  return bytes;
}

}  // namespace

// The sizes of the receive rings, each fed more or less than it holds, at once or
// in reads of a line's size: it keeps the oldest slots - 1 bytes in order, and the
// rest is one overflow, reported once with its count.
TEST(ByteRing, KeepsWhatFitsAndCountsTheRestAsOneOverflow) {
  struct Case {
    size_t slots, fed, chunk;
    size_t kept, dropped;
  } cases[] = {
      {1024, 3000, 3000, 1023, 1977},    {1024, 3000, 256, 1023, 1977},
      {1024, 1023, 100, 1023, 0},        {16384, 16383, 260, 16383, 0},
      {16384, 20000, 260, 16383, 3617},  {65536, 70000, 1, 65535, 4465},
      {65536, 65535, 65535, 65535, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slots << " slots, " << c.fed << " bytes in reads of " << c.chunk);
    ByteRing ring(c.slots);
    EXPECT_EQ(ring.Capacity(), c.slots - 1);
    const std::vector<uint8_t> fed = Sequence(c.fed);
    size_t droppedByPuts = 0;
    for (size_t at = 0; at < fed.size(); at += c.chunk)
      droppedByPuts += ring.Put(fed.data() + at, std::min(c.chunk, fed.size() - at));
    EXPECT_EQ(droppedByPuts, c.dropped);
    EXPECT_EQ(ring.Count(), c.kept);
    EXPECT_EQ(ring.Room(), c.slots - 1 - c.kept);

    std::vector<uint8_t> out(c.fed + 1, 0);
    EXPECT_EQ(ring.Take(out.data(), out.size()), c.kept);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(c.kept), fed.begin()));
    EXPECT_EQ(ring.EndOverflow(), c.dropped);
    EXPECT_EQ(ring.EndOverflow(), 0u) << "an overflow is reported once";
    EXPECT_EQ(ring.Dropped(), c.dropped);
    EXPECT_EQ(ring.Take(out.data(), out.size()), 0u);
  }
}

// Puts and takes that cross the end of the ring, and overflows apart from each other.
TEST(ByteRing, WrapsInOrderAndReportsEachOverflowApart) {
  ByteRing ring(1024);
  std::vector<uint8_t> out(1024);
  size_t sent = 0;
  for (int round = 0; round < 5; ++round) {
    const std::vector<uint8_t> bytes = Sequence(700, sent);
    EXPECT_EQ(ring.Put(bytes.data(), bytes.size()), 0u);
    sent += bytes.size();
    EXPECT_EQ(ring.In(), sent % 1024);
    // Taken in two pieces; the end of the ring falls inside a put or a take.
    const size_t first = 300;
    ASSERT_EQ(ring.Take(out.data(), first), first);
    ASSERT_EQ(ring.Take(out.data() + first, 1024), 700 - first);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin())) << "round " << round;
    EXPECT_EQ(ring.Out(), sent % 1024);
  }
  EXPECT_EQ(ring.EndOverflow(), 0u);

  // Full, 10 taken, then 100 more of which 90 are lost: one overflow of 77 + 90 bytes,
  // as the owner ends it when its consumer next takes.
  const std::vector<uint8_t> burst = Sequence(1100);
  EXPECT_EQ(ring.Put(burst.data(), burst.size()), 77u);
  EXPECT_EQ(ring.Take(out.data(), 10), 10u);
  EXPECT_EQ(ring.Put(burst.data(), 100), 90u);
  EXPECT_EQ(ring.EndOverflow(), 167u);
  // A second overflow is a second report.
  EXPECT_EQ(ring.Take(out.data(), 1), 1u);
  EXPECT_EQ(ring.Put(burst.data(), 5), 4u);
  EXPECT_EQ(ring.EndOverflow(), 4u);
  EXPECT_EQ(ring.Dropped(), 171u);

  // Emptied with an overflow not yet reported: emptying reports it.
  EXPECT_EQ(ring.Put(burst.data(), 3), 3u);
  EXPECT_EQ(ring.Clear(), 3u);
  EXPECT_EQ(ring.Count(), 0u);
  EXPECT_EQ(ring.In(), 0u);
  EXPECT_EQ(ring.Room(), 1023u);
}
