// The client's packet parser over its receive ring: packets split across
// reads, resynchronisation, split pictures, and every declared length checked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "remoteview/link/packet_parser.h"
#include "vidhost/vidlink/video_link.h"

using namespace remoteview;
using Bytes = std::vector<uint8_t>;

namespace {

// Stands in for the client behind the parser. It copies the bytes of each event into its own
// vectors, so that the checks after parse() do not depend on buffers the parser may reuse.
// closing() answers false throughout, so parsing is not cut short by a closing link.
struct Recorder : ParserEvents {
  std::vector<std::string> logs, infos, statuses;
  std::vector<Bytes> frames;
  std::vector<uint32_t> frame_kinds;
  std::vector<std::pair<uint32_t, Bytes>> audio_packets;
  std::vector<Bytes> messages, params, auths, file_blocks;
  int dislinks = 0, data = 0, too_long = 0;
  std::vector<uint32_t> numbers;
  void log(std::string_view l) override { logs.emplace_back(l); }
  void info(std::string_view l) override { infos.emplace_back(l); }
  void packet_status(std::string_view t) override { statuses.emplace_back(t); }
  void data_arrived() override { ++data; }
  void video_frame(uint32_t kind, const uint8_t* d, uint32_t n) override {
    frames.emplace_back(d, d + n);
    frame_kinds.push_back(kind);
  }
  // The event carries no length, so the fixed packet size of 88 bytes is used here, as 156 is for
  // messages.
  void video_param(const uint8_t* p) override { params.emplace_back(p, p + 88); }
  void audio(uint32_t kind, const uint8_t* p, uint32_t n) override { audio_packets.push_back({kind, Bytes(p, p + n)}); }
  void dislink() override { ++dislinks; }
  void frame_number(uint32_t n) override { numbers.push_back(n); }
  void message(const uint8_t* p) override { messages.emplace_back(p, p + 156); }
  void auth_challenge(const uint8_t* p, uint32_t total) override { auths.emplace_back(p, p + total); }
  // Joins the 24-byte head and the data into one block, the head first.
  void file_block(const uint8_t* h, const uint8_t* d, uint32_t n) override {
    Bytes b(h, h + 24);
    b.insert(b.end(), d, d + n);
    file_blocks.push_back(b);
  }
  void unknown_run_too_long() override { ++too_long; }
  bool closing() override { return false; }
};

// A complete picture record as the server sends it, head and data. The split tests cut this whole
// record, so its head travels inside the first piece.
Bytes frame(bool key, const Bytes& data) {
  const auto h = vidlink::build_video_frame_head(key, uint32_t(data.size()));
  Bytes b(h.begin(), h.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// Each byte is 7 more than the last, modulo 256: seed 1 gives 1, 8, 15. The sequence repeats only
// after 256 bytes, so pieces of 1000 bytes put in the wrong place would change the picture.
Bytes pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}
// Cuts piece bytes out of the record from the offset start, counted from 0, and puts a split head
// before them. start + piece must not go beyond the record, as the iterators are not checked.
Bytes split(uint32_t start, const Bytes& record, uint32_t piece) {
  const auto h = vidlink::SplitHead::for_piece(start, piece, uint32_t(record.size())).build();
  Bytes b(h.begin(), h.end());
  b.insert(b.end(), record.begin() + start, record.begin() + start + piece);
  return b;
}
// Just the kind and the length, with no data behind them, so a packet can declare a length it does
// not have.
Bytes head(uint32_t kind, uint32_t len) {
  Bytes b(8);
  vidlink::put_u32(b.data(), kind);
  vidlink::put_u32(b.data() + 4, len);
  return b;
}

struct RemoteviewParser : ::testing::Test {
  Recorder ev;
  // Declared after the recorder because it is built on it.
  PacketParser p{ev};
  // One call is one read from the link: the bytes are appended and parse() runs once. Tests that
  // need further turns call parse() themselves.
  void feed(const Bytes& b) {
    ASSERT_TRUE(p.ring().append(b.data(), uint32_t(b.size())));
    p.parse();
  }
};

TEST_F(RemoteviewParser, APacketSplitOverReadsIsParsedOnceWhole) {
  const Bytes f = frame(true, pattern(5000));
  // The first read ends inside the packet's head, the second inside its data, so both kinds of
  // incomplete packet are covered.
  feed(Bytes(f.begin(), f.begin() + 4));
  feed(Bytes(f.begin() + 4, f.begin() + 3000));
  EXPECT_TRUE(ev.frames.empty());
  // The incomplete picture keeps its head in the ring.
  EXPECT_EQ(p.ring().available(), 3000u);
  feed(Bytes(f.begin() + 3000, f.end()));
  ASSERT_EQ(ev.frames.size(), 1u);
  EXPECT_EQ(ev.frames[0], pattern(5000));
  EXPECT_EQ(ev.frame_kinds[0], vidlink::kKindVideoKey);
  EXPECT_EQ(p.ring().available(), 0u);
}

TEST_F(RemoteviewParser, UnknownBytesAreSkippedOneByOneOverTwoReads) {
  Bytes b(20, 0x55);
  const Bytes f = frame(false, pattern(100));
  b.insert(b.end(), f.begin(), f.end());
  feed(b);
  // Eleven turns per read: eleven bytes skipped, each with a log line.
  EXPECT_EQ(ev.logs.size(), 11u);
  EXPECT_EQ(ev.logs[0], "未解析内容!1");
  EXPECT_TRUE(ev.frames.empty());
  // No new bytes are needed to go on. This call skips the nine junk bytes left, which makes 20 log
  // lines, and takes the picture in its tenth turn of eleven.
  p.parse();
  EXPECT_EQ(ev.logs.size(), 20u);
  ASSERT_EQ(ev.frames.size(), 1u);
}

TEST_F(RemoteviewParser, APacketAcrossTheRingsEndIsReadInTwoPieces) {
  // Puts the ring five bytes before its end, so the packet's first five bytes lie there and the
  // rest continues at the start of the buffer.
  p.ring().set_positions_for_test(kReceiveRingSize - 5);
  const Bytes f = frame(true, pattern(300));
  feed(f);
  ASSERT_EQ(ev.frames.size(), 1u);
  EXPECT_EQ(ev.frames[0], pattern(300));
}

TEST_F(RemoteviewParser, SplitPiecesOutOfOrderRebuildThePicture) {
  const Bytes rec = frame(true, pattern(2500, 9));
  // Last piece of the record arrives after the others; the middle one first.
  feed(split(1000, rec, 1000));
  feed(split(0, rec, 1000));
  EXPECT_TRUE(ev.frames.empty());
  // The last piece is 500 bytes of data plus the length of the record's head, since the offsets
  // count from the start of the record. Only now is the record complete and the picture delivered.
  feed(split(2000, rec, uint32_t(rec.size()) - 2000));
  ASSERT_EQ(ev.frames.size(), 1u);
  EXPECT_EQ(ev.frames[0], pattern(2500, 9));
  EXPECT_EQ(ev.statuses.back(), "分割包接收完毕!");
}

TEST_F(RemoteviewParser, LengthsNoBufferTakesAreSkippedLikeUnknownBytes) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Bytes rec = frame(true, pattern(100));
  // This and the three below start from a valid piece and spoil a single field, so each refusal
  // has one cause. The fields lie at byte 8 (start offset), 16 (piece length) and 20 (record
  // length).
  Bytes bad_piece = split(0, rec, 50);
  vidlink::put_u32(bad_piece.data() + 16, 60);  // piece length disagrees with the packet
  Bytes past_record = split(0, rec, 50);
  vidlink::put_u32(past_record.data() + 20, 20);  // piece reaches past its record
  Bytes huge_record = split(0, rec, 50);
  vidlink::put_u32(huge_record.data() + 20, kFrameRecordLimit + 100);
  // An offset of zero is invalid in the packet itself; for a piece at the start of the record,
  // for_piece() writes another value.
  Bytes zero_start = split(0, rec, 50);
  vidlink::put_u32(zero_start.data() + 8, 0);
  // Several lengths lie just past the edge, such as 521 where 520 is the most. The picture's data
  // alone equals the record limit, so its head takes the record over it.
  const std::vector<Case> cases = {
      {"picture beyond the record limit", head(vidlink::kKindVideoKey, kFrameRecordLimit)},
      {"sound beyond its buffer", head(0x70000003u, kSoundBufferSize + 1)},
      {"auth shorter than its head", head(vidlink::kKindAuth, 7)},
      {"auth beyond 520", head(vidlink::kKindAuth, 521)},
      {"file block beyond its buffer", head(vidlink::kKindFile, 24 + kFileDataMax + 1)},
      {"file block shorter than its head", head(vidlink::kKindFile, 10)},
      {"split shorter than its head", head(vidlink::kKindSplit, 20)},
      {"split piece length disagrees", bad_piece},
      {"split piece past its record", past_record},
      {"split record beyond the buffer", huge_record},
      {"split start offset zero", zero_start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new recorder and parser for each case, so that neither skipped bytes nor a partly built
    // record carry over to the next.
    Recorder ev2;
    PacketParser p2(ev2);
    Bytes b = c.bytes;
    // Pads short cases with zeros to 64 bytes, so that a bare head is refused for its length and
    // not merely left waiting for more bytes.
    b.resize(std::max<size_t>(b.size(), 64), 0);
    ASSERT_TRUE(p2.ring().append(b.data(), uint32_t(b.size())));
    p2.parse();
    ASSERT_FALSE(ev2.logs.empty());
    EXPECT_EQ(ev2.logs[0], "未解析内容!1");
    EXPECT_TRUE(ev2.frames.empty());
    EXPECT_TRUE(ev2.auths.empty());
    EXPECT_TRUE(ev2.file_blocks.empty());
    EXPECT_TRUE(ev2.audio_packets.empty());
  }
}

TEST_F(RemoteviewParser, ALongRunOfUnknownBytesAsksToCloseTheLink) {
  Bytes junk(kUnknownRunLimit + 100, 0x33);
  ASSERT_TRUE(p.ring().append(junk.data(), uint32_t(junk.size())));
  // Each call skips at most kTurnsPerParse bytes. The division rounds down, so the two extra calls
  // cover the remainder, and the loop stops at the first request to close.
  for (int i = 0; i < int(kUnknownRunLimit / kTurnsPerParse) + 2 && ev.too_long == 0; ++i) p.parse();
  EXPECT_EQ(ev.too_long, 1);
}

TEST_F(RemoteviewParser, EachKindReachesItsConsumer) {
  // Six packets go into one buffer and a single read, within the eleven turns of one parse() call.
  // Each must consume exactly its own length, or the next would not be recognised.
  Bytes b;
  auto add = [&](const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); };
  vidlink::VideoParamPacket v;
  v.fourcc = vidlink::fourcc("wpkz");
  v.width = 352;
  v.height = 288;
  v.auth_invite = 18;
  const auto vb = v.build();
  add(Bytes(vb.begin(), vb.end()));
  const auto tb = vidlink::TextPacket{"--Invalid Camera."}.build();
  add(Bytes(tb.begin(), tb.end()));
  Bytes a = head(0x70000003u, 20);
  // 8 bytes of head and the 20 bytes of sound it declares.
  a.resize(28, 7);
  add(a);
  // Here the second word is the frame number itself and not a length; no data follows.
  add(head(vidlink::kKindFrameNo, 1234));
  vidlink::MessagePacket m;
  m.set_code(vidlink::MsgServerVersion);
  add(Bytes(m.bytes.begin(), m.bytes.end()));
  const auto d = vidlink::build_dislink();
  add(Bytes(d.begin(), d.end()));
  feed(b);
  EXPECT_EQ(ev.params.size(), 1u);
  EXPECT_EQ(ev.logs.at(0), "--Invalid Camera.");
  ASSERT_EQ(ev.audio_packets.size(), 1u);
  EXPECT_EQ(ev.audio_packets[0].second.size(), 20u);
  EXPECT_EQ(ev.numbers, std::vector<uint32_t>{1234});
  EXPECT_EQ(ev.messages.size(), 1u);
  EXPECT_EQ(ev.dislinks, 1);
  EXPECT_EQ(ev.logs.back(), "服务器通知断开!");
}

TEST_F(RemoteviewParser, TheRingRefusesMoreThanItsRoom) {
  ReceiveRing r;
  // The ring holds one byte less than its size. The refused append leaves what is already in it
  // untouched, as the last check shows.
  Bytes big(kReceiveRingSize - 1, 1);
  EXPECT_TRUE(r.append(big.data(), uint32_t(big.size())));
  uint8_t one = 2;
  EXPECT_FALSE(r.append(&one, 1));
  EXPECT_EQ(r.available(), kReceiveRingSize - 1);
}

}  // namespace
