// When pictures are enlarged through Zoom and when they are stretched, and the
// decoder's depth by the stream's coding.
#include <gtest/gtest.h>

#include <string>

#include "remoteview/media/display.h"
#include "vidhost/vidlink/video_link.h"

using namespace remoteview;

namespace {

TEST(RemoteviewDisplay, EnlargementRules) {
  struct {
    int pw, ph, dw, dh, depth;
    bool zoom;
  } cases[] = {
      {320, 240, 340, 260, 16, false},  // 20 pixels more is not enough
      {320, 240, 341, 261, 16, true},
      {352, 288, 800, 600, 16, false},  // 352 wide is never enlarged
      {320, 240, 800, 600, 24, false},  // 24-bit pictures are stretched
      {384, 288, 384, 288, 16, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(enlarges(c.pw, c.ph, c.dw, c.dh, c.depth), c.zoom) << c.pw << "x" << c.ph << " in " << c.dw << "x" << c.dh;
}

TEST(RemoteviewDisplay, DepthFollowsTheCoding) {
  Display d;
  std::string log, info;
  d.configure(vidlink::fourcc("wpkz"), 352, 288, log, info);
  EXPECT_EQ(d.depth(), 24);
  EXPECT_TRUE(log.empty());
  d.configure(vidlink::fourcc("mp42"), 320, 240, log, info);
  EXPECT_EQ(d.depth(), 16);
  // A size the decoded buffer cannot hold is refused, however large the
  // server's stream parameters say it is (0x7A000000 x 0x7A7A7A7A came from
  // the client's fuzz target: three times its area overflows 64 bits).
  const struct {
    int width, height;
  } too_large[] = {{4000, 4000}, {0x7A000000, 0x7A7A7A7A}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x7FFFFFFF, 1}, {768, 769}};
  for (const auto& s : too_large) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    d.configure(vidlink::fourcc("mp42"), 320, 240, log, info);
    ASSERT_EQ(d.width(), 320);
    d.configure(vidlink::fourcc("mp42"), s.width, s.height, log, info);
    EXPECT_EQ(info, "开始解压错误！");
    EXPECT_EQ(d.width(), 0);
    EXPECT_FALSE(d.decompress(true, reinterpret_cast<const uint8_t*>("x"), 1));
  }
  // The largest picture the buffer holds at three bytes a pixel is taken.
  d.configure(vidlink::fourcc("mp42"), 768, 768, log, info);
  EXPECT_EQ(d.width(), 768);
}

TEST(RemoteviewDisplay, AStretchedPictureFillsTheWindow) {
  Display d;
  std::string log, info;
  d.configure(vidlink::fourcc("mp42"), 160, 120, log, info);
  d.set_display_size(1920, 1080);  // larger than any fixed enlargement buffer would take
  ShownPicture p;
  ASSERT_TRUE(d.compose(p));
  EXPECT_TRUE(p.enlarged);
  EXPECT_EQ(p.bgr.size(), size_t(dib_row(1920, 24) * 1080));
}

}  // namespace
