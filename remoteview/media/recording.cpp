/*
 * Builds an AVI file piece by piece while pictures and sound arrive. Recorder::picture() turns a
 * decoded picture into 5-5-5, compresses it and passes it to AviRecording, which appends chunks
 * from byte 2048 on and notes each in index_; sound goes the same way without compression. The
 * first 2048 bytes are written at creation with zero counts and again by close(), when the counts
 * are known. The file grows under its working name until stop() closes and renames it. The caller
 * chooses the picture's index, which sets its place on the time line.
 */
#include "remoteview/media/recording.h"

#include <cstdio>

#include "outside/vcodec/vcodec.h"
#include "platform/recording_names.h"
#include "remoteview/media/display.h"

namespace remoteview {

namespace {

constexpr uint32_t fcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

void w32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void w16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void patch32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}
std::string hhnnss(const plat::LocalTime& t) { return two(t.hour) + two(t.minute) + two(t.second); }

constexpr uint32_t kAviifKeyframe = 0x10;
constexpr uint32_t kMaxGap = 25 * 3600;

}  // namespace

// Each level is made before the one inside it, since a folder is created in its parent. With
// `folder` given the path is only put together: nothing is checked or created.
std::string new_record_file(const std::string& record_disk, const std::string& server, const std::string& camera,
                            int camera_number, const std::optional<std::string>& folder,
                            const plat::LocalTime& now, std::string* missing) {
  if (folder) return *folder + "\\A-" + hhnnss(now) + ".avi";
  std::string path = record_disk;
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", now.year, now.month, now.day);
  for (const std::string& part : {std::string("Vql-Video"), std::string("Image"), plat::clean_folder_name(server, "Server"),
                                  plat::camera_folder_name(camera, "Camera", camera_number), std::string(date)}) {
    path += "\\" + part;
    if (!plat::directory_exists(path) && !plat::create_directory(path)) {
      if (missing) *missing = path;
      return "";
    }
  }
  return path + "\\R-" + hhnnss(now) + ".avi";
}

// Cuts the last four characters, taken to be ".avi": R-101500.avi ending at 10:20:30 with index
// 1500 becomes R-101500-102030-01500.avi.
std::string final_record_name(const std::string& path, const plat::LocalTime& end, uint32_t frame_index) {
  char n[16];
  std::snprintf(n, sizeof n, "%05d", int(frame_index));
  return path.substr(0, path.size() >= 4 ? path.size() - 4 : 0) + "-" + hhnnss(end) + "-" + n + ".avi";
}

// --- AVI file ---------------------------------------------------------------

AviRecording::~AviRecording() { close(); }

// Fills the fixed 2048 bytes in front of the chunks from the current fields, so it has to run with
// file_ open and pos_ at the end of the last chunk.
void AviRecording::write_header() {
  std::vector<uint8_t> h;
  // Opens a list and returns where its size field stands; the later patch32() stores the number of
  // bytes after that field, hence the 4 taken off.
  auto list = [&](const char (&kind)[5]) {
    w32(h, fcc("LIST"));
    const size_t at = h.size();
    w32(h, 0);
    w32(h, fcc(kind));
    return at;
  };
  w32(h, fcc("RIFF"));
  w32(h, 0);  // patched below
  w32(h, fcc("AVI "));
  const size_t hdrl = list("hdrl");
  w32(h, fcc("avih"));
  w32(h, 56);
  w32(h, 40000);                              // microseconds per frame
  w32(h, uint32_t(width_ * height_ * 2 * 25));  // max bytes per second
  w32(h, 0);
  w32(h, 0x10);  // has an index
  w32(h, frames_);
  w32(h, 0);
  w32(h, sound_ ? 2 : 1);
  w32(h, largest_);
  w32(h, uint32_t(width_));
  w32(h, uint32_t(height_));
  for (int i = 0; i < 4; ++i) w32(h, 0);
  // Video stream.
  const size_t strl = list("strl");
  w32(h, fcc("strh"));
  w32(h, 56);
  w32(h, fcc("vids"));
  w32(h, fcc("MP42"));
  for (int i = 0; i < 3; ++i) w32(h, 0);  // flags, priority+language, initial frames
  w32(h, 1);
  w32(h, 25);
  w32(h, 0);
  w32(h, frames_);
  w32(h, uint32_t(width_ * height_ * 2));
  w32(h, 0);
  w32(h, 0);
  w16(h, 0);
  w16(h, 0);
  w16(h, uint16_t(width_));
  w16(h, uint16_t(height_));
  w32(h, fcc("strf"));
  w32(h, 40);
  w32(h, 40);
  w32(h, uint32_t(width_));
  w32(h, uint32_t(height_));
  w16(h, 1);
  w16(h, 24);
  w32(h, fcc("MP42"));
  w32(h, uint32_t(width_ * height_ * 3));
  for (int i = 0; i < 4; ++i) w32(h, 0);
  patch32(h, strl, uint32_t(h.size() - strl - 4));
  if (sound_) {
    const size_t astrl = list("strl");
    w32(h, fcc("strh"));
    w32(h, 56);
    w32(h, fcc("auds"));
    w32(h, fcc("MP42"));
    for (int i = 0; i < 3; ++i) w32(h, 0);
    // One sample is one byte, so the stream's length is its byte count: 16000 bytes at 8000 a
    // second last two seconds.
    w32(h, 1);
    w32(h, 8000);
    w32(h, 0);
    w32(h, sound_bytes_);
    w32(h, 8000);
    w32(h, 0);
    w32(h, 1);  // sample size
    for (int i = 0; i < 4; ++i) w16(h, 0);
    w32(h, fcc("strf"));
    w32(h, 18);
    w16(h, 1);  // PCM
    w16(h, 1);
    w32(h, 8000);
    w32(h, 8000);
    w16(h, 1);
    w16(h, 8);
    w16(h, 0);
    patch32(h, astrl, uint32_t(h.size() - astrl - 4));
  }
  patch32(h, hdrl, uint32_t(h.size() - hdrl - 4));
  // The movi list follows at a fixed place.
  const size_t movi_at = 2048 - 12;
  if (h.size() + 8 > movi_at) return;  // cannot happen: the header is far shorter
  w32(h, fcc("JUNK"));
  // The filler ends at byte 2036; the 12 bytes of the list's head then put the first chunk at
  // 2048, with or without a sound stream in the header.
  w32(h, uint32_t(movi_at - h.size() - 4));
  h.resize(movi_at, 0);
  w32(h, fcc("LIST"));
  // Counted from the word "movi" at 2044, so a file without chunks gets 4.
  w32(h, uint32_t(pos_ - movi_at - 8));
  w32(h, fcc("movi"));
  // pos_ does not include the index, so its 8-byte head and 16 bytes an entry are added here:
  // three chunks add 56.
  const uint64_t end = pos_ + (index_.empty() && !file_ ? 0 : 8 + index_.size() * 16);
  patch32(h, 4, uint32_t(end - 8));
  file_->pwrite(h.data(), h.size(), 0);
}

bool AviRecording::create(const std::string& win_path, int width, int height, bool sound) {
  close();
  auto f = plat::File::open(win_path, plat::File::Mode::CreateNew);
  if (!f) return false;
  file_ = std::move(f);
  file_->lock_write();
  width_ = width;
  height_ = height;
  sound_ = sound;
  frames_ = sound_bytes_ = largest_ = 0;
  index_.clear();
  pos_ = 2048;
  write_header();
  return true;
}

// Appends one chunk at pos_. Only a complete write moves pos_ and adds an index entry, so after a
// short write the next chunk goes over the partial one.
bool AviRecording::put_chunk(uint32_t id, const uint8_t* data, uint32_t n, uint32_t flags) {
  std::vector<uint8_t> c;
  c.reserve(8 + n + 1);
  w32(c, id);
  w32(c, n);
  c.insert(c.end(), data, data + n);
  // Keeps chunks on even offsets. The padding byte is not in the size field: 5 bytes of data give
  // a size of 5 and take 14 bytes in the file.
  if (n & 1) c.push_back(0);
  if (file_->pwrite(c.data(), c.size(), pos_) != int64_t(c.size())) return false;
  // Offsets count from the word "movi", which makes the first chunk's offset 4.
  index_.push_back(Entry{id, flags, uint32_t(pos_ - (2048 - 4)), n});
  pos_ += c.size();
  if (n > largest_) largest_ = n;
  return true;
}

// With frames_ at 3, index 5 writes two empty frames and then the picture, leaving frames_ at 6.
// An index below frames_ is refused, which also keeps the subtraction below from wrapping.
bool AviRecording::write_picture(uint32_t index, const uint8_t* data, uint32_t length, bool key) {
  if (!file_ || index < frames_) return false;
  // Indices passed over become empty frames, so that every picture keeps its
  // place on the 25-per-second time line.
  // A frame number far ahead (a server's frame-number packet) is not padded
  // out: the picture takes the next place.
  if (index - frames_ > kMaxGap) index = frames_;
  while (frames_ < index) {
    if (!put_chunk(fcc("00dc"), nullptr, 0, 0)) return false;
    ++frames_;
  }
  if (!put_chunk(fcc("00dc"), data, length, key ? kAviifKeyframe : 0)) return false;
  ++frames_;
  return true;
}

bool AviRecording::write_sound(const uint8_t* samples, uint32_t length) {
  if (!file_ || !sound_ || length == 0) return false;
  if (!put_chunk(fcc("01wb"), samples, length, kAviifKeyframe)) return false;
  sound_bytes_ += length;
  return true;
}

// The index goes in at pos_ before the header is rewritten, and pos_ stays where it was, because
// write_header() adds the index's length itself.
bool AviRecording::close() {
  if (!file_) return false;
  std::vector<uint8_t> idx;
  w32(idx, fcc("idx1"));
  w32(idx, uint32_t(index_.size() * 16));
  for (const Entry& e : index_) {
    w32(idx, e.id);
    w32(idx, e.flags);
    w32(idx, e.offset);
    w32(idx, e.size);
  }
  file_->pwrite(idx.data(), idx.size(), pos_);
  write_header();
  file_->flush();
  file_->unlock();
  file_.reset();
  return true;
}

// --- Recorder -----------------------------------------------------------------

Recorder::Recorder() = default;

// A recording still running gets its index and final header here but keeps its working name, since
// only stop() renames.
Recorder::~Recorder() {
  file_.close();
  if (hic_) {
    if (begun_) vcodec::ICCompressEnd(hic_);
    vcodec::ICClose(hic_);
  }
}

// The file comes first, and because it is newly made, the later failure paths can delete it
// without touching an earlier recording. The compressor handle is kept from one recording to the
// next; only the compression is begun anew for the new size.
bool Recorder::create(const std::string& path, int width, int height, int depth, std::string& error, bool& sound_ok) {
  sound_ok = true;
  if (path.empty() || width <= 0 || height <= 0 || !file_.create(path, width, height, true)) {
    error = "AVI文件创建错误!";
    return false;
  }
  path_ = path;
  if (!hic_) hic_ = vcodec::ICOpen(vcodec::ICTYPE_VIDEO, vcodec::FOURCC_MP42, vcodec::ICMODE_FASTCOMPRESS);
  if (!hic_) {
    file_.close();
    plat::delete_file(path);
    error = "生成AVI流错误!";
    return false;
  }
  if (begun_) vcodec::ICCompressEnd(hic_);
  vcodec::BitmapInfoHeader in{}, out{};
  in.biWidth = out.biWidth = width;
  in.biHeight = out.biHeight = height;
  in.biBitCount = 16;
  in.biCompression = vcodec::BI_RGB;
  in.biSizeImage = uint32_t(width * height * 2);
  out.biCompression = vcodec::FOURCC_MP42;
  out.biBitCount = 24;
  vcodec::ICSetCompressSettings(hic_, 25, 0, 0);
  begun_ = vcodec::ICCompressBegin(hic_, &in, &out) == vcodec::ICERR_OK;
  if (!begun_) {
    file_.close();
    plat::delete_file(path);
    error = "设置流格式错误！";
    return false;
  }
  width_ = width;
  height_ = height;
  depth_ = depth;
  rgb555_.assign(size_t(width) * height * 2, 0);
  out_.assign(size_t(width) * height * 4 + 4096, 0);
  sound_total = 0;
  frame_index = 0;
  last_written = 99;
  first_picture = true;
  return true;
}

void Recorder::picture(uint32_t index, const uint8_t* decoded, bool key) {
  if (!file_.is_open() || !begun_) return;
  if (index == last_written) return;
  // A picture whose index lies before what was written (a frame number that
  // went back) is passed over too.
  if (last_written != 99 && index < file_.frames()) return;
  // Set before compressing, so a picture that fails to compress is not tried again under the same
  // index.
  last_written = index;
  to_rgb555(decoded, width_, height_, depth_, rgb555_.data());
  vcodec::BitmapInfoHeader in{}, out{};
  in.biWidth = out.biWidth = width_;
  in.biHeight = out.biHeight = height_;
  in.biBitCount = 16;
  in.biCompression = vcodec::BI_RGB;
  in.biSizeImage = uint32_t(rgb555_.size());
  out.biCompression = vcodec::FOURCC_MP42;
  uint32_t flags = 0;
  // The file's first picture is a key picture, whatever the stream sent.
  const uint32_t in_flags = (key || file_.frames() == 0) ? vcodec::ICCOMPRESS_KEYFRAME : 0;
  if (vcodec::ICCompress(hic_, in_flags, &out, out_.data(), uint32_t(out_.size()), &in, rgb555_.data(), &flags) !=
      vcodec::ICERR_OK)
    return;
  // ICCompress leaves the coded length in out.biSizeImage. The index takes the key flag the
  // compressor reports, not the one asked for.
  file_.write_picture(index, out_.data(), out.biSizeImage, (flags & vcodec::AVIIF_KEYFRAME) != 0);
}

void Recorder::sound(const uint8_t* samples, uint32_t length) {
  if (file_.is_open()) file_.write_sound(samples, length);
  sound_total += length;
}

// Closes before renaming, so the final name goes to a finished file. begun_ turns false, which
// keeps picture() idle until the next create(), while hic_ stays open for it.
std::string Recorder::stop(const plat::LocalTime& end) {
  if (!file_.is_open()) return "";
  file_.close();
  if (begun_) {
    vcodec::ICCompressEnd(hic_);
    begun_ = false;
  }
  const std::string target = final_record_name(path_, end, frame_index);
  // The final name never replaces a file: when it is taken, the recording
  // keeps its working name.
  for (int i = 0; i < 1002; ++i) {
    // Repeated only while the working file is there and the target name is free; in the other
    // cases a further attempt could not help.
    if (plat::rename_file(path_, target)) return target;
    if (!plat::file_exists(path_) || plat::file_exists(target)) break;
  }
  return "";
}

}  // namespace remoteview
