// The decoder against the test encoder's reconstruction and the reference
// decoder, on encoded streams of every block type.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "ravplaym4/decoder/decoder_internal.h"
#include "ravplaym4/decoder/picture_decoder.h"
#include "ravplaym4/decoder/tools/reference_decoder.h"
#include "ravplaym4/decoder/tools/test_encoder.h"

namespace {

struct Stream {
  int width, height;
  bool quarter_pel, quality, vary;
};

void PrintTo(const Stream& s, std::ostream* os) {
  *os << s.width << "x" << s.height << (s.quarter_pel ? " qpel" : "") << (s.quality ? " quality" : "")
      << (s.vary ? " varied" : "");
}

// The pel and quality flags must reach the decoder, the reference decoder and the encoder alike,
// or the three rebuild different pictures from the same payloads.
DecoderParams params_for(const Stream& s) {
  return DecoderParams{15, 15, 20, 25, s.quarter_pel, s.quality, s.width, s.height, 0x10002};
}

class EncodedStream : public ::testing::TestWithParam<Stream> {};

TEST_P(EncodedStream, DecodesToEncoderAndReference) {
  const Stream s = GetParam();
  testenc::Settings set;
  set.width = s.width, set.height = s.height, set.quarter_pel = s.quarter_pel, set.quality = s.quality;
  set.vary_modes = s.vary, set.search_range = 4, set.seed = 7;
  // D1 pictures draw their half-pel positions instead of searching them,
  // which keeps the test short under the sanitizers.
  set.subpel_search = s.width < 704;
  if (!set.subpel_search) set.search_range = 1;
  testenc::TestEncoder enc(set);
  const DecoderParams p = params_for(s);
  PictureDecoder* dec = CreatePictureDecoder(&p);
  ASSERT_NE(dec, nullptr);
  refdec::ReferenceDecoder ref(s.width, s.height, s.quarter_pel, s.quality);
  // A 4:2:0 picture: the luma plane plus two quarter-size chroma planes, so 352x288 takes 152064
  // bytes. The buffer holds three, the largest number of pictures a block here gives.
  const size_t bytes = size_t(s.width) * s.height * 3 / 2;
  std::vector<uint8_t> out(bytes * 3);

  int t = 0;
  // Each call moves the synthetic scene on by one step, so the order of the calls below fixes what
  // each picture shows.
  auto frame = [&] { return testenc::synthetic_frame(s.width, s.height, t++); };
  // A failed assertion leaves only this lambda, so the test body goes on to the next block.
  auto check = [&](const testenc::Encoded& e, int type, const char* what) {
    const std::vector<uint8_t> sub = testenc::pack_sub_blocks(e.payloads);
    const int n = DecodeBlock(dec, sub.data(), type, out.data());
    // The count is compared before the pictures, since the loop below indexes all three results by
    // it.
    ASSERT_EQ(n, int(e.pictures.size())) << what;
    const auto rpics = ref.decode_block(e.payloads, type);
    ASSERT_EQ(rpics.size(), e.pictures.size());
    for (int i = 0; i < n; ++i) {
      const std::vector<uint8_t> got(out.begin() + i * bytes, out.begin() + (i + 1) * bytes);
      // The reference is compared with the encoder first, so the message tells a wrong expectation
      // from a fault in the decoder under test.
      ASSERT_EQ(rpics[i], e.pictures[i]) << what << " picture " << i << ": reference differs from encoder";
      ASSERT_EQ(got, e.pictures[i]) << what << " picture " << i << ": decoder differs from encoder";
    }
  };
  auto a = frame();
  check(enc.intra(a), kBlockIntra, "I");
  auto f1 = frame();
  check(enc.predicted(f1), kBlockPredicted, "P");
  auto f2 = frame();
  check(enc.predicted(f2), kBlockPredicted, "P2");
  // Frames are drawn in display order, the two in-between ones first, but the later one is passed
  // first because the other two are predicted from it.
  auto b1 = frame(), b2 = frame(), pp = frame();
  check(enc.predicted_b(pp, b1, b2), kBlockPredictedB, "P+2B");
  auto c1 = frame(), c2 = frame(), c3 = frame();
  check(enc.three_intra(c1, c2, c3), kBlockThreeIntra, "3I");
  // This block predicts from whatever the three-intra block left as reference, so it fails if the
  // decoder kept the wrong one of those three pictures.
  auto b3 = frame(), b4 = frame(), p2 = frame();
  check(enc.predicted_b(p2, b3, b4), kBlockPredictedB, "P+2B after 3I");
  DestroyPictureDecoder(dec);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EncodedStream,
    ::testing::Values(Stream{352, 288, false, false, false}, Stream{352, 288, true, false, false},
                      Stream{352, 288, false, true, true}, Stream{352, 288, true, true, true},
                      Stream{704, 576, false, false, false}, Stream{704, 576, true, true, true},
                      Stream{176, 144, true, false, true}),
    [](const ::testing::TestParamInfo<Stream>& i) {
      // Test names must be unique and may hold only letters, digits and underscores, so the flags
      // are joined by underscores, as in 352x288_qpel_quality_varied.
      const Stream& s = i.param;
      return std::to_string(s.width) + "x" + std::to_string(s.height) + (s.quarter_pel ? "_qpel" : "") +
             (s.quality ? "_quality" : "") + (s.vary ? "_varied" : "");
    });

}  // namespace
