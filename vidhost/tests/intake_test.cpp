// Picture intake from the card stream: what the channel's picture buffer
// keeps of each chunk run, and what a viewer on loopback receives of it.
#include "picture_fixture.h"

using namespace picturetest;

namespace {

struct Intake : PictureServer {
  CardPictures pics;
  // Stored count, key serial and the stored bytes of net channel 1 (card 1,
  // channel 1: record 0).
  uint8_t stored() {
    std::lock_guard lk(app().mu);
    return app().pictures[0].stored;
  }
  uint32_t key_serial() {
    std::lock_guard lk(app().mu);
    return app().pictures[0].key_serial;
  }
  Bytes stored_picture(int n) {
    std::lock_guard lk(app().mu);
    const auto& p = app().pictures[0];
    const uint8_t* at = p.buffer.get() + picture_offset(n);
    return Bytes(at, at + p.lengths[size_t(n)]);
  }
  // A run of one key picture (when key) and `others` other pictures; the
  // pictures go to *out in order.
  Bytes run(bool key, int others, std::vector<Bytes>* out = nullptr) {
    Bytes r;
    bool k = false;
    if (key) {
      Bytes p = pics.next(true, &k);
      EXPECT_TRUE(k);
      r = cat({r, chunk("00db", p)});
      if (out) out->push_back(p);
    }
    for (int i = 0; i < others; ++i) {
      Bytes p = pics.next(false, &k);
      EXPECT_FALSE(k);
      r = cat({r, chunk("00dc", p)});
      if (out) out->push_back(p);
    }
    return r;
  }
};

}  // namespace

TEST_F(Intake, OtherPictureBeforeTheFirstKeyIsSkippedAndTheRunsSpeechKept) {
  auto v = viewer(0);
  const Bytes speech(20, 0x33);
  fill(1, 1, cat({chunk("00dc", Bytes(5000, 7)), chunk("01wb", speech)}));
  EXPECT_EQ(stored(), 0);
  EXPECT_EQ(key_serial(), 0u);
  EXPECT_EQ(with_slot(0, [](ClientSlot& s) { return s.audio_ring.used(); }), 20u);
  // Nothing is sent: there is no picture.
  EXPECT_TRUE(quiet(v, 10));
}

TEST_F(Intake, KeyAndThirtyOthersStoreTwentyFiveUntilTheNextKey) {
  std::vector<Bytes> sent;
  fill(1, 1, run(true, 24, &sent));
  fill(1, 1, run(false, 6, &sent));
  EXPECT_EQ(stored(), 25);
  EXPECT_EQ(key_serial(), 1u);
  for (int n = 0; n < 25; ++n) EXPECT_EQ(stored_picture(n), sent[size_t(n)]) << n;
  fill(1, 1, run(true, 2, &sent));
  EXPECT_EQ(stored(), 3);
  EXPECT_EQ(key_serial(), 2u);
  EXPECT_EQ(stored_picture(0), sent[31]);
  EXPECT_EQ(stored_picture(2), sent[33]);
}

TEST_F(Intake, PicturesTooLargeForTheirRegionEndTheSequence) {
  // Key 0 fits; picture 1 fits exactly; picture 2 is one byte too large and
  // ends the sequence, so picture 3 is not stored either.
  fill(1, 1, cat({chunk("00db", Bytes(kKeyRegionSize, 1)), chunk("00dc", Bytes(kPictureRegionSize, 2)),
                  chunk("00dc", Bytes(kPictureRegionSize + 1, 3)), chunk("00dc", Bytes(100, 4))}));
  EXPECT_EQ(stored(), 2);
  EXPECT_EQ(stored_picture(1), Bytes(kPictureRegionSize, 2));
  // The next key picture starts again.
  fill(1, 1, cat({chunk("00db", Bytes(50, 5)), chunk("00dc", Bytes(60, 6))}));
  EXPECT_EQ(stored(), 2);
  EXPECT_EQ(stored_picture(1), Bytes(60, 6));
  // A key picture too large leaves nothing to send, and no length behind.
  fill(1, 1, cat({chunk("00db", Bytes(kKeyRegionSize + 1, 7)), chunk("00dc", Bytes(70, 8))}));
  EXPECT_EQ(stored(), 0);
  auto v = viewer(0);
  EXPECT_TRUE(quiet(v, 10));
}

TEST_F(Intake, RunsThatAreNotTakenAndChunksThatEndTheWalk) {
  auto short_by_one = [](Bytes b) {
    b.pop_back();
    return b;
  };
  struct Case {
    const char* what;
    int card, channel, kind;
    Bytes run;
    uint8_t stored;
  } cases[] = {
      {"stream kind 3", 1, 1, 3, chunk("00db", Bytes(10, 1)), 0},
      {"channel not enabled", 2, 1, 1, chunk("00db", Bytes(10, 1)), 0},
      {"stream kind 2", 1, 1, 2, chunk("00db", Bytes(10, 1)), 1},
      {"stream kind 4", 1, 1, 4, chunk("00db", Bytes(10, 1)), 1},
      {"chunk longer than the run", 1, 1, 1, short_by_one(chunk("00db", Bytes(10, 1))), 0},
      {"unknown id ends the walk", 1, 1, 1, cat({chunk("01dc", Bytes(4, 0)), chunk("00db", Bytes(10, 1))}), 0},
      {"empty picture chunk is passed over", 1, 1, 1, cat({chunk("00db", {}), chunk("00db", Bytes(9, 1))}), 1},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lk(app().mu);
      app().pictures[0].stored = 0;
    }
    fill(c.card, c.channel, c.run, c.kind);
    EXPECT_EQ(stored(), c.stored) << c.what;
  }
}

TEST_F(Intake, AViewerGetsEachPictureOnceAndMovesToANewKeyPicture) {
  // Paced at 128 kbit/s, the viewer is still in the first sequence when the
  // second key picture arrives.
  auto k = plat::RegKey::open(plat::RegRoot::LocalMachine, std::string(access::kServerKey) + "\\NetBreadth", true);
  ASSERT_TRUE(k);
  ASSERT_TRUE(k->write_dword("NetBreadth1", 128));
  auto v = viewer(0);
  ClientReader r;
  std::vector<Bytes> first, second;
  fill(1, 1, run(true, 20, &first));
  ASSERT_TRUE(read_until(v, r, [&] { return r.got.frames.size() >= 5; }));
  fill(1, 1, run(true, 2, &second));
  ASSERT_TRUE(read_until(v, r, [&] { return !r.got.frames.empty() && r.got.frames.back().data == second[2]; }));
  const auto& f = r.got.frames;
  // A prefix of the first sequence, then the whole second one.
  ASSERT_GE(f.size(), 8u);
  const size_t n = f.size() - 3;
  ASSERT_LT(n, first.size());
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(f[i].data, first[i]) << i;
    EXPECT_EQ(f[i].key, i == 0);
  }
  EXPECT_TRUE(f[n].key);
  EXPECT_EQ(f[n].data, second[0]);
  EXPECT_EQ(f[n + 1].data, second[1]);
  EXPECT_EQ(r.got.unknown_bytes, 0);
  EXPECT_FALSE(f[0].via_split);  // not verified: whole frames
}

TEST_F(Intake, EncryptScramblesEveryDataByteOfTheCardPictures) {
  set_option(&ServerOptions::encrypt);  // taken into the slot at accept
  auto v = viewer(0);
  ClientReader r;
  std::vector<Bytes> sent;
  fill(1, 1, run(true, 1, &sent));
  ASSERT_TRUE(read_until(v, r, [&] { return r.got.frames.size() >= 2; }));
  for (int i = 0; i < 2; ++i) {
    Bytes expect = sent[size_t(i)];
    vidlink::scramble_picture(expect.data(), expect.size());
    EXPECT_EQ(r.got.frames[size_t(i)].data, expect);
    EXPECT_EQ(r.got.frames[size_t(i)].data[0], uint8_t(sent[size_t(i)][0] ^ vidlink::kPictureScramble));
  }
}
