// The audio compression manager: a small layer in the manner of the
// platform's ACM. Installed codec drivers are listed, opened, asked for their
// wave formats, and convert buffers through conversion streams.
//
// Two drivers are installed by default: a PCM converter that lists plain PCM
// formats and converts nothing, and a TrueSpeech driver over libavcodec that
// decodes TrueSpeech (format tag 0x22, 32-byte blocks of 240 samples) to 16-bit
// PCM. No TrueSpeech encoder exists here: a stream from PCM to TrueSpeech
// cannot be opened (ACMERR_NOTPOSSIBLE).
//
// Tests install drivers of their own (install_driver) to play a missing, a
// faulty or an encoding TrueSpeech driver.
//
// Every call may be made from any thread; a stream or an open driver belongs
// to one thread at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace acm {

using MMRESULT = uint32_t;
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
constexpr MMRESULT ACMERR_BUSY = 513;
constexpr MMRESULT ACMERR_UNPREPARED = 514;

constexpr uint16_t WAVE_FORMAT_UNKNOWN = 0;
constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_DSPGROUP_TRUESPEECH = 0x22;

#pragma pack(push, 1)
// The wave format head; cbSize extra bytes follow it.
struct WaveFormatEx {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatEx) == 18);

// The TrueSpeech format as the TrueSpeech driver lists it: 8,000 samples per
// second, one channel, 32-byte blocks of 240 samples (1,067 bytes per
// second), 32 extra bytes (revision 1, samples per block 240, then zeros).
constexpr uint32_t kTrueSpeechFormatSize = 18 + 32;
constexpr uint32_t kTrueSpeechBlock = 32;
constexpr uint32_t kTrueSpeechSamplesPerBlock = 240;
std::vector<uint8_t> truespeech_format();

struct DriverId;      // an installed driver
struct DriverHandle;  // an open driver
struct StreamHandle;  // an open conversion stream

struct DriverDetails {
  char short_name[32];
  char long_name[128];
  uint32_t format_tags;  // number of format tags the driver knows
};

struct FormatDetails {
  uint32_t index;        // out: the number of the format in the driver's list
  uint32_t format_tag;   // out: its tag
  WaveFormatEx* pwfx;    // in: buffer the format is written to; its wFormatTag
                         // chooses the formats listed (0 = all)
  uint32_t cbwfx;        // in: size of that buffer
  char name[128];        // out: the format's description
};

struct StreamHeader {
  uint32_t status = 0;  // bit 0x20000: prepared
  const uint8_t* src = nullptr;
  uint32_t src_length = 0;
  uint32_t src_used = 0;  // out
  uint8_t* dst = nullptr;
  uint32_t dst_length = 0;
  uint32_t dst_used = 0;  // out
};
constexpr uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;

// Callbacks return true to go on with the next item, false to end the list.
using DriverEnumCallback = bool (*)(DriverId* id, uintptr_t instance, uint32_t support);
using FormatEnumCallback = bool (*)(DriverId* id, FormatDetails* details, uintptr_t instance, uint32_t support);

// Lists the installed drivers in order.
MMRESULT acmDriverEnum(DriverEnumCallback cb, uintptr_t instance, uint32_t flags);
MMRESULT acmDriverDetails(DriverId* id, DriverDetails* details, uint32_t flags);
MMRESULT acmDriverOpen(DriverHandle** out, DriverId* id, uint32_t flags);
MMRESULT acmDriverClose(DriverHandle* h, uint32_t flags);

// ACM_METRIC_MAX_SIZE_FORMAT: the largest wave format (head and extra bytes)
// the driver lists, as a uint32_t.
constexpr uint32_t ACM_METRIC_MAX_SIZE_FORMAT = 50;
MMRESULT acmMetrics(DriverHandle* h, uint32_t metric, void* out);

// Lists the driver's formats into details->pwfx, one call of cb per format.
MMRESULT acmFormatEnum(DriverHandle* h, FormatDetails* details, FormatEnumCallback cb, uintptr_t instance,
                       uint32_t flags);

constexpr uint32_t ACM_STREAMOPENF_NONREALTIME = 0x00000004;
MMRESULT acmStreamOpen(StreamHandle** out, DriverHandle* h, const WaveFormatEx* src, const WaveFormatEx* dst,
                       uint32_t flags);
MMRESULT acmStreamPrepareHeader(StreamHandle* s, StreamHeader* hdr, uint32_t flags);
// Converts hdr->src into hdr->dst (at most dst_length bytes) and sets the
// bytes used on both sides.
MMRESULT acmStreamConvert(StreamHandle* s, StreamHeader* hdr, uint32_t flags);
MMRESULT acmStreamUnprepareHeader(StreamHandle* s, StreamHeader* hdr, uint32_t flags);
MMRESULT acmStreamClose(StreamHandle* s, uint32_t flags);

// --- Drivers ---------------------------------------------------------------

// One open conversion.
class Converter {
 public:
  virtual ~Converter() = default;
  virtual MMRESULT convert(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_len,
                           uint32_t* src_used, uint32_t* dst_used) = 0;
};

// A codec driver. The defaults answer as a healthy driver; tests override
// them to play a faulty one.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual MMRESULT details(DriverDetails* out) const = 0;
  virtual MMRESULT max_format_size(uint32_t* out) const = 0;
  // The formats in the driver's order, each a WaveFormatEx and its extra bytes.
  virtual MMRESULT formats(std::vector<std::vector<uint8_t>>* out) const = 0;
  virtual MMRESULT open_stream(const WaveFormatEx* src, const WaveFormatEx* dst,
                               std::unique_ptr<Converter>* out) const = 0;
};

// The two built-in drivers.
std::shared_ptr<Driver> pcm_converter_driver();
std::shared_ptr<Driver> truespeech_decoder_driver();

// Installs a driver at the end of the list (or at its front).
void install_driver(std::shared_ptr<Driver> driver, bool at_front = false);
// Removes a driver; its ids stay valid handles that no longer open.
void remove_driver(const std::shared_ptr<Driver>& driver);
// Removes every driver (tests: no TrueSpeech driver installed).
void remove_all_drivers();
// Back to the built-in drivers.
void restore_default_drivers();

}  // namespace acm
