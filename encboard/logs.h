// Diagnostic logs of the encoder-board library. They are written in the
// current folder of the process (relative names), opened, appended and closed
// per line; a log that cannot be opened loses that line.
//  - "DspSta.txt": information lines (verbose and [Msg] tp2) and error lines
//    (verbose);
//  - "Channel%d.txt": refused ring copies (verbose) and failed recorder ring
//    splits (while the marker file exists);
//  - "Er%s.txt": the recorder's write faults, always;
//  - "SavDat%d.txt": the block dump (verbose, key [Msg] SavDat%d).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace encboard {

struct ProcessorRecord;

inline constexpr const char* kStatusLog = "DspSta.txt";
inline constexpr const char* kMarkerFile = "C:\\DspSta.R";

// The local time as the 24-character calendar text with its newline
// ("Mon Dec 14 05:28:15 2026\n").
std::string calendar_text(const plat::LocalTime& t);
std::string calendar_text_now();

// printf-style formatting into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// How a build of the library logs: where its error lines go (the main
// build: "DspSta.txt"; the four-port build: "c:\DspSta.Log") and whether
// the [Msg] switches tp1 to tp3 are read as eight-character texts, on for
// any text but "00000000" (four-port build), rather than as decimals.
struct LogStyle {
  std::string error_log = kStatusLog;
  bool text_switches = false;
};
void set_log_style(const LogStyle& style);
// A [Msg] switch ("tp1", "tp2", "tp3") as the build reads it.
bool msg_switch(std::string_view key);

// Information line: nothing unless verbose; with [Msg] tp2 appends
// "\n    Success: <text>(<time>)\r\n" to "DspSta.txt"; with [Msg] tp3 then shows
// the text (empty when tp2 is 0) in a box captioned "Success".
void addmessage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Error line: verbose only; appends "\nMessage      <text>(<time>)\r\n" to the
// build's error log.
void Errmessage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same line, whatever the verbose setting: for a failure that loses what
// a caller asked to be kept.
void Errfailure(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// While one lives, this thread's information and error lines are left out
// (failure lines are still written): a bring-up tried again and again says
// its spell once, not every try.
class QuietLines {
 public:
  QuietLines();
  ~QuietLines();
  QuietLines(const QuietLines&) = delete;
  QuietLines& operator=(const QuietLines&) = delete;

 private:
  bool was_;
};

// True while the marker file "C:\DspSta.R" exists.
bool marker_file_exists();

// One line "%s(Addr:%d,LEN(%d)%d)\r\n" into "Channel%d.txt": the tag, the
// buffer address as a number, the length, and the code.
void append_channel_line(int processor, std::string_view tag, long long address, long long length,
                         int code);
// Refused ring copy (verbose mode only): tags "mp4bufp" (codes 0, 1, 3) and
// "tmpAubufp" (codes 5, 6, 8).
void log_ring_refusal(int processor, std::string_view tag, long long address, long long length,
                      int code);
// Failed recorder ring split (only while the marker file exists): tags
// "InBufW,tmpbufp" (code 11) and "InBufW,Gettotlen" (code 13).
void log_split_failure(int processor, std::string_view tag, long long address, long long length,
                       int code);

// Recorder write faults into "Er<recorder name>.txt", always.
void append_recorder_error(std::string_view recorder_name, std::string_view line);
std::string recorder_error_wsize(int size, std::string_view time_text);             // "Er:Wsize=%d,(time%s)\r\n"
std::string recorder_error_first_write(int count, std::string_view time_text);      // "Er:FWFaluCou=%d,(time%s)\r\n"
std::string recorder_error_write(int count, int flag, std::string_view time_text);  // "Er:WFaluCou=%d,tmpfflg=%d,(time%s)\r\n"

// The block dump of one processor into "SavDat%d.txt", created anew.
void write_block_dump(const ProcessorRecord& rec);

// Message boxes. The library shows a few boxes ("Error:Not Enough Memory",
// "Reset Dsp", the tp3 information box) through the platform's message
// boxes: shown by a program's own backend, else logged and answered OK. A
// handler set here takes them in their place.
using BoxHandler = std::function<void(std::string_view text, std::string_view caption)>;
void set_box_handler(BoxHandler h);
void show_box(std::string_view text, std::string_view caption);

}  // namespace encboard
