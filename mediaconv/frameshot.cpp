// Frameshot: finds the frame's picture in the recording, decodes it from the
// key picture before it and writes the bitmap.
#include "mediaconv/frameshot.h"

#include <cstring>
#include <optional>
#include <vector>

#include "encboard/aviformat/avi_layout.h"
#include "encboard/aviformat/avi_reader.h"
#include "outside/vcodec/vcodec.h"
#include "platform/files.h"

namespace {

using aviformat::fourcc;
using aviformat::rd32;

// Header fields the reader's summary does not carry.
constexpr uint32_t kVidsType = 108;
constexpr uint32_t kVidsStart = 136;
constexpr uint32_t kStrfHead = 164;
// Largest picture taken from a file (the recorder's are below 128 KiB).
constexpr uint32_t kLargestPicture = 4u << 20;

struct Picture {
  uint32_t id;
  bool key;
  uint64_t head;  // file offset of the chunk head
  uint32_t size;  // 0: a fill frame
};

bool is_picture_id(uint32_t id) { return id == fourcc("00db") || id == fourcc("00dc"); }

// The video stream's pictures in frame order: from the index when the file
// has one, else from the chunks as they lie in the file.
std::vector<Picture> pictures_of(const char* avi) {
  std::vector<Picture> out;
  if (auto index = aviformat::read_index(avi)) {
    for (const auto& e : *index) {
      if (!is_picture_id(e.id)) continue;
      const bool key = (e.flags & aviformat::kIndexKeyFlag) != 0 || e.id == fourcc("00db");
      out.push_back(Picture{e.id, key, uint64_t(aviformat::kMoviIdOffset) + e.offset, e.size});
    }
    return out;
  }
  for (const auto& c : aviformat::walk_chunks(avi)) {
    if (!is_picture_id(c.id)) continue;
    out.push_back(Picture{c.id, c.id == fourcc("00db"), c.position, c.size});
  }
  return out;
}

// Reads one picture's data, checking that its chunk head says what the
// index said and that it lies within the file.
bool read_picture(plat::File& f, uint64_t file_size, const Picture& p, std::vector<uint8_t>& data) {
  if (p.size == 0 || p.size > kLargestPicture) return false;
  if (p.head + 8 + uint64_t(p.size) > file_size) return false;
  uint8_t head[8];
  if (f.pread(head, 8, p.head) != 8) return false;
  if (rd32(head) != p.id || rd32(head + 4) != p.size) return false;
  data.resize(p.size);
  return f.pread(data.data(), p.size, p.head + 8) == int64_t(p.size);
}

struct Decoder {
  vcodec::Hic hic = nullptr;
  bool begun = false;
  ~Decoder() {
    if (begun) vcodec::ICDecompressEnd(hic);
    if (hic) vcodec::ICClose(hic);
  }
};

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The frame's picture as a bottom-up 24-bit bitmap: its information header
// and pixels. nullopt when the recording cannot give it.
std::optional<std::vector<uint8_t>> decode_frame(const char* avi, int32_t frame, vcodec::BitmapInfoHeader* info) {
  const auto summary = aviformat::read_summary(avi);
  if (!summary) return std::nullopt;
  auto f = plat::File::open(avi, plat::File::Mode::Read);
  if (!f) return std::nullopt;
  uint8_t h[aviformat::kHeaderSize];
  if (f->pread(h, sizeof h, 0) != int64_t(sizeof h)) return std::nullopt;
  const uint64_t file_size = uint64_t(f->size());

  // The first stream must be the video stream, described by a bitmap header.
  if (rd32(h + kVidsType) != fourcc("vids") || rd32(h + kStrfHead) != fourcc("strf") ||
      rd32(h + kStrfHead + 4) < 40 || rd32(h + aviformat::kBitmapHeader) < 40)
    return std::nullopt;
  const uint8_t* bi = h + aviformat::kBitmapHeader;
  vcodec::BitmapInfoHeader in{};
  in.biWidth = int32_t(rd32(bi + 4));
  in.biHeight = int32_t(rd32(bi + 8));
  in.biPlanes = 1;
  in.biBitCount = uint16_t(bi[14] | (bi[15] << 8));
  in.biCompression = rd32(bi + 16);
  if (in.biWidth <= 0 || in.biHeight <= 0) return std::nullopt;

  // The decompressor for the stream's coding, with its default output:
  // 24-bit RGB of the stream's size, bottom row first.
  Decoder dec;
  dec.hic = vcodec::ICOpen(vcodec::ICTYPE_VIDEO, in.biCompression, vcodec::ICMODE_DECOMPRESS);
  if (!dec.hic) return std::nullopt;
  vcodec::BitmapInfoHeader out{};
  out.biWidth = in.biWidth;
  out.biHeight = in.biHeight;
  out.biPlanes = 1;
  out.biBitCount = 24;
  out.biCompression = vcodec::BI_RGB;
  out.biSizeImage = vcodec::image_size(out);
  if (out.biSizeImage == 0) return std::nullopt;
  if (vcodec::ICDecompressBegin(dec.hic, &in, &out) != vcodec::ICERR_OK) return std::nullopt;
  dec.begun = true;

  // The frame count is the stream's length plus its start.
  const int64_t start = int64_t(rd32(h + kVidsStart));
  const int64_t frames = int64_t(summary->video_length) + start;
  if (frame >= frames || frame < start) return std::nullopt;
  const std::vector<Picture> pics = pictures_of(avi);
  int64_t at = int64_t(frame) - start;
  if (at >= int64_t(pics.size())) return std::nullopt;
  // A fill frame shows the picture before it; decoding starts at the key
  // picture at or before that one.
  while (at >= 0 && pics[size_t(at)].size == 0) --at;
  int64_t key = at;
  while (key >= 0 && !pics[size_t(key)].key) --key;
  if (at < 0 || key < 0) return std::nullopt;

  std::vector<uint8_t> pixels(out.biSizeImage);
  std::vector<uint8_t> data;
  bool first = true;
  for (int64_t i = key; i <= at; ++i) {
    const Picture& p = pics[size_t(i)];
    if (p.size == 0) continue;
    if (!read_picture(*f, file_size, p, data)) return std::nullopt;
    vcodec::BitmapInfoHeader coded = in;
    coded.biSizeImage = p.size;
    const uint32_t flags = first ? 0 : vcodec::ICDECOMPRESS_NOTKEYFRAME;
    if (vcodec::ICDecompress(dec.hic, flags, &coded, data.data(), &out, pixels.data()) != vcodec::ICERR_OK)
      return std::nullopt;
    first = false;
  }
  *info = out;
  return pixels;
}

}  // namespace

FRAMESHOT_API int32_t Frameshot(const char* avi_file, const char* bmp_file, int32_t frame) {
  if (avi_file == nullptr || bmp_file == nullptr) return 0;
  auto bmp = plat::File::open(bmp_file, plat::File::Mode::CreateAlways);
  if (!bmp) return 0;
  vcodec::BitmapInfoHeader info{};
  const auto pixels = decode_frame(avi_file, frame, &info);
  if (!pixels) return 0;

  // The file header's sizes come from the bitmap written.
  const uint32_t image = uint32_t(pixels->size());
  uint8_t head[54] = {};
  head[0] = 'B';
  head[1] = 'M';
  aviformat::wr32(head + 2, image + 54);
  aviformat::wr32(head + 10, 54);
  uint8_t* bi = head + 14;
  aviformat::wr32(bi + 0, 40);
  aviformat::wr32(bi + 4, uint32_t(info.biWidth));
  aviformat::wr32(bi + 8, uint32_t(info.biHeight));
  put16(bi + 12, 1);
  put16(bi + 14, 24);
  aviformat::wr32(bi + 16, 0);
  aviformat::wr32(bi + 20, image);
  if (bmp->write(head, sizeof head) != int64_t(sizeof head) ||
      bmp->write(pixels->data(), pixels->size()) != int64_t(pixels->size())) {
    bmp->truncate(0);  // a failed snapshot leaves the file empty, as every other failure does
    return 0;
  }
  bmp->close();
  return 1;
}
