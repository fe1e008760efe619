// The journal trim holds only the part of the journal it keeps: the lines it
// drops are walked block by block, never read whole. This program counts the
// requests for memory (its own operator new) while a journal many times the
// limit is trimmed, and checks the largest one against the journal's size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/files.h"
#include "platform/testing/temp_root.h"
#include "vqlcfg/app/journal_trim.h"

namespace {
std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};
}  // namespace

void* operator new(size_t n) {
  if (g_watching.load(std::memory_order_relaxed)) {
    size_t seen = g_largest.load(std::memory_order_relaxed);
    while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr const char* kJournal = "C:\\Windows\\Fonts\\Sys\\CFGJournal.drv";

TEST(JournalTrimMemory, ALongJournalIsNotReadWhole) {
  vqltest::TempRoot root;
  ASSERT_TRUE(plat::create_directories("C:\\Windows\\Fonts\\Sys"));
  // 160,000 lines of 100 bytes: 16,000,000 bytes, sixteen times the limit.
  std::string journal;
  journal.reserve(16000000);
  for (int i = 0; i < 160000; ++i) {
    std::string l = "[" + std::to_string(i) + "]";
    l.resize(98, '.');
    journal += l + "\r\n";
  }
  ASSERT_TRUE(plat::replace_file_atomic(kJournal, journal));
  // The excess covers the first 150,000 lines; 100 more go.
  const std::string want = journal.substr(150100 * 100);
  journal.clear();
  journal.shrink_to_fit();

  g_largest = 0;
  g_watching = true;
  const bool trimmed = vqlcfg::TrimJournalFile(kJournal, 1000000, 100);
  g_watching = false;
  EXPECT_TRUE(trimmed);
  EXPECT_TRUE(plat::read_file(kJournal, 64u << 20) == want);
  // What is kept is under 1,000,000 bytes; nothing near the journal's 16
  // million is asked for at once.
  EXPECT_LT(g_largest.load(), 4000000u);
}

}  // namespace
