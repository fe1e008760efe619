// The index rebuild on recordings that the recorder's writer made and a power
// loss cut short: the rebuilt file carries the index the writer would have
// written, outside players read, decode and seek it, and files that must not
// be touched are left alone.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "encboard/aviformat/avi_reader.h"
#include "encboard/aviformat/avi_writer.h"
#include "platform/files.h"
#include "platform/testing/children.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"
#include "reeldesk/repair/avi_index.h"
#include "reeldesk/tests/recording_fixture.h"

using namespace aviformat;
using reeldesk::AviIndexMissing;
using reeldesk::RebuildAviIndex;

namespace {

const char* kDay = "D:\\Vql-Video\\Image\\HOST\\Gate\\20261214";
const char* kLive = "D:\\Vql-Video\\Image\\HOST\\Gate\\20261214\\A-120000.AVI";
const char* kCut = "D:\\Vql-Video\\Image\\HOST\\Gate\\20261214\\A-130000.AVI";

// One recording, written while the test looks on: 1,000 video chunks (pictures
// of odd and even lengths, and a fill frame every 97 pictures) each followed
// by a speech chunk, then the 1,001st picture. `cut` is the file as a power
// loss in the middle of that picture leaves it; the writer is then closed so
// that `whole_index` holds the index it writes itself.
struct CutRecording {
  std::string cut;
  std::vector<IndexEntry> whole_index;
  uint32_t odd_pictures = 0, even_pictures = 0, fills = 0;
  bool refused_while_written = false;
  bool unchanged_while_written = false;
};

CutRecording make_cut_recording() {
  CutRecording r;
  auto pics = reeltest::encode_pictures(1001);
  if (pics.size() != 1001) return r;
  AviWriter w;
  w.prepare(true, true, 352, 288, 8000, true);
  if (w.open(kLive) != 1) return r;
  std::vector<uint8_t> speech(40, 0x11);
  int frame = 0;
  size_t p = 0;
  while (w.frames_in_index() < 1000) {
    frame += (p > 0 && p % 97 == 0) ? 2 : 1;  // a skipped frame becomes a fill frame
    if (!reeltest::add_picture(w, pics[p], frame)) return r;
    (std::max<size_t>(pics[p].size(), 32) % 2 ? r.odd_pictures : r.even_pictures)++;
    ++p;
    w.add_speech(speech.data(), uint32_t(speech.size()));
  }
  r.fills = w.fill_frames();
  const uint64_t before = *plat::file_size(kLive);
  // The 1,001st picture follows directly (no fill frame before it).
  if (!reeltest::add_picture(w, pics[p], frame + 1)) return r;
  const std::string live = reeltest::bytes_of(kLive);
  const uint32_t len = rd32(reinterpret_cast<const uint8_t*>(live.data()) + before + 4);
  r.cut = live.substr(0, before + 8 + len / 2);

  // The file being written is refused and left as it is.
  r.refused_while_written = !RebuildAviIndex(kLive);
  r.unchanged_while_written = reeltest::bytes_of(kLive) == live;
  w.close();
  auto idx = read_index(kLive);
  if (idx) r.whole_index = *idx;
  return r;
}

class AviRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.make_drive('D');
    ASSERT_TRUE(plat::create_directories(kDay));
  }
  vqltest::TempRoot root_;
};

TEST_F(AviRepair, PowerLossInTheMiddleOfThe1001stPicture) {
  CutRecording rec = make_cut_recording();
  ASSERT_GE(rec.fills, 5u);
  const uint32_t speech_chunks = 1000 - rec.fills;  // one after each picture
  ASSERT_EQ(rec.whole_index.size(), 1001u + speech_chunks) << "the writer's own index: pictures and speech";
  EXPECT_TRUE(rec.refused_while_written);
  EXPECT_TRUE(rec.unchanged_while_written);
  ASSERT_GT(rec.odd_pictures, 10u);
  ASSERT_GT(rec.even_pictures, 10u);

  ASSERT_TRUE(reeltest::write_bytes(kCut, rec.cut));
  EXPECT_TRUE(AviIndexMissing(kCut));
  auto rep = reeldesk::rebuild_avi_index(kCut);
  ASSERT_EQ(rep.result, reeldesk::AviRebuildReport::Result::Rebuilt);
  EXPECT_FALSE(AviIndexMissing(kCut));

  // Exactly the writer's index, less the cut picture.
  auto idx = read_index(kCut);
  ASSERT_TRUE(idx);
  ASSERT_EQ(idx->size(), 1000u + speech_chunks);
  for (size_t i = 0; i < idx->size(); ++i) {
    const auto& a = (*idx)[i];
    const auto& b = rec.whole_index[i];
    ASSERT_TRUE(a.id == b.id && a.flags == b.flags && a.offset == b.offset && a.size == b.size) << "entry " << i;
  }
  // Header counts and sizes match the chunks; the file ends with the index.
  auto s = read_summary(kCut);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->total_frames, 1000u);
  EXPECT_EQ(s->video_length, 1000u);
  EXPECT_EQ(s->speech_length, speech_chunks * 40u);
  const auto& last = idx->back();
  const uint32_t movi_end = last.offset + 8 + last.size;  // speech: no pad
  EXPECT_EQ(s->movi_size, movi_end);
  EXPECT_EQ(s->file_size, uint64_t(kMoviIdOffset) + movi_end + 8 + 16 * idx->size());
  // The RIFF size counts what follows the RIFF head, as the writer counts it
  // in its own closed file (whose 62 counter bytes follow the index).
  EXPECT_EQ(s->riff_size, uint32_t(s->file_size - 8));
  auto whole = read_summary(kLive);
  ASSERT_TRUE(whole);
  EXPECT_EQ(uint64_t(whole->riff_size) + 8 + aviformat::kTrailerSize, whole->file_size);
  // Pictures are counted as a file's name counts them: the fill frames apart.
  EXPECT_EQ(rep.pictures, 1000u - rec.fills);
  EXPECT_EQ(rep.fill_frames, rec.fills);
  uint32_t largest_picture = 0;
  for (const auto& e : *idx)
    if (e.id != fourcc("01wb")) largest_picture = std::max(largest_picture, e.size);
  const std::string bytes = reeltest::bytes_of(kCut);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(rd32(b + kVidsSuggestedBuffer), largest_picture);
  EXPECT_EQ(rd32(b + kAvihSuggestedBuffer), largest_picture);
  EXPECT_EQ(rd32(b + kAudsSuggestedBuffer), 40u);

  // A second rebuild finds the index and changes nothing.
  EXPECT_FALSE(AviIndexMissing(kCut));

  if (!vqltest::have_program("ffprobe") || !vqltest::have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const std::string host = plat::host_path(kCut)->string();
  auto probe = vqltest::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=nb_frames", "-of", "default=noprint_wrappers=1", host});
  ASSERT_EQ(probe.exit_code, 0) << probe.output;
  EXPECT_NE(probe.output.find("nb_frames=1000"), std::string::npos) << probe.output;

  auto decode = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-vcodec", "mpeg4", "-i", host, "-map",
                                      "0:v", "-f", "framemd5", "-"});
  EXPECT_EQ(decode.exit_code, 0) << decode.output;
  size_t decoded = 0;
  for (size_t at = decode.output.find("\n0,"); at != std::string::npos; at = decode.output.find("\n0,", at + 1))
    ++decoded;
  EXPECT_EQ(decoded, 1000u - rec.fills) << "every picture decodes (fill frames carry none)";
  EXPECT_EQ(decode.output.find("rror"), std::string::npos) << decode.output.substr(0, 2000);

  // Seeking to the middle lands there through the new index.
  auto seek = vqltest::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals", "20%+#1",
                                    "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0", host});
  ASSERT_EQ(seek.exit_code, 0) << seek.output;
  const double t = std::atof(seek.output.c_str());
  EXPECT_GE(t, 18.0) << seek.output;
  EXPECT_LE(t, 20.5) << seek.output;
  auto seek_decode = vqltest::run_program({"ffmpeg", "-nostdin", "-v", "error", "-ss", "20", "-vcodec", "mpeg4",
                                           "-i", host, "-map", "0:v", "-frames:v", "10", "-f", "null", "-"});
  EXPECT_EQ(seek_decode.exit_code, 0) << seek_decode.output;
  EXPECT_TRUE(seek_decode.output.empty()) << seek_decode.output;
}

// A file of header plus a few bytes: (size, expected result, file unchanged).
TEST_F(AviRepair, ShortAndForeignFilesAreLeftUnchanged) {
  AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(kLive), 1);
  std::vector<uint8_t> pic(33, 0);
  pic[2] = 1;  // a key picture
  ASSERT_TRUE(reeltest::add_picture(w, pic, 1));
  const std::string open_file = reeltest::bytes_of(kLive);
  ASSERT_TRUE(w.close());
  ASSERT_GE(open_file.size(), 2057u + 10);

  std::string riff_text(3000, 'x');
  riff_text.replace(0, 4, "RIFF");
  struct Case {
    const char* what;
    std::string bytes;
    bool missing;
  } cases[] = {
      {"exactly 2,057 bytes", open_file.substr(0, 2057), true},
      {"2,048 bytes", open_file.substr(0, 2048), false},
      {"empty", "", false},
      {"a text file", std::string(5000, 'a'), false},
      {"RIFF without the fixed header", riff_text, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(reeltest::write_bytes(kCut, c.bytes)) << c.what;
    EXPECT_EQ(AviIndexMissing(kCut), c.missing) << c.what;
    EXPECT_FALSE(RebuildAviIndex(kCut)) << c.what;
    EXPECT_EQ(reeltest::bytes_of(kCut), c.bytes) << c.what;
  }
  EXPECT_FALSE(RebuildAviIndex("D:\\missing.avi"));
}

// Damage after the last whole chunk: a half-written old index, a chunk of
// 0x20000 bytes or an unknown head end the walk; the new index is written
// over it and the file is cut after the index.
TEST_F(AviRepair, WalkStopsAtDamageAndOverwritesIt) {
  AviWriter w;
  w.prepare(true, false, 352, 288, 8000, true);
  ASSERT_EQ(w.open(kLive), 1);
  std::vector<uint8_t> pic(101, 7);  // odd: one pad byte follows
  pic[2] = 1, pic[3] = 0;  // a key picture
  ASSERT_TRUE(reeltest::add_picture(w, pic, 1));
  pic.resize(64);
  pic[3] = 0xB6;  // not a key
  ASSERT_TRUE(reeltest::add_picture(w, pic, 2));
  const std::string open_file = reeltest::bytes_of(kLive);
  w.close();
  const std::string big_head = std::string("00dc") + std::string("\x00\x00\x02\x00", 4);  // 0x20000

  for (const std::string& tail : {std::string("idx1\x40\x00\x00\x00partial", 15), big_head + std::string(300, 'b'),
                                 std::string("JUNKJUNKJUNK"), std::string("00d")}) {
    ASSERT_TRUE(reeltest::write_bytes(kCut, open_file + tail));
    EXPECT_TRUE(AviIndexMissing(kCut));
    ASSERT_TRUE(RebuildAviIndex(kCut));
    auto idx = read_index(kCut);
    ASSERT_TRUE(idx);
    ASSERT_EQ(idx->size(), 2u);
    EXPECT_EQ((*idx)[0].id, fourcc("00db"));
    EXPECT_EQ((*idx)[0].flags, kIndexKeyFlag);
    EXPECT_EQ((*idx)[0].size, 101u);
    EXPECT_EQ((*idx)[1].offset, 4u + 8 + 102);  // after the pad byte
    EXPECT_EQ((*idx)[1].flags, 0u);
    EXPECT_EQ(*plat::file_size(kCut), open_file.size() + 8 + 32);
  }
}

TEST_F(AviRepair, CommandReportsPerFileAndExitsByOutcome) {
  auto pics = reeltest::encode_pictures(30);
  ASSERT_EQ(pics.size(), 30u);
  AviWriter w;
  w.prepare(true, true, 352, 288, 8000, true);
  ASSERT_EQ(w.open(kLive), 1);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(reeltest::add_picture(w, pics[size_t(i)], i + 1));
  const std::string open_file = reeltest::bytes_of(kLive);
  w.close();
  const char* kWhole = "D:\\Vql-Video\\Image\\HOST\\Gate\\20261214\\A-120000-120001-00030.AVI";
  ASSERT_TRUE(plat::rename_file(kLive, kWhole));
  ASSERT_TRUE(reeltest::write_bytes(kCut, open_file.substr(0, open_file.size() - 3)));
  const char* kShort = "D:\\short.avi";
  ASSERT_TRUE(reeltest::write_bytes(kShort, open_file.substr(0, 2057)));

  auto host = [](const char* p) { return plat::host_path(p)->string(); };
  auto r = vqltest::run_program({AVI_REPAIR, host(kCut), kWhole});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("index rebuilt"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("index present, nothing to do"), std::string::npos) << r.output;
  EXPECT_FALSE(AviIndexMissing(kCut));

  r = vqltest::run_program({AVI_REPAIR, kWhole, kShort});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("too short"), std::string::npos) << r.output;

  // A file outside the drives is reached through its host path as well.
  const std::string outside = (root_.path() / "elsewhere.avi").string();
  ASSERT_TRUE(reeltest::write_bytes("D:\\x.avi", open_file.substr(0, open_file.size() - 5)));
  std::filesystem::rename(host("D:\\x.avi"), outside);
  r = vqltest::run_program({AVI_REPAIR, outside});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::ifstream in(outside, std::ios::binary);
  std::vector<uint8_t> repaired((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto idx = read_index(std::span<const uint8_t>(repaired));
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->size(), 29u);

  EXPECT_EQ(vqltest::run_program({AVI_REPAIR}).exit_code, 2);
  EXPECT_EQ(vqltest::run_program({AVI_REPAIR, "--bogus", host(kCut)}).exit_code, 2);
  EXPECT_EQ(vqltest::run_program({AVI_REPAIR, "D:\\nothing.avi"}).exit_code, 1);
}


// A closed recording of `n` pictures, each followed by a speech chunk, as the
// bytes a power loss leaves just before the index (the writer's header counts
// stand, the index is missing), and the index the writer wrote for it.
struct Unindexed {
  std::string bytes;
  std::string whole;  // the closed file, index included
  std::vector<IndexEntry> index;
};

Unindexed make_unindexed(int n) {
  Unindexed u;
  auto pics = reeltest::encode_pictures(n);
  if (pics.size() != size_t(n)) return u;
  AviWriter w;
  w.prepare(true, true, 352, 288, 8000, true);
  if (w.open(kLive) != 1) return u;
  std::vector<uint8_t> speech(40, 0x11);
  for (int i = 0; i < n; ++i) {
    if (!reeltest::add_picture(w, pics[size_t(i)], i + 1)) return u;
    w.add_speech(speech.data(), uint32_t(speech.size()));
  }
  w.close();
  auto idx = read_index(kLive);
  auto sum = read_summary(kLive);
  if (!idx || !sum) return u;
  u.index = *idx;
  u.whole = reeltest::bytes_of(kLive);
  u.bytes = u.whole.substr(0, kMoviIdOffset + sum->movi_size);
  plat::delete_file(kLive);
  return u;
}

bool is_picture(const IndexEntry& e) { return e.id != fourcc("01wb"); }

// The bytes a chunk takes in the file, its pad byte included.
std::pair<uint64_t, uint64_t> extent(const IndexEntry& e) {
  const uint64_t at = uint64_t(kMoviIdOffset) + e.offset;
  return {at, at + 8 + e.size + (is_picture(e) ? (e.size & 1) : 0)};
}

size_t count_pictures(const std::vector<IndexEntry>& idx) {
  return size_t(std::count_if(idx.begin(), idx.end(), is_picture));
}

// Pictures ffprobe reads through the file's index.
int ffprobe_packets(const std::string& host) {
  auto probe = vqltest::run_program({"ffprobe", "-v", "error", "-fflags", "+sortdts", "-select_streams", "v:0", "-count_packets",
                                     "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", host});
  return probe.exit_code == 0 ? std::atoi(probe.output.c_str()) : -1;
}

// Damage in the middle of a recording (a zeroed block, a flipped chunk id, a
// flipped chunk length) costs only the chunks it touches: the walk goes on at
// the next whole chunk, every intact picture after the damage stays indexed,
// and what it passed over is reported by byte range.
TEST_F(AviRepair, DamageInTheMiddleKeepsEveryIntactChunkAfterIt) {
  const Unindexed rec = make_unindexed(300);
  ASSERT_EQ(rec.index.size(), 600u);
  // A picture chunk in the middle, and the speech chunk after it.
  size_t mid = 300;
  while (!is_picture(rec.index[mid])) ++mid;
  const IndexEntry& pic = rec.index[mid];
  const uint64_t head = kMoviIdOffset + pic.offset;
  const uint64_t speech_head = kMoviIdOffset + rec.index[mid + 1].offset;
  ASSERT_GT(pic.size, 64u);
  ASSERT_LT(pic.size, 0x10000u);
  uint32_t highest = 1;
  while (highest * 2 <= pic.size) highest *= 2;

  struct Case {
    const char* what;
    uint64_t at;        // first byte changed
    uint64_t length;    // bytes changed
    std::function<void(std::string&)> damage;
  };
  auto set32 = [](std::string& b, uint64_t at, uint32_t v) { wr32(reinterpret_cast<uint8_t*>(&b[at]), v); };
  const Case cases[] = {
      {"a zeroed block from inside a picture", head + 40, pic.size + 4096,
       [&](std::string& b) { std::fill_n(b.begin() + std::ptrdiff_t(head + 40), pic.size + 4096, '\0'); }},
      {"a zeroed block from a chunk head", head, 4096,
       [&](std::string& b) { std::fill_n(b.begin() + std::ptrdiff_t(head), 4096, '\0'); }},
      {"a flipped picture id", head + 2, 1, [&](std::string& b) { b[head + 2] ^= 0x20; }},
      {"a flipped speech id", speech_head + 1, 1, [&](std::string& b) { b[speech_head + 1] ^= 0x04; }},
      {"a picture length flipped up", head + 4, 4, [&](std::string& b) { set32(b, head + 4, pic.size | 0x10000); }},
      {"a picture length flipped down", head + 4, 4,
       [&](std::string& b) { set32(b, head + 4, pic.size & ~highest); }},
      {"a picture length flipped past the end", head + 7, 1, [&](std::string& b) { b[head + 7] ^= 0x40; }},
      {"a speech length flipped", speech_head + 4, 4, [&](std::string& b) { set32(b, speech_head + 4, 41); }},
  };
  const bool ffmpeg = vqltest::have_program("ffprobe");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = rec.bytes;
    c.damage(bytes);
    ASSERT_TRUE(reeltest::write_bytes(kCut, bytes));
    ASSERT_TRUE(AviIndexMissing(kCut));
    auto rep = reeldesk::rebuild_avi_index(kCut);
    ASSERT_EQ(rep.result, reeldesk::AviRebuildReport::Result::Rebuilt);
    auto idx = read_index(kCut);
    ASSERT_TRUE(idx);

    // Every chunk the damage did not touch is indexed as the writer indexed
    // it; nothing else is.
    const uint64_t damage_end = c.at + c.length;
    size_t intact = 0, intact_pictures = 0, intact_after = 0;
    for (const auto& e : rec.index) {
      auto [from, to] = extent(e);
      if (to <= c.at || from >= damage_end) {
        ++intact;
        if (is_picture(e)) ++intact_pictures;
        if (is_picture(e) && from >= damage_end) ++intact_after;
        const bool found = std::any_of(idx->begin(), idx->end(), [&](const IndexEntry& x) {
          return x.offset == e.offset && x.id == e.id && x.size == e.size && x.flags == e.flags;
        });
        EXPECT_TRUE(found) << "intact chunk at " << from;
      }
    }
    for (const auto& x : *idx) {
      const bool written = std::any_of(rec.index.begin(), rec.index.end(), [&](const IndexEntry& e) {
        return x.offset == e.offset && x.id == e.id && x.size == e.size;
      });
      EXPECT_TRUE(written) << "indexed a chunk the writer never wrote at " << x.offset;
    }
    EXPECT_GE(idx->size(), intact);
    EXPECT_LE(idx->size(), rec.index.size() - 1);
    EXPECT_GT(intact_after, 140u);

    // The stretches it passed over hold no intact chunk and are reported.
    ASSERT_FALSE(rep.dropped.empty());
    for (const auto& d : rep.dropped) {
      EXPECT_LT(d.begin, d.end);
      for (const auto& e : rec.index) {
        auto [from, to] = extent(e);
        if (to <= c.at || from >= damage_end) {
          EXPECT_TRUE(d.end <= from || d.begin >= to) << d.begin << "-" << d.end;
        }
      }
    }

    // The project's reader and ffmpeg count the same pictures.
    auto sum = read_summary(kCut);
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->total_frames, count_pictures(*idx));
    EXPECT_GE(count_pictures(*idx), intact_pictures);
    if (ffmpeg) EXPECT_EQ(ffprobe_packets(plat::host_path(kCut)->string()), int(count_pictures(*idx)));
  }
}


// A repair that cannot write its result (here a file-size limit that the
// index would cross, at once or half-way) leaves the file byte for byte as
// it was and says so by its exit code.
TEST_F(AviRepair, RepairThatCannotWriteLeavesTheFileAsItWas) {
  const Unindexed rec = make_unindexed(40);
  ASSERT_EQ(rec.index.size(), 80u);
  std::string damaged = rec.bytes;
  damaged[kMoviIdOffset + rec.index[20].offset + 2] ^= 0x20;  // and a damaged stretch to restore around
  const std::string host = plat::host_path(kCut)->string();
  for (uint64_t over : {uint64_t(0), uint64_t(700)}) {
    SCOPED_TRACE(over);
    ASSERT_TRUE(reeltest::write_bytes(kCut, damaged));
    struct rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit lim = old;
    lim.rlim_cur = damaged.size() + over;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    auto r = vqltest::run_program({AVI_REPAIR, host});  // the child inherits the limit
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("writing the index failed, left unchanged"), std::string::npos) << r.output;
    EXPECT_TRUE(reeltest::bytes_of(kCut) == damaged) << "the file changed";
  }
  // Without the limit the same file is repaired; what the damaged stretch
  // held is lost, so the file is not called whole.
  auto r = vqltest::run_program({AVI_REPAIR, host});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("1 damaged stretches"), std::string::npos) << r.output;
  auto idx = read_index(kCut);
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->size(), 79u);
}

// An index that does not fit the file (entries pointing beyond it, or cut
// short) is not taken as present: it is rebuilt into the writer's index.
TEST_F(AviRepair, IndexPointingOutsideTheFileIsRebuilt) {
  const Unindexed rec = make_unindexed(20);
  ASSERT_EQ(rec.index.size(), 40u);
  const uint64_t idx_at = rec.bytes.size();
  std::string beyond = rec.whole;
  wr32(reinterpret_cast<uint8_t*>(&beyond[idx_at + 8 + 16 * 7 + 8]), uint32_t(rec.whole.size()));
  std::string long_entry = rec.whole;
  wr32(reinterpret_cast<uint8_t*>(&long_entry[idx_at + 8 + 16 * 39 + 12]), 0x10000);
  const std::string cut_index = rec.whole.substr(0, idx_at + 8 + 16 * 30);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"an offset beyond the end", beyond}, {"a length beyond the end", long_entry},
               {"an index cut short", cut_index}};
  ASSERT_TRUE(reeltest::write_bytes(kCut, rec.whole));
  EXPECT_FALSE(AviIndexMissing(kCut)) << "the writer's own index";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(reeltest::write_bytes(kCut, c.bytes));
    EXPECT_TRUE(AviIndexMissing(kCut));
    ASSERT_TRUE(RebuildAviIndex(kCut));
    EXPECT_FALSE(AviIndexMissing(kCut));
    const std::string now = reeltest::bytes_of(kCut);
    EXPECT_TRUE(now.compare(kFirstChunkOffset, idx_at - kFirstChunkOffset, rec.whole, kFirstChunkOffset,
                            idx_at - kFirstChunkOffset) == 0) << "the movi list changed";
    auto idx = read_index(kCut);
    ASSERT_TRUE(idx);
    ASSERT_EQ(idx->size(), rec.index.size());
    for (size_t i = 0; i < idx->size(); ++i) {
      const auto& a = (*idx)[i];
      const auto& b = rec.index[i];
      ASSERT_TRUE(a.id == b.id && a.flags == b.flags && a.offset == b.offset && a.size == b.size) << "entry " << i;
    }
  }
}

// The command calls a file whole only when its index lists intact chunks: a
// whole index over damaged chunk heads is rebuilt and the file called
// damaged, a file of the header alone holds no recording, and only the
// writer's own file is left alone with exit 0.
TEST_F(AviRepair, CommandChecksTheChunksAnIndexPointsAt) {
  const Unindexed rec = make_unindexed(40);
  ASSERT_EQ(rec.index.size(), 80u);
  // 400 bytes overwritten from a picture's head in the middle: the index
  // after it stays as the writer wrote it.
  std::string damaged = rec.whole;
  const uint64_t head = kMoviIdOffset + rec.index[40].offset;
  std::fill_n(damaged.begin() + std::ptrdiff_t(head), 400, 'x');
  size_t heads_hit = 0, chunks_hit = 0;
  for (const auto& e : rec.index) {
    auto [from, to] = extent(e);
    if (from < head + 400 && from + 8 > head) ++heads_hit;
    if (from < head + 400 && to > head) ++chunks_hit;
  }
  ASSERT_GE(heads_hit, 1u);
  const std::string damaged_says =
      "index present, but " + std::to_string(heads_hit) + " of the 80 chunks it lists are damaged";
  struct Case {
    const char* what;
    std::string bytes;
    int exit_code;
    const char* says;
    bool rebuilt;
  } cases[] = {
      {"the writer's own file", rec.whole, 0, "index present, nothing to do (its 80 chunks whole)", false},
      {"damaged chunk heads under an intact index", damaged, 1, damaged_says.c_str(), true},
      {"the header alone", rec.whole.substr(0, kHeaderSize), 1, "holds no recording (the header only)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(reeltest::write_bytes(kCut, c.bytes));
    auto r = vqltest::run_program({AVI_REPAIR, kCut});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    if (!c.rebuilt) {
      EXPECT_EQ(reeltest::bytes_of(kCut), c.bytes);
      continue;
    }
    EXPECT_NE(r.output.find("damaged stretches"), std::string::npos) << r.output;
    // The new index lists only chunks that are there as it says.
    const auto check = reeldesk::check_avi_index(kCut);
    EXPECT_TRUE(check.indexed);
    EXPECT_EQ(check.damaged, 0u);
    // The walk cannot tell a damaged head from a damaged length of the chunk
    // before it, so it may pass over that one too.
    EXPECT_LE(check.entries, 80u - chunks_hit);
    EXPECT_GE(check.entries, 80u - chunks_hit - 1);
    r = vqltest::run_program({AVI_REPAIR, kCut});
    EXPECT_EQ(r.exit_code, 0) << "a second run finds it whole: " << r.output;
  }
}

// A name holding '\\' is one file name here: the command repairs that file
// and leaves the file in the folder the name seems to point into alone.
TEST_F(AviRepair, BackslashInANameIsPartOfTheName) {
  const Unindexed rec = make_unindexed(10);
  ASSERT_EQ(rec.index.size(), 20u);
  const std::string cut = rec.bytes.substr(0, rec.bytes.size() - 3);
  const std::filesystem::path day = *plat::host_path(kDay);
  const std::filesystem::path outside = root_.path() / "elsewhere";
  std::filesystem::create_directories(outside / "sub");
  for (const auto& dir : {day, outside}) {
    SCOPED_TRACE(dir.string());
    std::filesystem::create_directories(dir / "sub");
    const auto named = dir / "sub\\A-120000.AVI";
    const auto decoy = dir / "sub" / "A-120000.AVI";
    for (const auto& p : {named, decoy}) std::ofstream(p, std::ios::binary) << cut;
    auto r = vqltest::run_program({AVI_REPAIR, named.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(vqltest::read_text(decoy), cut) << "the decoy changed";
    const std::string repaired = vqltest::read_text(named);
    auto idx = read_index(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(repaired.data()), repaired.size()));
    ASSERT_TRUE(idx) << r.output;
    EXPECT_EQ(idx->size(), 19u) << "all but the cut speech chunk";
  }
}


// An index far larger than one read of the file: 20,000 short pictures each
// followed by a speech chunk. The check reads every entry (damage in the last
// ones is seen), and the rebuild of the file cut before its index writes the
// writer's own index again, entry by entry.
TEST_F(AviRepair, IndexOfManyChunksIsCheckedAndRebuiltWhole) {
  AviWriter w;
  w.prepare(true, true, 352, 288, 8000, true);
  ASSERT_EQ(w.open(kLive), 1);
  std::vector<uint8_t> run(4 + 64, 0x5a);
  const std::vector<uint8_t> speech(8, 0x11);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t len = kMinChunk + uint32_t(i % 9);
    wr32(run.data(), len);
    ASSERT_EQ(w.add_pictures(run.data(), 4 + len, i + 1), 1);
    ASSERT_EQ(w.add_speech(speech.data(), uint32_t(speech.size())), 1);
  }
  ASSERT_EQ(w.close(), 1);
  auto index = read_index(kLive);
  auto sum = read_summary(kLive);
  ASSERT_TRUE(index && sum);
  ASSERT_EQ(index->size(), 40000u);
  const std::string whole = reeltest::bytes_of(kLive);
  const uint64_t idx_at = kMoviIdOffset + sum->movi_size;

  std::string last_damaged = whole;
  wr32(reinterpret_cast<uint8_t*>(&last_damaged[idx_at + 8 + 16 * 39990 + 8]), uint32_t(whole.size()));
  struct Case {
    const char* what;
    std::string bytes;
    bool missing;
  } cases[] = {{"the writer's own index", whole, false},
               {"an entry near the end pointing outside", last_damaged, true},
               {"cut before the index", whole.substr(0, idx_at), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(reeltest::write_bytes(kCut, c.bytes));
    ASSERT_EQ(AviIndexMissing(kCut), c.missing);
    if (!c.missing) continue;
    ASSERT_TRUE(RebuildAviIndex(kCut));
    EXPECT_FALSE(AviIndexMissing(kCut));
    auto idx = read_index(kCut);
    ASSERT_TRUE(idx);
    ASSERT_EQ(idx->size(), index->size());
    for (size_t i = 0; i < idx->size(); ++i) {
      const auto& a = (*idx)[i];
      const auto& b = (*index)[i];
      ASSERT_TRUE(a.id == b.id && a.flags == b.flags && a.offset == b.offset && a.size == b.size) << "entry " << i;
    }
  }
}

}  // namespace
