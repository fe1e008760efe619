// Fuzz target of SaveZoom's reader: the input is the source file; the
// destination size follows the size the header claims when that is small,
// so that the zoom itself runs too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mediaconv/zoom.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/testing/temp_root.h"

namespace {

int32_t claimed(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vqltest::TempRoot root;
  static const bool quiet = [] {
    plat::set_message_box_answerer([](std::string_view, std::string_view, unsigned) { return plat::IDOK; });
    return true;
  }();
  (void)quiet;
  if (auto f = plat::File::open("C:\\fuzz.bmp", plat::File::Mode::CreateAlways)) {
    f->write(data, size);
  } else {
    return 0;
  }
  int32_t dw = 16, dh = 16;
  if (size >= 54) {
    const int32_t w = claimed(data + 18), h = claimed(data + 22);
    if (w > 0 && w <= 64 && h > 0 && h <= 64) {
      dw = w + (data[size - 1] & 7);
      dh = h + ((data[size - 1] >> 3) & 7);
    }
  }
  SaveZoom("C:\\fuzz.bmp", "C:\\fuzz-out.bmp", dw, dh);
  plat::delete_file("C:\\fuzz-out.bmp");
  return 0;
}
