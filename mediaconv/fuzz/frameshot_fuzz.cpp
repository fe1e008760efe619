// Fuzz target of Frameshot's reader: the input is the recording; its last
// byte picks the frame (0 to 7).
#include <cstddef>
#include <cstdint>
#include <string>

#include "mediaconv/frameshot.h"
#include "platform/files.h"
#include "platform/testing/temp_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vqltest::TempRoot root;
  if (auto f = plat::File::open("C:\\fuzz.avi", plat::File::Mode::CreateAlways)) {
    f->write(data, size);
  } else {
    return 0;
  }
  const int32_t frame = size > 0 ? int32_t(data[size - 1] & 7) : 0;
  Frameshot("C:\\fuzz.avi", "C:\\fuzz.bmp", frame);
  return 0;
}
