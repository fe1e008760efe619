// Recording of the received channel: each decoded picture is compressed again
// as MPEG-4 V2 ("MP42") and written with the received sound into an AVI file
// of the recording tree,
//   <RecordDisk>\Vql-Video\Image\<server>\<camera>\<YYYYMMDD>\R-<HHNNSS>.avi
// (or <folder>\A-<HHNNSS>.avi for a recording into a
// given folder), which at its end takes its final name with the end time and
// the frame index reached. No recording file ever replaces another file.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"

namespace vcodec {
struct Codec;
}

namespace remoteview {

// GetNewRecordFile: the path of a new file; folders of the tree are made
// when missing; empty when one cannot be made (that folder then goes to
// `missing` when given). The server's and the camera's folders are named as
// the recorder names its own (plat/recording_names.h), "Server" and "Camera"
// for names that leave nothing; camera_number is the viewed channel, which
// ends a title too long for one folder name.
std::string new_record_file(const std::string& record_disk, const std::string& server, const std::string& camera,
                            int camera_number, const std::optional<std::string>& folder,
                            const plat::LocalTime& now, std::string* missing = nullptr);
// The final name: the path without ".avi", "-" HHNNSS "-" the index as %05d ".avi".
std::string final_record_name(const std::string& path, const plat::LocalTime& end, uint32_t frame_index);

// A plain AVI file with an "MP42" video stream at 25 pictures a second and an
// 8 kHz 8-bit mono PCM sound stream. Pictures are placed at their frame index
// (indices passed over become empty frames).
class AviRecording {
 public:
  AviRecording() = default;
  ~AviRecording();
  // Creates the file (never over an existing one); false when it cannot be.
  bool create(const std::string& win_path, int width, int height, bool sound);
  bool write_picture(uint32_t index, const uint8_t* data, uint32_t length, bool key);
  bool write_sound(const uint8_t* samples, uint32_t length);
  // Writes the index and the final header and closes. False when none is open.
  bool close();
  bool is_open() const { return file_.has_value(); }
  uint32_t frames() const { return frames_; }

 private:
  struct Entry {
    uint32_t id, flags, offset, size;
  };
  bool put_chunk(uint32_t id, const uint8_t* data, uint32_t n, uint32_t flags);
  void write_header();
  std::optional<plat::File> file_;
  std::vector<Entry> index_;
  int width_ = 0, height_ = 0;
  bool sound_ = false;
  uint32_t frames_ = 0, sound_bytes_ = 0, largest_ = 0;
  uint64_t pos_ = 0;
};

// The recorder of the client: the compressor, the file and the frame index.
class Recorder {
 public:
  Recorder();
  ~Recorder();
  // CreateRecording for a stream of this size; the texts for the log.
  bool create(const std::string& path, int width, int height, int depth, std::string& error, bool& sound_ok);
  // RecordPicture with the frame index already chosen; pictures on an index
  // already written are skipped.
  void picture(uint32_t index, const uint8_t* decoded, bool key);
  void sound(const uint8_t* samples, uint32_t length);
  // Stop_Record: closes the file and gives it its final name; returns that
  // name (empty when there was no file or the rename failed).
  std::string stop(const plat::LocalTime& end);
  bool active() const { return file_.is_open(); }
  const std::string& path() const { return path_; }
  uint32_t frame_index = 0;
  uint32_t last_written = 99;
  bool first_picture = true;
  uint64_t sound_total = 0;

 private:
  AviRecording file_;
  std::string path_;
  vcodec::Codec* hic_ = nullptr;
  bool begun_ = false;
  int width_ = 0, height_ = 0, depth_ = 16;
  std::vector<uint8_t> rgb555_, out_;
};

}  // namespace remoteview
