// Addressing of the four-port boards: handle decoding, notice numbers, the
// shared-block layout both sides meet on, audio input routing, and the split
// of a gathered video block into its ports' chunks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <vector>

#include "encboard/quad/block_split.h"
#include "encboard/quad/four_port.h"

namespace {

using namespace encboard::quad;

// Handles are one-based, so a positive handle h stands for processor (h - 1) / 4 and port (h - 1)
// mod 4: 144 gives 143 / 4 = 35 and 143 mod 4 = 3. Zero and all negative handles in the table
// decode to processor -1; INT32_MIN is among them because subtracting 1 from it would overflow.
TEST(FourPortNumberingTest, HandlesDecodeIntoProcessorAndPort) {
  struct Case {
    int32_t handle;
    int processor, port;
  };
  const Case cases[] = {
      {0, -1, 0}, {-1, -1, 0}, {-4, -1, 0}, {-5, -1, 0}, {INT32_MIN, -1, 0},
      {1, 0, 0},  {2, 0, 1},   {3, 0, 2},   {4, 0, 3},   {5, 1, 0},
      {6, 1, 1},  {8, 1, 3},   {9, 2, 0},   {144, 35, 3},
  };
  for (const Case& c : cases) {
    const PortAddress a = decode_handle(c.handle);
    EXPECT_EQ(a.processor, c.processor) << c.handle;
    // The port of a closed address is not compared, so the 0 in those rows is only a filler. For
    // open ones channel_handle must be the exact inverse of decode_handle.
    if (!a.closed()) {
      EXPECT_EQ(a.port, c.port) << c.handle;
      EXPECT_EQ(channel_handle(a.processor, a.port), c.handle);
    }
  }
  EXPECT_TRUE(decode_handle(0).closed());
}

TEST(FourPortNumberingTest, CardLibraryIndicesNameOneProcessorPerCard) {
  // Card k, channel c opens index (k - 1) * 4 + c - 1: processor k - 1, port c - 1.
  for (int card = 1; card <= 3; ++card)
    for (int ch = 1; ch <= 4; ++ch) {
      // The index is zero-based and the handle one-based, hence the + 1 below. Card 3, channel 4
      // has index 2 * 4 + 3 = 11, and handle 12 decodes to processor 2, port 3.
      const int32_t index = (card - 1) * 4 + ch - 1;
      const PortAddress a = decode_handle(index + 1);
      EXPECT_EQ(a.processor, card - 1);
      EXPECT_EQ(a.port, ch - 1);
    }
  EXPECT_EQ(channels_of(2), 8);
  EXPECT_EQ(channels_of(0), 0);
}

TEST(FourPortNumberingTest, NoticesAndCallbackNumbers) {
  // A notice for handle 6 (processor 1, port 1): wParam 5, lParam 6.
  const PortAddress a = decode_handle(6);
  const NoticeParams n = notice_params(a.processor, a.port);
  // wParam is the zero-based index, 1 * 4 + 1 = 5, while lParam is the one-based handle. Mixing
  // them up moves the notice to the neighbouring port.
  EXPECT_EQ(n.wparam, 5u);
  EXPECT_EQ(n.lparam, 6u);
  // The capture-card library reads card wParam / 4 + 1, channel wParam mod 4 + 1.
  EXPECT_EQ(n.wparam / 4 + 1, 2u);
  EXPECT_EQ(n.wparam % 4 + 1, 2u);
  // The stream callback names the port by its channel handle, which the
  // capture-card library decodes as card (n - 1) / 4 + 1, channel
  // (n - 1) mod 4 + 1.
  EXPECT_EQ(callback_number(0, 0), 1);
  EXPECT_EQ(callback_number(1, 3), 8);
  // callback_number(1, 1) is 6, and 5 / 4 + 1 and 5 mod 4 + 1 both give 2. Without the - 1, handle
  // 8 would be read as card 3 instead of card 2.
  EXPECT_EQ((callback_number(1, 1) - 1) / 4 + 1, 2);
  EXPECT_EQ((callback_number(1, 1) - 1) % 4 + 1, 2);
}

// Both sides address the block by fixed byte offsets, so adding, resizing or moving a field shifts
// everything after it and breaks the match. The sizes are checked along with the offsets to catch
// padding at the end.
TEST(FourPortBlockTest, LayoutMatchesTheProcessorProgram) {
  struct Field {
    std::size_t offset, expected;
  };
  const Field port_fields[] = {
      {offsetof(PortBlock, command), 0},          {offsetof(PortBlock, status), 4},
      {offsetof(PortBlock, encoder_word), 8},     {offsetof(PortBlock, osd1_x), 12},
      {offsetof(PortBlock, osd1_y), 16},          {offsetof(PortBlock, osd2_bytes), 36},
      {offsetof(PortBlock, osd1_bytes), 86},      {offsetof(PortBlock, osd2_x), 136},
      {offsetof(PortBlock, osd2_y), 140},         {offsetof(PortBlock, bit_rate), 144},
      {offsetof(PortBlock, detect), 148},         {offsetof(PortBlock, preview_height), 152},
      {offsetof(PortBlock, preview_width), 156},  {offsetof(PortBlock, preview_offset), 160},
      {offsetof(PortBlock, zoom), 164},           {offsetof(PortBlock, picture_flag), 180},
      {offsetof(PortBlock, cover_flag), 184},     {offsetof(PortBlock, cover_mask), 188},
      {offsetof(PortBlock, motion_grid), 956},    {offsetof(PortBlock, apply), 1352},
      {offsetof(PortBlock, smoothing), 1356},     {sizeof(PortBlock), 1360},
  };
  // A failure prints the numbers but no field name. The expected values within each table are all
  // different, so the number identifies the row.
  for (const Field& f : port_fields) EXPECT_EQ(f.offset, f.expected);
  // The four port blocks fill 4 * 1360 = 5440 bytes, which is where exit_word starts. The last raw
  // frame ends at 140736 + 4 * 152064 = 748992, the size of the whole block, so nothing follows
  // it.
  const Field block_fields[] = {
      {offsetof(QuadSharedBlock, ports[1]), 1360},
      {offsetof(QuadSharedBlock, ports[2]), 2720},
      {offsetof(QuadSharedBlock, ports[3]), 4080},
      {offsetof(QuadSharedBlock, exit_word), 5440},
      {offsetof(QuadSharedBlock, port_open_mask), 5444},
      {offsetof(QuadSharedBlock, picture_params), 5452},
      {offsetof(QuadSharedBlock, channel_state), 5468},
      {offsetof(QuadSharedBlock, overlay_address), 5472},
      {offsetof(QuadSharedBlock, overlay_pitch), 5476},
      {offsetof(QuadSharedBlock, overlay_pixel_bytes), 5480},
      {offsetof(QuadSharedBlock, motion_precision), 5484},
      {offsetof(QuadSharedBlock, zero5488), 5488},
      {offsetof(QuadSharedBlock, video_write_pos), 5492},
      {offsetof(QuadSharedBlock, audio_write_pos), 5496},
      {offsetof(QuadSharedBlock, video_ready), 5500},
      {offsetof(QuadSharedBlock, detect_data), 5504},
      {offsetof(QuadSharedBlock, audio_ring_a), 5552},
      {offsetof(QuadSharedBlock, audio_ring_b), 7600},
      {offsetof(QuadSharedBlock, tim_second), 9648},
      {offsetof(QuadSharedBlock, tim_first), 9652},
      {offsetof(QuadSharedBlock, i2c_request), 9656},
      {offsetof(QuadSharedBlock, i2c_word), 9660},
      {offsetof(QuadSharedBlock, video_ring), 9664},
      {offsetof(QuadSharedBlock, raw_frames), 140736},
      {offsetof(QuadSharedBlock, raw_frames[3]), 140736 + 3 * 152064},
      {sizeof(QuadSharedBlock), 748992},
  };
  for (const Field& f : block_fields) EXPECT_EQ(f.offset, f.expected);
}

// ---- audio routing ----

class AudioRoutingTest : public ::testing::Test {
 protected:
  // Handed to reset_direction as its processor predicate. It holds for processors 0 and 1, the two
  // that these tests route between.
  static bool all_running(int i) { return i < 2; }
  AudioRouting routes_;
};

TEST_F(AudioRoutingTest, AfterBringUpEachSlotNamesItsOwnPort) {
  for (int k = 0; k < 4; ++k) EXPECT_EQ(routes_.slot(1, k), (RouteTarget{1, k}));
  // Ports 0 and 2 record input A, ports 1 and 3 input B.
  EXPECT_EQ(audio_input_of_slot(0), 0);
  // The input follows from the slot number's parity and not from the port the slot points at, so a
  // swap changes where an input goes but not which input a slot carries.
  EXPECT_EQ(audio_input_of_slot(2), 0);
  EXPECT_EQ(audio_input_of_slot(1), 1);
  EXPECT_EQ(audio_input_of_slot(3), 1);
}

TEST_F(AudioRoutingTest, SwapOnOneProcessorAndResetFromEitherSide) {
  for (int reset_port : {0, 1}) {
    // Puts processor 0 back to its own ports, so that the second pass starts from the same state
    // even if the first one left a route behind.
    routes_.reset_processor(0);
    routes_.swap({0, 0}, {0, 1});
    // Input A (slot 0) now goes to port 1, input B (slot 1) to port 0.
    EXPECT_EQ(routes_.slot(0, 0), (RouteTarget{0, 1}));
    EXPECT_EQ(routes_.slot(0, 1), (RouteTarget{0, 0}));
    // Ports 0 and 1 point at each other here, so a reset asked for on either one has to restore
    // both slots.
    routes_.reset_direction({0, reset_port}, all_running);
    EXPECT_EQ(routes_.routes_of(0), (AudioRoute{{{0, 0}, {0, 1}, {0, 2}, {0, 3}}})) << reset_port;
  }
}

TEST_F(AudioRoutingTest, SwapAcrossProcessors) {
  routes_.swap({0, 0}, {1, 0});
  // Processor 0's input A goes to processor 1, port 0, and back.
  EXPECT_EQ(routes_.slot(0, 0), (RouteTarget{1, 0}));
  EXPECT_EQ(routes_.slot(1, 0), (RouteTarget{0, 0}));
  // The reset is asked for on processor 1, yet the slot on processor 0 must come back as well: the
  // partner is found across processors.
  routes_.reset_direction({1, 0}, all_running);
  EXPECT_EQ(routes_.slot(0, 0), (RouteTarget{0, 0}));
  EXPECT_EQ(routes_.slot(1, 0), (RouteTarget{1, 0}));
}

TEST_F(AudioRoutingTest, ResetUndoesOneLinkOfAChain) {
  // Three swaps leave a cycle 0 -> 1 -> 2 -> 0 over ports of processor 0.
  routes_.swap({0, 0}, {0, 1});  // 0:(0,1) 1:(0,0)
  // A swap exchanges what the two slots hold at that moment. Slot 1 held port 0 from the first
  // swap, so that target moves to slot 2, and slot 1 takes port 2.
  routes_.swap({0, 1}, {0, 2});  // 1:(0,2) 2:(0,0)
  // Port 0 points at 1, and 1 does not point back: the slot that points at
  // port 0 (port 2) takes port 0's target, port 0 returns to itself.
  routes_.reset_direction({0, 0}, all_running);
  EXPECT_EQ(routes_.routes_of(0), (AudioRoute{{{0, 0}, {0, 2}, {0, 1}, {0, 3}}}));
  // What is left is a plain pair, 1 and 2 pointing at each other, so one more reset brings both
  // home.
  routes_.reset_direction({0, 1}, all_running);
  EXPECT_EQ(routes_.routes_of(0), (AudioRoute{{{0, 0}, {0, 1}, {0, 2}, {0, 3}}}));
}

// ---- splitting a gathered video block ----

std::vector<uint8_t> chunk(const char* id, int port, uint32_t payload, uint8_t fill = 0x55) {
  // A chunk is an 8-byte head (id and length), the payload and a 4-byte trailer; a payload of 10
  // makes 22 bytes.
  std::vector<uint8_t> c(8 + payload + 4, fill);
  std::memcpy(c.data(), id, 4);
  // The length counts the payload and the trailer but not the head. With a payload of 100 it is
  // 104, and the next chunk starts 8 + 104 = 112 bytes on.
  const uint32_t length = payload + 4;
  std::memcpy(c.data() + 4, &length, 4);
  // The port is the first trailer byte. The other three are cleared because the vector was created
  // full of the fill byte.
  c[8 + payload] = uint8_t(port);
  c[9 + payload] = c[10 + payload] = c[11 + payload] = 0;
  return c;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> b;
  // Chunks lie back to back without padding, so each one is found only through the length of the
  // one before it.
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

struct Split {
  SplitResult r;
  std::map<int, int> chunks_per_port;
  std::vector<int> order;
};

// The caller owns the bad-port count, so it can carry over from one block to the next. The order
// vector records deliveries as they happen, including those made before a block is refused.
Split run(const std::vector<uint8_t>& block, BadPortCount& bad) {
  Split s;
  s.r = split_video_block(block.data(), uint32_t(block.size()), bad, [&](const PortChunk& c) {
    ++s.chunks_per_port[c.port];
    s.order.push_back(c.port);
  });
  return s;
}

TEST(BlockSplitTest, ChunksGoToTheirPortsInOrder) {
  BadPortCount bad;
  // The chunks take 112 + 72 + 52 + 42 = 278 bytes, all of which must be consumed. Port 0 comes
  // twice, to show that chunks are neither merged nor sorted by port.
  const auto block = join({chunk("00db", 0, 100), chunk("00dc", 1, 60), chunk("00dc", 3, 40),
                           chunk("00dc", 0, 30)});
  Split s = run(block, bad);
  EXPECT_TRUE(s.r.ok);
  EXPECT_EQ(s.order, (std::vector<int>{0, 1, 3, 0}));
  EXPECT_EQ(s.r.last_port, 0);
  EXPECT_EQ(s.r.consumed, block.size());
}

TEST(BlockSplitTest, RefusedBlocksTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    bool ok;
    std::vector<int> delivered;
  };
  std::vector<uint8_t> many;
  for (int i = 0; i < 26; ++i) {
    auto c = chunk("00dc", i % 4, 10);
    many.insert(many.end(), c.begin(), c.end());
  }
  // Each chunk is 22 bytes, so this cuts the block on a chunk boundary after 25. With 26, the
  // first 25 are still delivered before the block is refused.
  std::vector<uint8_t> exactly25(many.begin(), many.begin() + 25 * 22);
  auto overrun = chunk("00dc", 1, 40);
  // The chunk really holds 52 bytes, but its length field now claims 1000, far beyond the end of
  // the block.
  const uint32_t too_long = 1000;
  std::memcpy(overrun.data() + 4, &too_long, 4);
  std::vector<uint8_t> no_trailer = chunk("00dc", 0, 40);
  const uint32_t two = 2;
  std::memcpy(no_trailer.data() + 4, &two, 4);
  // Head plus the claimed 2 bytes is exactly 10, so the chunk does not run past the block; only
  // the missing room for the 4-byte trailer can refuse it.
  no_trailer.resize(10);
  // The first case is a well-formed chunk of 32 bytes, refused for its size alone. The other
  // refused blocks are longer than 40 bytes, so they get as far as their chunks.
  const std::vector<Case> cases = {
      {"shorter than 40 bytes", chunk("00db", 0, 20), false, {}},
      {"26 chunks", many, false, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0}},
      {"25 chunks", exactly25, true, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0}},
      {"unknown id after a good chunk", join({chunk("00db", 2, 40), chunk("01wb", 1, 40)}), false, {2}},
      {"chunk running past the block", join({chunk("00db", 0, 40), overrun}), false, {0}},
      {"chunk without room for its trailer", join({chunk("00db", 0, 40), no_trailer}), false, {0}},
  };
  for (const Case& c : cases) {
    BadPortCount bad;
    Split s = run(c.block, bad);
    EXPECT_EQ(s.r.ok, c.ok) << c.what;
    EXPECT_EQ(s.order, c.delivered) << c.what;
    // Refusals of this kind must not use up the allowance kept for bad ports.
    EXPECT_EQ(bad.count, 0) << c.what;
  }
}

TEST(BlockSplitTest, ABadPortDropsTheRestAndTheHundredAndSecondBlockFails) {
  BadPortCount bad;
  // The third chunk names a valid port, so its absence from the deliveries shows that the bad
  // chunk ends the block rather than being skipped.
  const auto block = join({chunk("00db", 1, 40), chunk("00dc", 4, 40), chunk("00dc", 2, 40)});
  for (int i = 1; i <= 101; ++i) {
    Split s = run(block, bad);
    ASSERT_TRUE(s.r.ok) << i;
    EXPECT_EQ(s.order, std::vector<int>{1});
    EXPECT_EQ(bad.count, i);
  }
  // The count stands at 101 here. This block takes it over the limit, fails, and sets it back to
  // 0, so the next one is accepted again and counts as the first.
  Split s = run(block, bad);
  EXPECT_FALSE(s.r.ok);
  EXPECT_EQ(bad.count, 0);
  EXPECT_TRUE(run(block, bad).r.ok);
  EXPECT_EQ(bad.count, 1);
}

}  // namespace

namespace {

using namespace encboard::quad;

// The defaulted comparison lets whole vectors be compared, so the order of the hand-overs is
// checked as well as their targets.
struct Handed {
  int processor, port;
  char input;
  bool operator==(const Handed&) const = default;
};

std::vector<Handed> route(const AudioRouting& routes, int from) {
  // One-byte blocks stand in for the two inputs; the callback reads that byte back to tell which
  // input it was given.
  static const uint8_t a = 'A', b = 'B';
  std::vector<Handed> out;
  route_audio(routes, from, &a, &b, [&](int proc, int port, const uint8_t* block) {
    out.push_back({proc, port, char(*block)});
  });
  return out;
}

TEST(AudioDispatchTest, BlocksGoWhereTheSlotsPoint) {
  AudioRouting routes;
  EXPECT_EQ(route(routes, 0), (std::vector<Handed>{{0, 0, 'A'}, {0, 1, 'B'}, {0, 2, 'A'}, {0, 3, 'B'}}));
  // Ports 0 and 1 swapped: port 0 records audio B and port 1 audio A.
  routes.swap({0, 0}, {0, 1});
  // Entries come in slot order, not port order: slot 0 hands input A to port 1 first, then slot 1
  // hands input B to port 0.
  EXPECT_EQ(route(routes, 0), (std::vector<Handed>{{0, 1, 'A'}, {0, 0, 'B'}, {0, 2, 'A'}, {0, 3, 'B'}}));
  routes.reset_processor(0);
  // Processor 0 port 0 with processor 1 port 0: processor 0's input A goes
  // into processor 1's port 0, handed on processor 0's service thread.
  routes.swap({0, 0}, {1, 0});
  EXPECT_EQ(route(routes, 0), (std::vector<Handed>{{1, 0, 'A'}, {0, 1, 'B'}, {0, 2, 'A'}, {0, 3, 'B'}}));
  EXPECT_EQ(route(routes, 1), (std::vector<Handed>{{0, 0, 'A'}, {1, 1, 'B'}, {1, 2, 'A'}, {1, 3, 'B'}}));
}

}  // namespace
