/*
 * Turns diagnostic text into log lines, message boxes and a per-processor dump file. Printf-style
 * arguments are expanded by one shared formatter, a gate then decides whether the line is wanted
 * (the verbose setting, a per-thread quiet flag, a switch in the settings or a marker file), and
 * the line is appended to its file. The log style and the box handler are shared by all threads,
 * each behind its own mutex, and are copied out before use so that no file or box work runs under
 * those locks. The dump differs from the logs: it replaces its file as a whole.
 */
#include "encboard/logs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "encboard/dsp_shared_block.h"
#include "encboard/processor_record.h"
#include "encboard/settings.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/msgbox.h"

namespace encboard {
namespace {

std::mutex g_box_mutex;
BoxHandler g_box_handler;

// Formats into a 512-byte stack buffer first and goes to the heap only when the text does not fit.
// vsnprintf returns the length without the terminator, so 511 characters still fit while 512 take
// the second pass with a 513-byte buffer. A formatting error gives an empty string.
std::string vformat(const char* fmt, va_list ap) {
  va_list ap2;
  // The first vsnprintf uses up ap, so the second pass needs its own copy, which must be ended on
  // every return path.
  va_copy(ap2, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  std::string out;
  if (n < 0) {
    va_end(ap2);
    return out;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap2);
    out.assign(big.data(), static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

void append_line(std::string_view file, std::string_view bytes) {
  plat::append_file(file, bytes);  // a log that cannot be opened loses the line
}

}  // namespace

// Gives the fixed-width layout of asctime, newline included, for example "Sun Mar  5 09:03:07
// 2023". The log lines put this text in brackets, so their closing bracket lands on the next line.
std::string calendar_text(const plat::LocalTime& t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // An out-of-range weekday or month falls back to the first name, which keeps the table index
  // valid: month 13 prints as "Jan".
  int wd = (t.weekday >= 0 && t.weekday < 7) ? t.weekday : 0;
  int mo = (t.month >= 1 && t.month <= 12) ? t.month - 1 : 0;
  return format("%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[wd], kMonths[mo], t.day, t.hour,
                t.minute, t.second, t.year);
}

std::string calendar_text_now() { return calendar_text(plat::local_time()); }

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

namespace {

std::mutex g_style_mutex;
LogStyle g_style;

// Returns a copy, so callers can go on using the style after the lock is gone.
LogStyle log_style() {
  std::lock_guard lk(g_style_mutex);
  return g_style;
}

}  // namespace

void set_log_style(const LogStyle& style) {
  std::lock_guard lk(g_style_mutex);
  g_style = style;
}

// The two styles read a switch differently. The numeric one takes any non-zero number as on. The
// text one compares the first eight characters with "00000000", so a plain "0" counts as on there,
// while "000000001" is cut to eight zeros and counts as off.
bool msg_switch(std::string_view key) {
  if (!log_style().text_switches) return read_setting("Msg", key, 0) != 0;
  std::string v = plat::get_private_profile_string("Msg", key, "00000000", kSettingsFile);
  if (v.size() > 8) v.resize(8);
  return v != "00000000";
}

namespace {
// One flag per thread: silencing one thread leaves the lines of the others alone.
thread_local bool t_quiet = false;
}  // namespace

// Saves the previous state instead of assuming false, so an inner object that ends inside an outer
// one leaves the thread quiet.
QuietLines::QuietLines() : was_(t_quiet) { t_quiet = true; }
QuietLines::~QuietLines() { t_quiet = was_; }

void addmessage(const char* fmt, ...) {
  if (t_quiet || !verbose()) return;
  std::string text;
  if (msg_switch("tp2")) {
    va_list ap;
    va_start(ap, fmt);
    text = vformat(fmt, ap);
    va_end(ap);
    append_line(kStatusLog, "\n    Success: " + text + "(" + calendar_text_now() + ")\r\n");
  }
  if (msg_switch("tp3")) show_box(text, "Success");
}

namespace {

void error_line(const std::string& text) {
  append_line(log_style().error_log, "\nMessage      " + text + "(" + calendar_text_now() + ")\r\n");
}

}  // namespace

void Errmessage(const char* fmt, ...) {
  if (t_quiet || !verbose()) return;
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  error_line(text);
}

// Unlike Errmessage, this looks at neither the quiet flag nor the verbose setting, so the line is
// written even inside a QuietLines scope.
void Errfailure(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  error_line(text);
}

bool marker_file_exists() { return plat::file_exists(kMarkerFile); }

// With processor 3, tag "A", address 4096, length 512 and code -1, Channel3.txt gains
// "A(Addr:4096,LEN(512)-1)". The tag is copied because %s needs a terminated string, which a
// string_view does not promise.
void append_channel_line(int processor, std::string_view tag, long long address, long long length,
                         int code) {
  std::string file = format("Channel%d.txt", processor);
  std::string t(tag);
  append_line(file, format("%s(Addr:%lld,LEN(%lld)%d)\r\n", t.c_str(), address, length, code));
}

void log_ring_refusal(int processor, std::string_view tag, long long address, long long length,
                      int code) {
  if (!verbose()) return;
  append_channel_line(processor, tag, address, length, code);
}

// Depends on the marker file alone, so these lines can appear while verbose logging is off.
void log_split_failure(int processor, std::string_view tag, long long address, long long length,
                       int code) {
  if (!marker_file_exists()) return;
  append_channel_line(processor, tag, address, length, code);
}

// Adds no line ending of its own; the recorder_error_ builders below already end their text with
// one.
void append_recorder_error(std::string_view recorder_name, std::string_view line) {
  append_line("Er" + std::string(recorder_name) + ".txt", line);
}

std::string recorder_error_wsize(int size, std::string_view time_text) {
  std::string t(time_text);
  return format("Er:Wsize=%d,(time%s)\r\n", size, t.c_str());
}
std::string recorder_error_first_write(int count, std::string_view time_text) {
  std::string t(time_text);
  return format("Er:FWFaluCou=%d,(time%s)\r\n", count, t.c_str());
}
std::string recorder_error_write(int count, int flag, std::string_view time_text) {
  std::string t(time_text);
  return format("Er:WFaluCou=%d,tmpfflg=%d,(time%s)\r\n", count, flag, t.c_str());
}

void write_block_dump(const ProcessorRecord& rec) {
  std::string out;
  auto line = [&out](const char* name, uint32_t v) { out += format("%s=%x\r\n", name, v); };
  // Covers the host-side fields only. It is released before the shared block is read and the file
  // written, so slow work does not hold up threads that change settings.
  std::unique_lock settings(rec.settings_mutex);
  line("Endianess", static_cast<uint32_t>(rec.endianness));
  line("DSPHandle", rec.processor_handle);
  line("EventHandle", rec.message_event);
  line("EventSynchHandle", handle_number(rec.message_signal.get()));
  line("ThreadHandle", rec.thread_handle.load());
  line("CRTHandle", rec.cruntime_handle);
  line("Status", static_cast<uint32_t>(rec.status_word));
  line("MemoryHandle", rec.shared_handle);
  line("RotateAngleValue", static_cast<uint32_t>(rec.rotation));
  line("BCHSValue", static_cast<uint32_t>(rec.bchs_value));
  line("clleft", static_cast<uint32_t>(rec.clleft));
  line("cltop", static_cast<uint32_t>(rec.cltop));
  line("clright", static_cast<uint32_t>(rec.clright));
  line("clbottom", static_cast<uint32_t>(rec.clbottom));
  settings.unlock();
  out += "NextBuffBg\r\n";
  const DspSharedBlock* b = rec.block();
  // Without a mapped block the dump ends after the "NextBuffBg" line.
  if (b != nullptr) {
    // Each word is loaded separately with relaxed order, so the values need not belong to one
    // moment if the block changes during the dump.
    auto w = [&](const char* name, const auto& word) {
      line(name, static_cast<uint32_t>(word_load(word, std::memory_order_relaxed)));
    };
    // The array reference ties this to fields of exactly kOsdBytes bytes. Output stops at the
    // first zero byte.
    auto text = [&](const char* name, const uint8_t (&bytes)[kOsdBytes]) {
      char buf[kOsdBytes + 1];
      std::memcpy(buf, bytes, kOsdBytes);
      buf[kOsdBytes] = 0;  // never read past the field
      out += format("%s=%s\r\n", name, buf);
    };
    w("BusyFlag", b->BusyFlag);
    w("CommFlag", b->CommFlag);
    w("IICCommFlag", b->IICCommFlag);
    w("ErrorFlag", b->ErrorFlag);
    w("RegStatu", b->RegStatu);
    w("MotionValu", b->MotionValu);
    w("ExitFlag", b->ExitFlag);
    w("ResiveFlag2", b->ResiveFlag2);
    w("ResiveFlag3", b->ResiveFlag3);
    w("Bitrat", b->Bitrat);
    w("TXpos", b->TXpos);
    w("TYpos", b->TYpos);
    w("DXpos", b->DXpos);
    text("PrinWDat1", b->PrinWDat1);
    text("PrinWDat2", b->PrinWDat2);
    w("PXpos", b->PXpos);
    w("PYpos", b->PYpos);
    w("BrightnessValue", b->BrightnessValue);
    w("ContrastValue", b->ContrastValue);
    w("HueValue", b->HueValue);
    w("SaturationValue", b->SaturationValue);
    w("DLeft", b->DLeft);
    w("DTop", b->DTop);
    w("DRight", b->DRight);
    w("DBottom", b->DBottom);
    w("ExitDspFlag", b->ExitDspFlag);
    w("DPhyAdr", b->DPhyAdr);
    w("Dstride", b->Dstride);
    w("Dbpp", b->Dbpp);
    w("not555a", b->not555a);
    w("Enc_len", b->Enc_len);
    w("POffice", b->POffice);
    w("Au_Enc_len", b->Au_Enc_len);
    w("DatSavlen", b->DatSavlen);
    w("CodeTime", b->CodeTime);
    w("ZoomCoverTime", b->ZoomCoverTime);
    w("BmpFulFl", b->BmpFulFl);
    w("MastotSet", b->MastotSet);
    w("SizeChgflg", b->SizeChgflg);
    w("iLimitValu", b->iLimitValu);
    w("SubsAddr", b->SubsAddr);
    w("Addres", b->Addres);
    w("ByteForRW", b->ByteForRW);
    w("IICRwFlmW", b->IICRwFlmW);
    w("ResetDatBuffl", b->ResetDatBuffl);
  }
  plat::replace_file_atomic(format("SavDat%d.txt", rec.DspIndex), out);
}

void set_box_handler(BoxHandler h) {
  std::lock_guard lk(g_box_mutex);
  g_box_handler = std::move(h);
}

void show_box(std::string_view text, std::string_view caption) {
  BoxHandler h;
  {
    std::lock_guard lk(g_box_mutex);
    // Copying the handler lets it run unlocked; a handler that itself calls show_box or
    // set_box_handler would otherwise block on this non-recursive mutex.
    h = g_box_handler;
  }
  if (h) h(text, caption);
  else plat::message_box(text, caption, plat::MB_OK);
}

}  // namespace encboard
