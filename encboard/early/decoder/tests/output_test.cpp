// The chosen table's output conversions (vector routines where the processor
// has them) write the same bytes as the plain routines, for picture widths
// around the vector step, odd sizes and bottom-up output, and nothing outside
// the rows they are given.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "encboard/early/decoder/dsp.h"

namespace {

TEST(EarlyDecoderOutput, ChosenConversionsMatchThePlainOnes) {
  struct Case {
    int width, height;
    bool bottom_up;
  };
  const Case cases[] = {{2, 2, false},   {30, 4, false},  {32, 2, false},  {34, 3, false},
                        {63, 5, false},  {64, 2, true},   {66, 7, true},   {352, 288, false},
                        {352, 288, true}, {720, 9, false}, {1, 1, false}};
  std::mt19937 rng(60);
  for (const auto& c : cases) {
    // Planes with strides wider than the picture, the spare bytes random too.
    const int y_stride = c.width + 40, c_stride = (c.width + 1) / 2 + 24;
    const int c_rows = (c.height + 1) / 2;
    std::vector<uint8_t> y(static_cast<size_t>(y_stride * c.height)), cb(static_cast<size_t>(c_stride * c_rows)),
        cr(cb.size());
    for (auto* plane : {&y, &cb, &cr})
      for (auto& v : *plane) v = static_cast<uint8_t>(rng());
    const earlydec::DisplayPicture pic{y.data(), cb.data(), cr.data(), c.width, c.height, y_stride, c_stride};
    const int bytes[5] = {2, 4, 3, 2, 2};
    for (int f = 0; f < 5; ++f) {
      const ptrdiff_t row = bytes[f] * c.width + 12;
      auto convert = [&](const earlydec::DspRoutines& dsp) {
        std::vector<uint8_t> out(static_cast<size_t>(row * c.height), 0xA5);
        uint8_t* start = c.bottom_up ? out.data() + (c.height - 1) * row : out.data();
        dsp.convert[f](pic, start, c.bottom_up ? -row : row);
        return out;
      };
      EXPECT_EQ(convert(earlydec::routines()), convert(earlydec::plain_routines()))
          << "format " << f << ", " << c.width << " x " << c.height << (c.bottom_up ? " bottom-up" : "");
    }
  }
}

}  // namespace
