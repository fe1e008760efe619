// The writer's index storage grows geometrically and is kept from file to
// file: an hour of pictures (90,000) costs a handful of allocations, not one
// every few hundred pictures, and the close allocates nothing. Counted with
// this program's own global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/aviformat/avi_writer.h"
#include "platform/files.h"
#include "platform/testing/temp_root.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace aviformat;

namespace {

constexpr int kHour = 90000;  // pictures in an hour at 25 per second

TEST(AviWriterAllocations, AnHourOfPicturesGrowsTheIndexAHandfulOfTimes) {
  vqltest::TempRoot root;
  ASSERT_TRUE(plat::create_directories("C:\\rec"));
  std::vector<uint8_t> key(4 + 40, 0x33), other(4 + 40, 0x44);
  wr32(key.data(), 40);
  wr32(other.data(), 40);
  key[6] = 1, key[7] = 0;
  other[6] = 1, other[7] = 0xB6;

  AviWriter w;
  w.prepare(true, true, 352, 288, 8000, true);
  for (int file = 0; file < 2; ++file) {
    SCOPED_TRACE(file);
    ASSERT_EQ(w.open(file == 0 ? "C:\\rec\\one.avi" : "C:\\rec\\two.avi"), 1);
    const size_t capacity_before = w.index_capacity();
    const uint64_t before = g_allocations.load();
    for (int i = 1; i <= kHour; ++i) {
      const auto& c = i % 25 == 1 ? key : other;
      ASSERT_EQ(w.add_pictures(c.data(), uint32_t(c.size()), i), 1);
    }
    const uint64_t during = g_allocations.load() - before;
    EXPECT_EQ(w.index_entries(), uint32_t(kHour));
    if (file == 0) {
      // Growth by a fixed step of 256 entries would allocate 350 times.
      EXPECT_LE(during, 12u) << "index capacity " << capacity_before << " -> " << w.index_capacity();
    } else {
      EXPECT_EQ(during, 0u) << "the second file reuses the storage of the first";
    }
    const uint64_t before_close = g_allocations.load();
    ASSERT_EQ(w.close(), 1);
    EXPECT_EQ(g_allocations.load() - before_close, 0u) << "the close writes the index from the write buffer";
  }
  auto idx = read_index("C:\\rec\\two.avi");
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->size(), size_t(kHour));
  EXPECT_EQ(idx->back().offset, 4u + uint32_t(kHour - 1) * 48);
}

}  // namespace
