// Writing "4MZQ" containers: a low-level writer of heads, blocks and raw
// bytes, and a generator that lays out a whole recording (key and predicted
// blocks at a frame rate, IMA ADPCM sound) with optional damage.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ravplaym4/container_format.h"
#include "tools/mzq4gen/ima_adpcm.h"

namespace mzq4gen {

struct SubBlock {
  uint32_t type = mzq4::kSubVideoA;
  std::vector<uint8_t> payload;
  std::optional<uint32_t> stored_length;  // a length field that lies
};

struct BlockSpec {
  uint32_t type = mzq4::kBlockKey;
  uint32_t frame_number = 0;
  uint32_t time = 0;             // 1/64 s
  uint32_t frame_rate = 25;
  bool sound_paired = false;     // sub-blocks come in video/sound pairs
  uint32_t quantisers[3] = {15, 15, 20};
  std::vector<SubBlock> subs;
  std::optional<uint32_t> stored_count;    // a sub-block count field that lies
  std::optional<uint32_t> stored_pairing;  // a sound-pairing field that lies
};

class ContainerWriter {
 public:
  explicit ContainerWriter(std::string& out) : out_(out) {}
  void file_head(const mzq4::PlayM4FileHead& head);
  void block(const BlockSpec& b);
  void raw(const void* data, size_t n);
  size_t size() const { return out_.size(); }

 private:
  std::string& out_;
};

struct GenOptions {
  mzq4::PlayM4FileHead head = mzq4::standard_file_head();
  bool write_head = true;          // false: a stream's blocks only
  uint32_t blocks = 250;           // video blocks (10 s at 25 per second)
  uint32_t fps = 25;
  uint32_t key_interval = 25;      // a key block every this many blocks
  bool bidirectional = false;      // the blocks between keys are 0x1005 (three pictures)
  uint32_t video_bytes = 1500;     // payload of a hand-made video sub-block
  uint32_t start_frame = 0;
  uint32_t start_time = 0;
  std::string yuv_path;            // planar 4:2:0 pictures of the head's size (host path)
  std::string pcm_path;            // 16-bit mono samples at the head's rate (host path)
  // Real pictures from the test encoder in place of made-up payloads: each
  // key interval is one group of pictures (a key block, then predicted or
  // bidirectional blocks) coded once per scene and repeated, so that long
  // files cost little to make. Groups cycle through `scenes` scenes.
  bool encode = false;
  uint32_t scenes = 2;
  // The quantisers (intra, inter, bidirectional) of each scene's coding and
  // block heads, cycled through the scenes; empty: 15, 15, 20.
  std::vector<std::array<uint32_t, 3>> quantisers;
  // Damage.
  uint32_t garbage_bytes = 0;      // this many bytes of garbage ...
  uint32_t garbage_every = 0;      // ... after every this-many-th block (0: never)
  uint64_t video_until = 0;        // after this many bytes, sound-only blocks (0: never)
  uint64_t sound_until = 0;        // ... and those go on until the file has this many bytes
  int64_t truncate_at = -1;        // cut the output to this many bytes
  std::optional<uint32_t> wrong_length_block;  // its first sub-block's length is 1,000 too large
  std::optional<uint32_t> extra_video_block;   // it carries five video sub-blocks
  std::optional<uint32_t> huge_count_block;    // its stored sub-block count is 0xFFFFFFFF
  std::optional<uint32_t> long_sound_block;    // its sound sub-block is 1,024 bytes long
};

// The blocks of a container as the writer lays them out (no garbage between
// them): where each begins and ends, its head as stored, and where each
// sub-block's payload lies. Stops before a block that does not fit whole.
struct LaidSubBlock {
  uint32_t type = 0;
  size_t payload = 0;  // offset of the payload
  uint32_t length = 0;
};
struct LaidBlock {
  size_t offset = 0;
  size_t end = 0;
  mzq4::PlayM4BlockHead head{};  // biased fields as stored
  std::vector<LaidSubBlock> subs;
};
std::vector<LaidBlock> laid_blocks(const std::string& bytes, size_t from);

// Picture size of a head, as the player derives it.
void picture_size(const mzq4::PlayM4FileHead& head, int& width, int& height);

// Lays out the whole container into `out`. False with a reason when an input
// file cannot be read.
bool generate(const GenOptions& opt, std::string& out, std::string* error = nullptr);

}  // namespace mzq4gen
