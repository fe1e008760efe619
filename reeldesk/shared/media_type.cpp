/*
 * Sorts a file into a media type by its first bytes, and rewrites a headless stream file with a
 * standard head in front. The sorting compares fixed offsets in a zeroed buffer, so a short or
 * unreadable file simply fails to match. The rewriting first puts the leading bytes to
 * looks_like_headless_stream, then builds a full copy beside the file and swaps it in with two
 * renames. The old content is deleted last, once the copy has the file's name.
 */
#include "reeldesk/shared/media_type.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "ravplaym4/container_format.h"

namespace reeldesk {

namespace {

// The ASF Header Object GUID, a size of 592, 5 objects, the reserved bytes
// 01 02 and the start of the File Properties Object GUID.
const uint8_t kAsfHead[32] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00,
                              0xAA, 0x00, 0x62, 0xCE, 0x6C, 0x50, 0x02, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x02, 0xA1, 0xDC};

// Has no bounds check: off + n must stay within the buffer. The furthest test here needs 116 of
// the 120 bytes.
bool at(const uint8_t* buf, size_t off, const void* lit, size_t n) {
  return std::memcmp(buf + off, lit, n) == 0;
}

}  // namespace

uint8_t DetectMediaType(std::string_view path) {
  uint8_t buf[120] = {};
  if (auto f = plat::File::open(path, plat::File::Mode::Read)) {
    size_t got = 0;
    // One read may return fewer bytes than asked for, so reading goes on until 119 bytes, the end
    // of the file or an error.
    while (got < 119) {
      int64_t n = f->read(buf + got, 119 - got);
      if (n <= 0) break;
      got += size_t(n);
    }
  }
  if (at(buf, 0, "RIFF", 4)) {
    if (at(buf, 112, "MP42", 4)) return MediaMp42Avi;
    if (at(buf, 112, "WPKZ", 4)) return MediaWpkzAvi;
    return MediaOther;
  }
  if (at(buf, 0, "ORVN", 4)) return MediaOrvnFile;
  if (at(buf, 0, kAsfHead, sizeof kAsfHead)) return MediaAsf;
  if (at(buf, 0, "4MZQ", 4)) return MediaContainer;
  return MediaOther;
}

bool looks_like_headless_stream(const uint8_t* bytes, size_t n) {
  // Both heads must lie within the buffer before either is loaded.
  if (n < mzq4::kBlockHeadSize + mzq4::kSubHeadSize) return false;
  auto block = mzq4::load<mzq4::PlayM4BlockHead>(bytes);
  if (block.sync != 1 || !mzq4::is_block_type(block.block_type)) return false;
  // The biased fields are stored 0x1000 above their value.
  if (block.sub_block_count <= mzq4::kBias || block.sub_block_count > mzq4::kBias + 64) return false;
  // A rate of 25 is stored as 0x1019. A rate of 0 passes here, while a sub-block count of 0 is
  // refused above.
  if (block.frame_rate < mzq4::kBias || block.frame_rate > mzq4::kBias + 60) return false;
  auto sub = mzq4::load<mzq4::PlayM4SubBlockHead>(bytes + mzq4::kBlockHeadSize);
  if (mzq4::is_sound_sub(sub.type)) return sub.length <= mzq4::kMaxSoundPayload;
  if (mzq4::is_video_sub(sub.type)) return sub.length <= mzq4::kMaxVideoPayload;
  return false;
}

bool PrependStreamHeader(std::string_view path) {
  auto src = plat::File::open(path, plat::File::Mode::Read);
  if (!src) return false;
  uint8_t first[mzq4::kBlockHeadSize + mzq4::kSubHeadSize] = {};
  if (src->pread(first, sizeof first, 0) != int64_t(sizeof first)) return false;
  if (!looks_like_headless_stream(first, sizeof first)) return false;

  const std::string folder = plat::path_parent(path);
  const std::string name = plat::path_name(path);
  const std::string tmp = plat::path_join(folder, name + ".head~");
  const std::string old = plat::path_join(folder, name + ".old~");
  plat::delete_file(tmp);
  bool whole = false;
  {
    auto dst = plat::File::open(tmp, plat::File::Mode::CreateAlways);
    if (!dst) return false;
    const auto head = mzq4::standard_file_head();
    whole = dst->write(&head, sizeof head) == int64_t(sizeof head);
    std::vector<uint8_t> block(2048);
    while (whole) {
      // The copy starts at the source's read position, so the pread of the first heads must have
      // left that at 0.
      int64_t n = src->read(block.data(), block.size());
      if (n < 0) whole = false;
      if (n <= 0) break;
      if (dst->write(block.data(), size_t(n)) != n) whole = false;
    }
    whole = whole && dst->flush();
  }
  src->close();
  if (!whole) {
    plat::delete_file(tmp);
    return false;
  }
  // The original steps aside before the copy takes its name, and comes back
  // when the copy cannot: at no moment is the file's content lost.
  if (plat::file_exists(old) || !plat::rename_file(path, old)) {
    // An existing ".old~" file blocks the swap instead of being overwritten; the recording keeps
    // its name and content.
    plat::delete_file(tmp);
    return false;
  }
  if (!plat::rename_file(tmp, path)) {
    plat::rename_file(old, path);
    plat::delete_file(tmp);
    return false;
  }
  plat::delete_file(old);
  return true;
}

}  // namespace reeldesk
