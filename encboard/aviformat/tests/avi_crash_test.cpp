// A recording process killed with SIGKILL leaves a file whose header is valid
// and whose chunks, up to the last picture handed to the writer, are whole:
// the repair of the playback program can rebuild the index from them.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/aviformat/avi_writer.h"
#include "platform/files.h"
#include "platform/testing/temp_root.h"

extern char** environ;

using namespace aviformat;

namespace {

const char* kPath = "C:\\rec\\R-120000.AVI";
const char* kProgress = "C:\\rec\\progress.txt";

// The child: records pictures of growing sizes until it is killed, and
// reports every 25th picture handed over.
TEST(AviCrash, ChildRecordsUntilKilled) {
  if (!std::getenv("VQL_AVI_CRASH_CHILD")) GTEST_SKIP() << "runs as the child of KilledRecordingKeepsWholeChunks";
  AviWriter w;
  w.prepare(true, true, 352, 288, 8000, true);
  ASSERT_EQ(w.open(kPath), 1);
  std::vector<uint8_t> run(4 + 20000, 0x5A);
  std::vector<uint8_t> speech(40, 1);
  for (uint32_t i = 1;; ++i) {
    const uint32_t len = 100 + (i * 7919) % 19000;
    wr32(run.data(), len);
    run[4] = 0, run[5] = 0, run[6] = 1, run[7] = i % 25 == 1 ? 0 : 0xB6;
    wr32(run.data() + 8, i);
    ASSERT_EQ(w.add_pictures(run.data(), 4 + len, int(i)), 1);
    w.add_speech(speech.data(), 40);
    if (i % 25 == 0) plat::replace_file_atomic(kProgress, std::to_string(i));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TEST(AviCrash, KilledRecordingKeepsWholeChunks) {
  vqltest::TempRoot root;
  ASSERT_TRUE(plat::create_directories("C:\\rec"));
  ::setenv("VQL_AVI_CRASH_CHILD", "1", 1);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=AviCrash.ChildRecordsUntilKilled";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
  ::unsetenv("VQL_AVI_CRASH_CHILD");
  int reported = 0;
  for (int i = 0; i < 3000 && reported < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (auto p = plat::read_file(kProgress, 64u << 20)) reported = std::atoi(p->c_str());
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GE(reported, 200);

  auto s = read_summary(kPath);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->movi_size, 4u);  // still the value of an open file
  EXPECT_FALSE(read_index(kPath).has_value());
  auto chunks = walk_chunks(kPath);
  uint32_t pictures = 0;
  for (const auto& c : chunks) pictures += c.id != fourcc("01wb");
  EXPECT_GE(pictures, uint32_t(reported));
  // Whole chunks fill the file up to at most one cut-short chunk at its end.
  ASSERT_FALSE(chunks.empty());
  const auto& last = chunks.back();
  const uint64_t end = last.position + 8 + (last.id == fourcc("01wb") ? last.size : (last.size + 1) & ~1u);
  EXPECT_LE(end, s->file_size);
  EXPECT_LT(s->file_size - end, 8u + 20000u);
}

}  // namespace
