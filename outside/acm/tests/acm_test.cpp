/*
 * Exercises driver listing, details, format listing, stream conversion and driver removal through
 * the acm calls. The listing calls report through callbacks that receive a caller's pointer
 * carried as an integer, so the callbacks write straight into locals of the running test. Ids
 * found by a listing must be opened into a handle before formats or streams can be reached. The
 * driver list outlives a single test, so each test first restores the defaults.
 */
#include "outside/acm/acm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace acm;

struct Seen {
  std::vector<std::string> names;
  std::vector<DriverId*> ids;
};

// Keeps names and ids in listing order, so the same index in both vectors means the same driver.
// The tests rely on that order: index 0 is the PCM driver and index 1 the TrueSpeech one.
// Returning true lets the listing go on.
bool collect(DriverId* id, uintptr_t inst, uint32_t) {
  auto* s = reinterpret_cast<Seen*>(inst);
  DriverDetails d{};
  EXPECT_EQ(acmDriverDetails(id, &d, 0), MMSYSERR_NOERROR);
  s->names.emplace_back(d.short_name);
  s->ids.push_back(id);
  return true;
}

// Only counts. The format itself is not looked at here, because last_format reads it from its own
// buffer once the listing is over.
bool keep_last(DriverId*, FormatDetails*, uintptr_t inst, uint32_t) {
  ++*reinterpret_cast<int*>(inst);
  return true;
}

// The format a driver lists last, as a search for a codec reads it.
std::vector<uint8_t> last_format(DriverId* id, int* count) {
  DriverHandle* h = nullptr;
  EXPECT_EQ(acmDriverOpen(&h, id, 0), MMSYSERR_NOERROR);
  // The size is asked for before the listing because one buffer serves every format the driver
  // reports. The returned vector keeps that size, so comparing it with kTrueSpeechFormatSize also
  // checks the metric.
  uint32_t largest = 0;
  EXPECT_EQ(acmMetrics(h, ACM_METRIC_MAX_SIZE_FORMAT, &largest), MMSYSERR_NOERROR);
  std::vector<uint8_t> buf(largest, 0);
  FormatDetails fd{};
  fd.pwfx = reinterpret_cast<WaveFormatEx*>(buf.data());
  fd.cbwfx = largest;
  *count = 0;
  EXPECT_EQ(acmFormatEnum(h, &fd, keep_last, reinterpret_cast<uintptr_t>(count), 0), MMSYSERR_NOERROR);
  acmDriverClose(h, 0);
  return buf;
}

TEST(Acm, DefaultDriversEndWithTheTrueSpeechFormat) {
  restore_default_drivers();
  Seen s;
  ASSERT_EQ(acmDriverEnum(collect, reinterpret_cast<uintptr_t>(&s), 0), MMSYSERR_NOERROR);
  ASSERT_EQ(s.names.size(), 2u);
  int n = 0;
  auto pcm = last_format(s.ids[0], &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(reinterpret_cast<WaveFormatEx*>(pcm.data())->wFormatTag, WAVE_FORMAT_PCM);
  auto ts = last_format(s.ids[1], &n);
  ASSERT_EQ(ts.size(), kTrueSpeechFormatSize);
  EXPECT_EQ(ts, truespeech_format());
  const auto* f = reinterpret_cast<const WaveFormatEx*>(ts.data());
  EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_DSPGROUP_TRUESPEECH);
  // 32 bytes decode to 480 bytes, which is 240 samples of 16 bits. At 8000 samples a second that
  // makes 8000 / 240 * 32 = 1066.7, rounded up to 1067.
  EXPECT_EQ(f->nAvgBytesPerSec, 1067u);
  EXPECT_EQ(f->nBlockAlign, 32u);
  EXPECT_EQ(f->cbSize, 32u);
}

TEST(Acm, TrueSpeechDecodesWholeBlocksThatFitAndNeverEncodes) {
  restore_default_drivers();
  Seen s;
  acmDriverEnum(collect, reinterpret_cast<uintptr_t>(&s), 0);
  DriverHandle* h = nullptr;
  ASSERT_EQ(acmDriverOpen(&h, s.ids[1], 0), MMSYSERR_NOERROR);
  const auto ts = truespeech_format();
  const auto* tsf = reinterpret_cast<const WaveFormatEx*>(ts.data());
  const WaveFormatEx pcm16{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  StreamHandle* st = nullptr;
  // The encoding direction must be refused and must leave st null; the same variable then receives
  // the decoding stream.
  EXPECT_EQ(acmStreamOpen(&st, h, &pcm16, tsf, ACM_STREAMOPENF_NONREALTIME), ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(st, nullptr);
  ASSERT_EQ(acmStreamOpen(&st, h, tsf, &pcm16, ACM_STREAMOPENF_NONREALTIME), MMSYSERR_NOERROR);

  std::mt19937 rng(7);
  // 113 bytes are three whole blocks of 32 and 17 bytes of a fourth, so no case may use more than
  // 96.
  std::vector<uint8_t> in(3 * 32 + 17);
  for (auto& b : in) b = uint8_t(rng());
  // Each block needs 480 bytes of room. 2000 bytes could take four blocks but the input has three;
  // 1000 take two, giving 64 in and 960 out; 479 are one byte short of a single block, which still
  // counts as success with nothing used.
  struct Case {
    uint32_t dst_len, src_used, dst_used;
  } cases[] = {{2000, 96, 1440}, {1000, 64, 960}, {479, 0, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.dst_len + 8, 0xEE);
    StreamHeader hdr{};
    hdr.src = in.data();
    hdr.src_length = uint32_t(in.size());
    hdr.dst = out.data();
    hdr.dst_length = c.dst_len;
    // The header is new in each round, so converting before preparing must fail every time.
    EXPECT_EQ(acmStreamConvert(st, &hdr, 0), ACMERR_UNPREPARED);
    ASSERT_EQ(acmStreamPrepareHeader(st, &hdr, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamConvert(st, &hdr, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(hdr.src_used, c.src_used) << c.dst_len;
    EXPECT_EQ(hdr.dst_used, c.dst_used) << c.dst_len;
    for (uint32_t i = c.dst_len; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "past the destination";
    EXPECT_EQ(acmStreamClose(st, 0), ACMERR_BUSY);  // a header is still prepared
    ASSERT_EQ(acmStreamUnprepareHeader(st, &hdr, 0), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(acmStreamClose(st, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmDriverClose(h, 0), MMSYSERR_NOERROR);
}

TEST(Acm, RemovedDriversNoLongerListOrOpen) {
  restore_default_drivers();
  Seen before;
  acmDriverEnum(collect, reinterpret_cast<uintptr_t>(&before), 0);
  remove_all_drivers();
  Seen after;
  acmDriverEnum(collect, reinterpret_cast<uintptr_t>(&after), 0);
  EXPECT_TRUE(after.names.empty());
  DriverHandle* h = nullptr;
  // These ids were gathered before the removal and no longer name a listed driver. Both calls must
  // answer with an error code.
  EXPECT_EQ(acmDriverOpen(&h, before.ids[1], 0), MMSYSERR_INVALHANDLE);
  DriverDetails d{};
  EXPECT_EQ(acmDriverDetails(before.ids[1], &d, 0), MMSYSERR_INVALHANDLE);
  restore_default_drivers();
}

TEST(Acm, EachDefaultDriverGivesItsTwoNamesAndOneFormatTag) {
  restore_default_drivers();
  Seen s;
  ASSERT_EQ(acmDriverEnum(collect, reinterpret_cast<uintptr_t>(&s), 0), MMSYSERR_NOERROR);
  ASSERT_EQ(s.ids.size(), 2u);
  const char* names[2][2] = {{"PCM Converter", "PCM format converter"},
                             {"TrueSpeech", "DSP Group TrueSpeech(TM) decoder"}};
  for (size_t i = 0; i < 2; ++i) {
    DriverDetails d;
    std::memset(&d, 0xAB, sizeof d);  // the names must end where they should
    ASSERT_EQ(acmDriverDetails(s.ids[i], &d, 0), MMSYSERR_NOERROR);
    EXPECT_STREQ(d.short_name, names[i][0]);
    EXPECT_STREQ(d.long_name, names[i][1]);
    // This counts format tags, not formats: the PCM driver lists two formats under its one tag.
    EXPECT_EQ(d.format_tags, 1u);
  }
}

}  // namespace
