/*
 * Wraps the capture card library so that an exception raised in it ends as a log entry and a fault
 * value instead of spreading into the recorder. load opens the library, finds its ordinal table
 * and lets bind fill the function pointers; after that a wrapper hands its arguments to the
 * pointer of the same name with a trailing underscore, in most cases through guarded. The message
 * handlers at the very end call without it. The library has to stay loaded for as long as the
 * object is used.
 */
#include "recstation/devices/card_calls.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/dll_names.h"
#include "recstation/state/logs.h"

namespace rec {
namespace {

// The attribute lets the compiler check the arguments against the format, which is why narrow
// values go through u and pointers through pointer_number.
std::string text_of(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer and does it a second time only for long text: 1023 characters fit
// beside the terminator, 1024 do not.
std::string text_of(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // A negative count is a formatting error; the bare format at least names the call.
  if (n < 0) return format;
  if (size_t(n) < sizeof buf) return std::string(buf, size_t(n));
  std::string big(size_t(n) + 1, '\0');
  // The first pass used up the argument list, so it is started anew.
  va_start(ap, format);
  std::vsnprintf(big.data(), big.size(), format, ap);
  va_end(ap);
  big.resize(size_t(n));
  return big;
}

// Pointers are logged as the number a 32-bit program would print for them.
long long pointer_number(const void* p) {
  // Keeps the low 32 bits and reads them as signed: 0x1FFFFFFF0 becomes 0xFFFFFFF0 and is logged
  // as -16. The number cannot be turned back into a 64-bit pointer.
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

unsigned u(unsigned v) { return v; }

// Runs call; when it raises, logs text() and returns the fault value.
template <class Call, class Text>
int32_t guarded(Call&& call, Text&& text) {
  // text is a callable, so the message is built only after a raise. A call that merely returns an
  // error code has not raised: its code goes back as it is and nothing is logged.
  try {
    return static_cast<int32_t>(call());
  } catch (...) {
  }
  // Building the text can raise as well, for example when memory runs out, so it sits inside this
  // second try.
  try {
    LogCardException(text());
  } catch (...) {
    // Nothing about a failed log reaches the caller either.
  }
  // Reached only after a raise; out parameters may then still hold their old values or a partial
  // result.
  return kGuardFault;
}

}  // namespace

uint32_t PackFourCC(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  // The first argument lands in the lowest byte: 1, 2, 3, 4 give 0x04030201. Each byte is widened
  // before its shift, because 128 or more shifted by 24 as a plain int would reach the sign bit.
  return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

CardCalls::~CardCalls() = default;

// Returns null on each failure, with the reason in error when the caller passed one. A failure
// inside bind has filled error already.
std::unique_ptr<CardCalls> CardCalls::load(std::string* error) {
  std::string why;
  auto module = plat::Module::load(kCardlinkLibrary, &why);
  if (!module) {
    if (error) *error = std::string(kCardlinkLibrary) + ": " + why;
    return nullptr;
  }
  auto* table = static_cast<const CardlinkOrdinalTable*>(module->symbol(CARDLINK_TABLE_SYMBOL));
  if (table == nullptr) {
    if (error) *error = std::string(kCardlinkLibrary) + ": no ordinal table";
    return nullptr;
  }
  auto calls = bind(table, error);
  // The object takes the module over so that the library stays loaded as long as the pointers into
  // it are in use. When bind fails, the module is left to this function's locals.
  if (calls) calls->module_ = std::move(module);
  return calls;
}

// Does not set module_, so a caller that brings its own table has to keep the functions behind it
// loaded.
std::unique_ptr<CardCalls> CardCalls::bind(const CardlinkOrdinalTable* table, std::string* error) {
  std::unique_ptr<CardCalls> c(new CardCalls);
  std::vector<std::pair<uint16_t, void**>> wanted;
// Pairs an import's ordinal with the address of its pointer member. A name added to
// REC_CARDLINK_IMPORTS therefore needs an entry in cardlink::ord and a member of that name with an
// underscore.
#define REC_CARDLINK_WANT(name) \
  wanted.emplace_back(cardlink::ord::name, reinterpret_cast<void**>(&c->name##_));
  REC_CARDLINK_IMPORTS(REC_CARDLINK_WANT)
#undef REC_CARDLINK_WANT
  std::string why;
  // A failed bind destroys the half-filled object here. The wrappers rely on this and call their
  // pointers without testing them.
  if (!cardlink::bind_ordinals(table, wanted, &why)) {
    if (error) *error = std::string(kCardlinkLibrary) + ": " + why;
    return nullptr;
  }
  return c;
}

// The pattern of the wrappers: the first lambda makes the call, the second gives the text for the
// log, here just the name since there are no arguments.
int32_t CardCalls::InitMem() {
  return guarded([&] { return InitMem_(); }, [] { return std::string("InitMem"); });
}
int32_t CardCalls::UnInitMem() {
  return guarded([&] { return UnInitMem_(); }, [] { return std::string("UnInitMem"); });
}
// After a raise the fault value stands where the count would, so rule it out before using the
// result as a number of cards.
int32_t CardCalls::Get_Card_Count() {
  return guarded([&] { return int32_t(Get_Card_Count_()); }, [] { return std::string("Get_Card_Count"); });
}
int32_t CardCalls::Set_Video_Disp_Option(uint16_t card, uint16_t channel, uint32_t window) {
  return guarded([&] { return Set_Video_Disp_Option_(card, channel, window); },
                 [&] { return text_of("Set_Video_Disp_Option(%u,%u,%u)", u(card), u(channel), window); });
}
int32_t CardCalls::Start_Capture(uint16_t card, uint16_t channel, uint16_t width, uint16_t height) {
  return guarded([&] { return Start_Capture_(card, channel, width, height); }, [&] {
    return text_of("Start_Capture(%u,%u,%u,%u)", u(card), u(channel), u(width), u(height));
  });
}
int32_t CardCalls::Stop_Capture(uint16_t card, uint16_t channel) {
  return guarded([&] { return Stop_Capture_(card, channel); },
                 [&] { return text_of("Stop_Capture(%u,%u)", u(card), u(channel)); });
}
int32_t CardCalls::Disp_Video(uint16_t card, uint16_t channel, uint16_t x, uint16_t y,
                              uint16_t width, uint16_t height) {
  return guarded([&] { return Disp_Video_(card, channel, x, y, width, height); }, [&] {
    return text_of("Disp_Video(%u,%u,%u,%u,%u,%u)", u(card), u(channel), u(x), u(y), u(width),
                   u(height));
  });
}
int32_t CardCalls::UnDisp_Video(uint16_t card, uint16_t channel) {
  return guarded([&] { return UnDisp_Video_(card, channel); },
                 [&] { return text_of("UnDisp_Video(%u,%u)", u(card), u(channel)); });
}
int32_t CardCalls::Set_Record_Audio_Option(uint16_t card, uint16_t channel, bool with_audio,
                                           uint16_t value) {
  // The logged text shows "T" whatever the flag.
  return guarded([&] { return Set_Record_Audio_Option_(card, channel, with_audio ? 1 : 0, value); },
                 [&] {
                   return text_of("Set_Record_Audio_Option(%u,%u,T,%u)", u(card), u(channel),
                                  u(value));
                 });
}
// The library reads the name through a pointer into file_name, so the string must not change
// during the call. flag is not part of the logged text.
int32_t CardCalls::Record_Video(uint16_t card, uint16_t channel, const std::string& file_name,
                                uint8_t flag) {
  return guarded([&] { return Record_Video_(card, channel, file_name.c_str(), flag); }, [&] {
    return text_of("Record_Video(%u,%u,%s)", u(card), u(channel), file_name.c_str());
  });
}
// The log shows where frames points, not the count, which may never have been written when the
// call raised.
int32_t CardCalls::UnRecord_Video(uint16_t card, uint16_t channel, int32_t* frames) {
  return guarded([&] { return UnRecord_Video_(card, channel, frames); }, [&] {
    return text_of("UnRecord_Video(%u,%u,%lld)", u(card), u(channel), pointer_number(frames));
  });
}
int32_t CardCalls::Check_Video(uint16_t card, uint16_t channel) {
  return guarded([&] { return Check_Video_(card, channel); },
                 [&] { return text_of("Check_Video(%u,%u)", u(card), u(channel)); });
}
int32_t CardCalls::UnCheck_Video(uint16_t card, uint16_t channel) {
  return guarded([&] { return UnCheck_Video_(card, channel); },
                 [&] { return text_of("UnCheck_Video(%u,%u)", u(card), u(channel)); });
}
int32_t CardCalls::Listen_Audio(uint16_t card) {
  return guarded([&] { return Listen_Audio_(card); },
                 [&] { return text_of("Listen_Audio(%u)", u(card)); });
}
int32_t CardCalls::UnListen_Audio(uint16_t card) {
  return guarded([&] { return UnListen_Audio_(card); },
                 [&] { return text_of("UnListen_Audio(%u)", u(card)); });
}
int32_t CardCalls::Enable_Audio_Space(uint16_t card) {
  return guarded([&] { return Enable_Audio_Space_(card); },
                 [&] { return text_of("Enable_Audio_Space(%u)", u(card)); });
}
int32_t CardCalls::Disable_Audio_Space(uint16_t card) {
  return guarded([&] { return Disable_Audio_Space_(card); },
                 [&] { return text_of("Disable_Audio_Space(%u)", u(card)); });
}
int32_t CardCalls::Set_Text_Option(uint16_t card, uint16_t channel, bool enable,
                                   int32_t display_value, uint16_t x, uint16_t y) {
  return guarded(
      [&] { return Set_Text_Option_(card, channel, enable ? 1 : 0, display_value, x, y); }, [&] {
        return text_of(enable ? "Set_Text_Option(%u,%u,TRUE,%d,%u,%u)"
                              : "Set_Text_Option(%u,%u,false,%d,%u,%u)",
                       u(card), u(channel), display_value, u(x), u(y));
      });
}
// This value is signed, unlike contrast and chroma: -5 is widened to int and logged as -5.
int32_t CardCalls::Set_Card_Bright(uint16_t card, int8_t value) {
  return guarded([&] { return Set_Card_Bright_(card, value); },
                 [&] { return text_of("Set_Card_Bright(%u,%d)", u(card), int(value)); });
}
int32_t CardCalls::Set_Card_Hue(uint16_t card, int8_t value) {
  return guarded([&] { return Set_Card_Hue_(card, value); },
                 [&] { return text_of("Set_Card_Hue(%u,%d)", u(card), int(value)); });
}
int32_t CardCalls::Set_Card_Contrast(uint16_t card, uint16_t value) {
  return guarded([&] { return Set_Card_Contrast_(card, value); },
                 [&] { return text_of("Set_Card_Contrast(%u,%u)", u(card), u(value)); });
}
int32_t CardCalls::Set_Card_Chroma_U(uint16_t card, uint16_t value) {
  return guarded([&] { return Set_Card_Chroma_U_(card, value); },
                 [&] { return text_of("Set_Card_Chroma_U(%u,%u)", u(card), u(value)); });
}
int32_t CardCalls::Set_Card_Chroma_V(uint16_t card, uint16_t value) {
  return guarded([&] { return Set_Card_Chroma_V_(card, value); },
                 [&] { return text_of("Set_Card_Chroma_V(%u,%u)", u(card), u(value)); });
}
// The log gets the address of the name, not its text, so an entry does not tell which picture was
// meant.
int32_t CardCalls::Save_Video_To_Bmp(uint16_t card, uint16_t channel, const std::string& file_name) {
  return guarded([&] { return Save_Video_To_Bmp_(card, channel, file_name.c_str()); }, [&] {
    return text_of("Save_Video_To_Bmp(%u,%u,%lld)", u(card), u(channel),
                   pointer_number(file_name.c_str()));
  });
}
int32_t CardCalls::Set_Compress(uint16_t card, uint16_t channel, uint16_t quantizer) {
  return guarded([&] { return Set_Compress_(card, channel, quantizer); }, [&] {
    return text_of("Set_Compress(%u,%u,%u)", u(card), u(channel), u(quantizer));
  });
}
int32_t CardCalls::Set_DataRate(uint16_t card, uint16_t channel, uint16_t kbits) {
  return guarded([&] { return Set_DataRate_(card, channel, kbits); },
                 [&] { return text_of("Set_DataRate(%u,%u,%u)", u(card), u(channel), u(kbits)); });
}
int32_t CardCalls::Set_Compression(uint16_t card, uint16_t channel, int32_t value) {
  return guarded([&] { return Set_Compression_(card, channel, value); },
                 [&] { return text_of("Set_Compression(%u,%u,%d)", u(card), u(channel), value); });
}
int32_t CardCalls::Set_VideoCheck_Option(uint16_t card, uint16_t channel, uint16_t sensitivity,
                                         uint16_t value, const MotionAreaMask& mask,
                                         uint32_t window, uint32_t message) {
  // The mask comes in as const and the library gets a writable copy. Whatever it writes there is
  // gone on return.
  MotionAreaMask copy = mask;
  return guarded(
      [&] {
        return Set_VideoCheck_Option_(card, channel, sensitivity, value, copy.data(), window,
                                      message);
      },
      [] { return std::string("Set_VideoCheck_Option"); });
}
int32_t CardCalls::Set_VideoMask_Option(uint16_t card, uint16_t channel, const VideoCoverMask& mask,
                                        uint32_t colour, bool enable_mask, bool mask_in_record) {
  // Copied like the motion mask. Neither of the two mask calls logs its arguments.
  VideoCoverMask copy = mask;
  return guarded(
      [&] {
        return Set_VideoMask_Option_(card, channel, copy.data(), colour, enable_mask ? 1 : 0,
                                     mask_in_record ? 1 : 0);
      },
      [] { return std::string("Set_VideoMask_Option"); });
}
int32_t CardCalls::Set_Frame_Rate(uint16_t card, uint16_t channel, uint16_t rate) {
  return guarded([&] { return Set_Frame_Rate_(card, channel, rate); },
                 [&] { return text_of("Set_Frame_Rate(%u,%u,%u)", u(card), u(channel), u(rate)); });
}
int32_t CardCalls::Set_Audio_Volume(uint16_t card, uint8_t volume) {
  return guarded([&] { return Set_Audio_Volume_(card, volume); },
                 [&] { return text_of("Set_Audio_Volume(%u,%u)", u(card), u(volume)); });
}
void CardCalls::Set_Form_Hwnd(uint32_t window) {
  // The library function returns nothing, so the lambda supplies a 0 for guarded. The result is
  // dropped: a raise shows only in the log, not to the caller.
  guarded([&] { Set_Form_Hwnd_(window); return 0; },
          [&] { return text_of("Set_Form_Hwnd(%u)", window); });
}
int32_t CardCalls::Set_Video_Server_Option(uint16_t net_channel, uint16_t card, uint16_t channel,
                                           const std::string& title) {
  return guarded([&] { return Set_Video_Server_Option_(net_channel, card, channel, title.c_str()); },
                 [&] {
                   return text_of("Set_Video_Server_Option(%u,%u,%u,%s)", u(net_channel), u(card),
                                  u(channel), title.c_str());
                 });
}
void CardCalls::Video_Server() {
  guarded([&] { Video_Server_(); return 0; }, [] { return std::string("Video_Server"); });
}
// message is handed on as a pointer, so changes the library makes to it reach the caller, even
// when the call raises afterwards.
int32_t CardCalls::NetSend_Msg_Proc(TMessage* message) {
  return guarded([&] { return NetSend_Msg_Proc_(message); }, [] { return std::string("NetSend_Msg_Proc"); });
}
int32_t CardCalls::Get_VideoCheck_State(uint16_t card, uint16_t channel) {
  return guarded([&] { return Get_VideoCheck_State_(card, channel); },
                 [&] { return text_of("Get_VideoCheck_State(%u,%u)", u(card), u(channel)); });
}
int32_t CardCalls::Get_CheckVideo_Blue_State(uint16_t card, uint16_t channel) {
  return guarded([&] { return Get_CheckVideo_Blue_State_(card, channel); },
                 [&] { return text_of("Get_CheckVideo_Blue_State(%u,%u)", u(card), u(channel)); });
}
// The logged text ends at type, with dots for p1 to p5. p5 goes over as a C string, so it stops at
// its first zero byte.
int32_t CardCalls::Set_Video_Parameter(uint16_t card, uint16_t channel, uint16_t type, uint8_t p1,
                                       uint8_t p2, uint16_t p3, int32_t p4, const std::string& p5) {
  return guarded(
      [&] { return Set_Video_Parameter_(card, channel, type, p1, p2, p3, p4, p5.c_str()); },
      [&] { return text_of("Set_Video_Parameter(%u,%u,%u,...)", u(card), u(channel), u(type)); });
}
// Another function without a result, but here the outcome is passed on: 0 means that it returned,
// the fault value that it raised.
int32_t CardCalls::Fast_Record_Return_Option(uint32_t window, uint32_t message) {
  return guarded([&] { Fast_Record_Return_Option_(window, message); return 0; },
                 [&] { return text_of("Fast_Record_Return_Option(%u,%u)", window, message); });
}
int32_t CardCalls::Fast_Record_File_Change(uint16_t card, uint16_t channel,
                                           const std::string& file_name) {
  return guarded([&] { return Fast_Record_File_Change_(card, channel, file_name.c_str()); }, [&] {
    return text_of("Fast_Record_File_Change(%u,%u,%s)", u(card), u(channel), file_name.c_str());
  });
}
int32_t CardCalls::Set_PrepRecode_Time(uint16_t card, uint16_t channel, int32_t seconds) {
  return guarded([&] { return Set_PrepRecode_Time_(card, channel, seconds); }, [&] {
    return text_of("Set_PrepRecode_Time(%u,%u,%d)", u(card), u(channel), seconds);
  });
}
int32_t CardCalls::Zoom_ViewPSet(uint16_t card, uint16_t channel, int32_t left, int32_t top,
                                 int32_t right, int32_t bottom) {
  return guarded([&] { return Zoom_ViewPSet_(card, channel, left, top, right, bottom); }, [&] {
    return text_of("Zoom_ViewPSet(%u,%u,%d,%d,%d,%d)", u(card), u(channel), left, top, right,
                   bottom);
  });
}
int32_t CardCalls::Set_RecMode(uint16_t card, uint16_t channel, bool on) {
  return guarded([&] { return Set_RecMode_(card, channel, on ? 1 : 0); }, [&] {
    return text_of(on ? "Set_RecMode(%u,%u,TRUE)" : "Set_RecMode(%u,%u,False)", u(card),
                   u(channel));
  });
}
// Give the target of value a start value, as the alarm reads do with 0, and use it only after a
// result of 0. The log shows its address.
int32_t CardCalls::IIC_Read(uint16_t card, int32_t device, int32_t reg, int32_t* value) {
  return guarded([&] { return IIC_Read_(card, device, reg, value); }, [&] {
    return text_of("IIC_Read(%u,%d,%d,%lld)", u(card), device, reg, pointer_number(value));
  });
}
// The numbers are logged in decimal: a watchdog kick of card 1 at chip address 0x30 shows as
// IIC_Write(1,48,4,0).
int32_t CardCalls::IIC_Write(uint16_t card, int32_t device, int32_t reg, int32_t value) {
  return guarded([&] { return IIC_Write_(card, device, reg, value); },
                 [&] { return text_of("IIC_Write(%u,%d,%d,%d)", u(card), device, reg, value); });
}
int32_t CardCalls::Set_RotateAngle(uint16_t card, uint16_t channel, int32_t angle) {
  return guarded([&] { return Set_RotateAngle_(card, channel, angle); },
                 [&] { return text_of("Set_RotateAngle(%u,%u,%d)", u(card), u(channel), angle); });
}

// These three go to the library without guarded, so a raise reaches the caller and leaves no entry
// in the log.
void CardCalls::Card_Msg_Proc_1(TMessage* message) { Card_Msg_Proc_1_(message); }
void CardCalls::Card_Msg_Proc_2(TMessage* message) { Card_Msg_Proc_2_(message); }
void CardCalls::Stream_Msg_Proc(TMessage* message) { Stream_Msg_Proc_(message); }

}  // namespace rec
