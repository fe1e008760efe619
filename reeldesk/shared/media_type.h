// Which engine plays a file, decided from its first bytes, and the standard
// container head put in front of a stream file that lacks one.
#pragma once
#include <cstdint>
#include <string_view>

namespace reeldesk {

enum MediaType : uint8_t {
  MediaOther = 0,      // played as a container file by the main window
  MediaMp42Avi = 1,    // "RIFF" and "MP42" at byte 112
  MediaAsf = 2,        // an ASF header object of 592 bytes with 5 objects
  MediaOrvnFile = 3,   // "ORVN" at byte 0
  MediaContainer = 4,  // "4MZQ" at byte 0
  MediaWpkzAvi = 5,    // "RIFF" and "WPKZ" at byte 112: the recorder's files
};

// Reads up to 119 bytes of the file (missing bytes count as zero) and applies
// the tests in order; an empty or unreadable file is MediaOther.
uint8_t DetectMediaType(std::string_view path);

// Puts the 40-byte standard container head in front of a stream file that
// has none. Only a file whose first bytes parse as a container block (block
// head and a first sub-block head) is changed: an AVI, ASF or any other file
// is left alone. The copy is written beside the file and takes its place only
// once it is whole. True when the file was given the head.
bool PrependStreamHeader(std::string_view path);

// True when the bytes begin like a container block without a file head.
bool looks_like_headless_stream(const uint8_t* bytes, size_t n);

}  // namespace reeldesk
