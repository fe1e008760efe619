// mzq4gen: writes a "4MZQ" container file (or a stream: the head and the
// blocks in two files) for tests, fuzzing and trying the player.
//
//   mzq4gen [options] OUT
//     --seconds N | --blocks N   length (default 10 s)
//     --fps N                    pictures per second (25)
//     --content video|sound|both (both)
//     --lines 288|240            video standard (288)
//     --size cif|qcif|d1         picture size (cif)
//     --version HEX              head version (20020204)
//     --magic TEXT               the head's first four bytes (4MZQ)
//     --key-interval N           a key block every N blocks (25)
//     --bidir                    blocks between keys carry three pictures
//     --video-bytes N            payload of a made-up video sub-block (1500)
//     --encode                   real coded pictures (the test encoder's) instead
//     --scenes N                 with --encode: groups of pictures cycle through N scenes (2)
//     --quantisers I,P,B[:I,P,B...]  with --encode: quantisers of the scenes in turn (15,15,20)
//     --yuv FILE                 pictures (planar 4:2:0 of the picture size)
//     --pcm FILE                 sound (16-bit mono at 8,000 samples per second)
//     --start-frame N --start-time N
//     --stream-head FILE         write the 40-byte head to FILE and only blocks to OUT
//   damage:
//     --garbage N:K              N garbage bytes after every K-th block
//     --video-until BYTES        from there on sound-only blocks ...
//     --sound-until BYTES        ... until the file holds this many bytes
//     --truncate BYTES           cut the output
//     --wrong-length I           block I's first sub-block claims 1,000 bytes too many
//     --extra-video I            block I carries four video sub-blocks more than it needs
//     --huge-count I             block I's sub-block count field is 0xFFFFFFFF
//     --long-sound I             block I starts with a 1,024-byte sound sub-block
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/mzq4gen/mzq4_writer.h"
#include "platform/program_start.h"

namespace {

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "mzq4gen: %s\nusage: mzq4gen [options] OUT (see the source for options)\n", why);
  std::exit(2);
}

uint64_t number(const char* s, int base = 10) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(s, &end, base);
  if (!end || *end) usage("bad number");
  return v;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  mzq4gen::GenOptions opt;
  std::string out_path, head_path;
  double seconds = 10;
  bool blocks_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(("missing value for " + a).c_str());
      return argv[++i];
    };
    if (a == "--seconds") seconds = std::atof(value());
    else if (a == "--blocks") { opt.blocks = static_cast<uint32_t>(number(value())); blocks_given = true; }
    else if (a == "--fps") opt.fps = static_cast<uint32_t>(number(value()));
    else if (a == "--content") {
      std::string v = value();
      opt.head.content_kind = v == "video" ? mzq4::kContentVideo
                            : v == "sound" ? mzq4::kContentSound
                            : v == "both"  ? mzq4::kContentBoth
                                           : (usage("content is video, sound or both"), 0);
    } else if (a == "--lines") {
      opt.head.video_standard = number(value()) == 288 ? mzq4::kStandard288 : mzq4::kStandard240;
    } else if (a == "--size") {
      std::string v = value();
      opt.head.picture_size = v == "qcif" ? mzq4::kSizeQuarter
                            : v == "d1"   ? mzq4::kSizeDouble
                            : v == "cif"  ? mzq4::kSizeNormal
                                          : (usage("size is cif, qcif or d1"), 0);
    } else if (a == "--version") opt.head.version = static_cast<uint32_t>(number(value(), 16));
    else if (a == "--magic") {
      std::string v = value();
      if (v.size() != 4) usage("the magic is four characters");
      std::memcpy(opt.head.magic, v.data(), 4);
    } else if (a == "--key-interval") opt.key_interval = static_cast<uint32_t>(number(value()));
    else if (a == "--bidir") opt.bidirectional = true;
    else if (a == "--encode") opt.encode = true;
    else if (a == "--scenes") opt.scenes = static_cast<uint32_t>(number(value()));
    else if (a == "--quantisers") {
      std::string v = value();
      for (size_t at = 0; at <= v.size();) {
        size_t end = v.find(':', at);
        if (end == std::string::npos) end = v.size();
        std::array<uint32_t, 3> q{};
        unsigned a0, a1, a2;
        char tail;
        if (std::sscanf(v.substr(at, end - at).c_str(), "%u,%u,%u%c", &a0, &a1, &a2, &tail) != 3 ||
            a0 > 31 || a1 > 31 || a2 > 31) {
          usage("--quantisers I,P,B[:I,P,B...], each 0 to 31");
        }
        q = {a0, a1, a2};
        opt.quantisers.push_back(q);
        at = end + 1;
      }
    }
    else if (a == "--video-bytes") opt.video_bytes = static_cast<uint32_t>(number(value()));
    else if (a == "--yuv") opt.yuv_path = value();
    else if (a == "--pcm") opt.pcm_path = value();
    else if (a == "--start-frame") opt.start_frame = static_cast<uint32_t>(number(value()));
    else if (a == "--start-time") opt.start_time = static_cast<uint32_t>(number(value()));
    else if (a == "--stream-head") head_path = value();
    else if (a == "--garbage") {
      std::string v = value();
      auto colon = v.find(':');
      if (colon == std::string::npos) usage("--garbage N:K");
      opt.garbage_bytes = static_cast<uint32_t>(number(v.substr(0, colon).c_str()));
      opt.garbage_every = static_cast<uint32_t>(number(v.substr(colon + 1).c_str()));
    } else if (a == "--video-until") opt.video_until = number(value());
    else if (a == "--sound-until") opt.sound_until = number(value());
    else if (a == "--truncate") opt.truncate_at = static_cast<int64_t>(number(value()));
    else if (a == "--wrong-length") opt.wrong_length_block = static_cast<uint32_t>(number(value()));
    else if (a == "--extra-video") opt.extra_video_block = static_cast<uint32_t>(number(value()));
    else if (a == "--huge-count") opt.huge_count_block = static_cast<uint32_t>(number(value()));
    else if (a == "--long-sound") opt.long_sound_block = static_cast<uint32_t>(number(value()));
    else if (!a.empty() && a[0] == '-') usage(("unknown option " + a).c_str());
    else if (out_path.empty()) out_path = a;
    else usage("one output file");
  }
  if (out_path.empty()) usage("no output file");
  if (!blocks_given) {
    uint32_t per_block = opt.bidirectional ? 3 : 1;
    opt.blocks = static_cast<uint32_t>(seconds * opt.fps / per_block + 0.5);
  }
  if (!head_path.empty()) opt.write_head = false;

  std::string bytes, error;
  if (!mzq4gen::generate(opt, bytes, &error)) {
    std::fprintf(stderr, "mzq4gen: %s\n", error.c_str());
    return 1;
  }
  if (!head_path.empty()) {
    std::string head(reinterpret_cast<const char*>(&opt.head), sizeof opt.head);
    if (!write_file(head_path, head)) {
      std::fprintf(stderr, "mzq4gen: cannot write %s\n", head_path.c_str());
      return 1;
    }
  }
  if (!write_file(out_path, bytes)) {
    std::fprintf(stderr, "mzq4gen: cannot write %s\n", out_path.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n", out_path.c_str(), bytes.size());
  return 0;
}
