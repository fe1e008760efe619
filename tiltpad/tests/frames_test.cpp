// The keypad's frames byte for byte in both directions, and the parse step
// over the receive ring: whole frames, frames in pieces, several in one read,
// garbage before and between frames, and a ring that overflows.
#include <gtest/gtest.h>

#include <string>

#include "tiltpad/link/ptz_frames.h"

namespace {

using namespace tiltpad;

// Each value is cut to its low eight bits, so a number over 255 must be spelled out as two bytes:
// 300 passed whole would become 44.
Bytes bytes(std::initializer_list<int> l) {
  Bytes b;
  for (int v : l) b.push_back(uint8_t(v));
  return b;
}

// Takes a by value and extends that copy, so a shared head stays unchanged and calls can be
// nested.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A literal passed here ends at its first zero byte, so header bytes that may be zero go through
// bytes() instead.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A login frame holds its total length at offset 7 and its text from offset 8, so "Local" gives 8
// + 5 = 13. A diag frame holds its length at offset 6 and its text from offset 7, so 248
// characters give 255, the most that one byte can hold; one more yields an empty result.
TEST(PtzFrames, KeypadFramesByteForByte) {
  const Bytes head = text("$KZC:");
  struct Case {
    const char* name;
    Bytes got, want;
  };
  PtzCommandFrame c;
  c.code = Left;
  c.speed = 30;
  c.monitor = 300;
  c.camera = 2;
  // The two bytes differ, so a swapped byte order would show in the comparison.
  c.preset = 0x0102;
  c.aux = 128;
  c.idle_code = true;
  c.pressed = true;
  PtzCommandFrame released = c;
  released.pressed = false;
  released.idle_code = false;
  const Case cases[] = {
      {"login local", PtzLoginFrame(true, "Local"), cat(cat(head, bytes({1, 1, 13})), text("Local"))},
      {"login user", PtzLoginFrame(false, "op"), cat(cat(head, bytes({1, 0, 10})), text("op"))},
      {"login empty user", PtzLoginFrame(false, ""), cat(head, bytes({1, 0, 8}))},
      {"login user cut to 30", PtzLoginFrame(false, std::string(40, 'u')),
       cat(cat(head, bytes({1, 0, 38})), text(std::string(30, 'u')))},
      // "1" and 15 times 门 (C3 C5) is 31 bytes: the last whole character goes.
      {"login user cut at a whole character", PtzLoginFrame(false, "1" + repeat("\xC3\xC5", 15)),
       cat(cat(head, bytes({1, 0, 37})), text("1" + repeat("\xC3\xC5", 14)))},
      // Monitor 300 travels as 01 2C at offsets 8 and 9.
      {"command pressed", BuildCommandFrame(c),
       cat(head, bytes({2, 10, 30, 0x01, 0x2C, 0, 2, 0x01, 0x02, 0, 128, 1, 1}))},
      {"command released", BuildCommandFrame(released),
       cat(head, bytes({2, 10, 30, 0x01, 0x2C, 0, 2, 0x01, 0x02, 0, 128, 0, 0}))},
      {"diag", PtzDiagFrame("hi"), cat(cat(head, bytes({3, 9})), text("hi"))},
      {"diag of 248", PtzDiagFrame(std::string(248, 'x')), cat(cat(head, bytes({3, 255})), text(std::string(248, 'x')))},
      {"diag of 249 is refused", PtzDiagFrame(std::string(249, 'x')), {}},
  };
  for (const Case& k : cases) EXPECT_EQ(k.got, k.want) << k.name;
  // A command frame carries no length of its own, so whoever cuts the stream relies on this fixed
  // size.
  EXPECT_EQ(BuildCommandFrame(c).size(), 18u);
  EXPECT_EQ(BuildCommandFrame(c)[8], 0x01);
  EXPECT_EQ(BuildCommandFrame(c)[9], 0x2C);
}

TEST(PtzFrames, ServerFramesByteForByte) {
  PtzLoginReply r;
  r.status = 0;
  r.mask_a = 0xA5;
  r.mask_b = 0x5A;
  r.monitor_min = 1;
  r.monitor_max = 300;
  r.camera_min = 0;
  r.camera_max = 0x0203;
  r.preset_min = 1;
  r.preset_max = 64;
  r.aux_min = 0;
  r.aux_max = 8;
  r.speed_min = 0;
  r.speed_max = 63;
  r.speed_step = 7;
  r.speed_pos = 32;
  r.mode_text = "PELCO-D";
  // The length 33 is 8 bytes of head, 18 of fields and 7 of mode text. Each minimum takes one byte
  // and each monitor, camera, preset and aux maximum takes two, high byte first; the four speed
  // values take one byte each.
  const Bytes want = cat(cat(text("$KZC:"), bytes({1, 0, 33, 0xA5, 0x5A, 1, 0x01, 0x2C, 0, 0x02, 0x03, 1, 0, 64, 0, 0,
                                                     8, 0, 63, 7, 32})),
                         text("PELCO-D"));
  EXPECT_EQ(BuildLoginReply(r), want);
  PtzLoginReply refused;
  refused.status = 3;
  // A refusal carries neither fields nor mode text, so its length is just the 8 bytes of the head.
  EXPECT_EQ(BuildLoginReply(refused), cat(text("$KZC:"), bytes({1, 3, 8})));
  // The server's type 2 ends after the type byte, 6 bytes in all, while the keypad's type 2 has
  // 18.
  EXPECT_EQ(BuildServerEmptyFrame(), cat(text("$KZC:"), bytes({2})));
}

// Feeds the reads one after the other, parsing after each as the keypad
// does, and names what came out.
std::vector<std::string> feed(const std::vector<Bytes>& reads, PtzReceiveRing& ring) {
  std::vector<std::string> out;
  for (const Bytes& r : reads) {
    EXPECT_TRUE(ring.append(r.data(), r.size()));
    // One read may complete several frames, so parsing repeats until None; stopping after the
    // first would report later frames under the wrong read.
    for (;;) {
      PtzFrame f = ParseStep(ring);
      if (f.kind == PtzFrame::None) break;
      switch (f.kind) {
        case PtzFrame::LoginReply:
          out.push_back("reply " + std::to_string(f.reply.status) +
                        (f.reply.status == 0 ? " mon " + std::to_string(f.reply.monitor_max) + " mode " + f.reply.mode_text
                                             : ""));
          break;
        case PtzFrame::Empty: out.push_back("empty"); break;
        case PtzFrame::Diag: out.push_back("diag " + f.text); break;
        case PtzFrame::Malformed: out.push_back("malformed"); break;
        default: break;
      }
    }
    // Marks the end of a read, so the expected list also shows which read completed a frame: a
    // leading mark means the first read gave nothing.
    out.push_back("|");
  }
  return out;
}

TEST(PtzParser, ReadsCutIntoFrames) {
  PtzLoginReply ok;
  ok.monitor_max = 300;
  ok.mode_text = "M1";
  const Bytes accepted = BuildLoginReply(ok);
  PtzLoginReply suspended;
  suspended.status = 3;
  const Bytes refused = BuildLoginReply(suspended);
  const Bytes diag = PtzDiagFrame("abc");
  const Bytes empty = BuildServerEmptyFrame();
  // A type-1 frame with status 0 but no room for its fields.
  const Bytes short_ok = cat(text("$KZC:"), bytes({1, 0, 8}));
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<Bytes> reads;
    V want;
  };
  // An unknown type or a length below the head's size leaves no entry in the output, and the
  // search goes on to the next marker. The type 1 frame of length 8 with status 0 is consistent in
  // its length but lacks its fields, so it is reported as malformed and the frame behind it is
  // still read.
  const Case cases[] = {
      {"one reply", {accepted}, {"reply 0 mon 300 mode M1", "|"}},
      {"two replies in one read, in order", {cat(refused, accepted)}, {"reply 3", "reply 0 mon 300 mode M1", "|"}},
      {"a reply split over two reads waits for its last byte",
       {Bytes(accepted.begin(), accepted.end() - 1), Bytes(accepted.end() - 1, accepted.end())},
       {"|", "reply 0 mon 300 mode M1", "|"}},
      {"split inside the head", {Bytes(accepted.begin(), accepted.begin() + 6), Bytes(accepted.begin() + 6, accepted.end())},
       {"|", "reply 0 mon 300 mode M1", "|"}},
      {"diag text ends at its length with a frame after it", {cat(diag, empty)}, {"diag abc", "empty", "|"}},
      {"diag then reply in one read", {cat(diag, refused)}, {"diag abc", "reply 3", "|"}},
      {"type 2 from the server is swallowed", {empty}, {"empty", "|"}},
      {"garbage before a frame is skipped", {cat(text("xx\x01$KZ"), refused)}, {"reply 3", "|"}},
      {"garbage between frames", {cat(cat(diag, text("junk")), refused)}, {"diag abc", "reply 3", "|"}},
      {"a marker cut by the read end", {text("zz$KZ"), cat(text("C:"), bytes({1, 4, 8}))}, {"|", "reply 4", "|"}},
      {"an unknown type resyncs", {cat(cat(text("$KZC:"), bytes({9, 1, 2})), refused)}, {"reply 3", "|"}},
      {"a length shorter than the head resyncs", {cat(cat(text("$KZC:"), bytes({1, 0, 3})), refused)}, {"reply 3", "|"}},
      {"a diag length shorter than its head resyncs", {cat(cat(text("$KZC:"), bytes({3, 2})), diag)}, {"diag abc", "|"}},
      {"status 0 without its fields is not applied", {cat(short_ok, refused)}, {"malformed", "reply 3", "|"}},
  };
  for (const Case& c : cases) {
    // A new ring for each case keeps unread bytes of one case out of the next.
    PtzReceiveRing ring;
    EXPECT_EQ(feed(c.reads, ring), c.want) << c.name;
  }
}

TEST(PtzParser, FramesAcrossTheRingsEnd) {
  PtzReceiveRing ring;
  // The reply is 26 + 4 = 30 bytes long, so from position 1020 only "$KZC" fits before the end at
  // 1024 and the colon lands at 0: the marker itself is split, as well as the frame.
  ring.set_positions_for_test(1020);
  PtzLoginReply ok;
  ok.monitor_max = 9;
  ok.mode_text = "wrap";
  EXPECT_EQ(feed({BuildLoginReply(ok), PtzDiagFrame("x")}, ring),
            (std::vector<std::string>{"reply 0 mon 9 mode wrap", "|", "diag x", "|"}));
  EXPECT_EQ(ring.pending(), 0);
  EXPECT_LT(ring.read_pos(), 1024);
}

TEST(PtzParser, TheRingRefusesWhatItCannotHold) {
  PtzReceiveRing ring;
  const Bytes chunk(100, 'g');
  // Stops the test on a refused chunk, since the counts below rely on exactly 1000 bytes being
  // held.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(ring.append(chunk.data(), chunk.size()));
  EXPECT_EQ(ring.pending(), 1000);
  // 1000 + 23 makes 1023, so the ring holds at most one byte less than its 1024 positions.
  EXPECT_EQ(ring.room(), 23);
  // One byte more than the room is refused as a whole; the unchanged count below shows that no
  // part of it was stored.
  EXPECT_FALSE(ring.append(chunk.data(), 24));
  EXPECT_EQ(ring.pending(), 1000);
  // Garbage without a marker is dropped by the parse step.
  EXPECT_EQ(ParseStep(ring).kind, PtzFrame::None);
  // None means that no frame came out, not that nothing was consumed: the same call emptied the
  // ring. A tail that could begin a marker is kept instead, as the case with "zz$KZ" shows.
  EXPECT_EQ(ring.pending(), 0);
}

}  // namespace
