// The recorder's only road to the capture-card library: its ordinals bound
// once through the library's exported ordinal table, and one guarded routine
// per ordinal. A guarded routine calls its ordinal and returns its result; when
// the call raises, it returns -99 (or nothing, for the routines without a
// result) and logs the call with its arguments in "C:\Vql-Video\Bottom.ini"
// [Except], so that a fault inside the library never reaches the recorder's
// code. The three message ordinals (200, 201, 202) are called unguarded.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "cardlink/ordinals.h"

namespace plat {
class Module;
}

namespace rec {

// The ordinals the recorder imports (49). X(name)
#define REC_CARDLINK_IMPORTS(X)                                                                  \
  X(InitMem) X(UnInitMem) X(Get_Card_Count) X(Set_Video_Disp_Option) X(Start_Capture)            \
  X(Stop_Capture)                                                                                 \
  X(Disp_Video) X(UnDisp_Video) X(Set_Record_Audio_Option) X(Record_Video) X(UnRecord_Video)     \
  X(Check_Video) X(UnCheck_Video) X(Listen_Audio) X(UnListen_Audio) X(Enable_Audio_Space)        \
  X(Disable_Audio_Space) X(Set_Text_Option) X(Set_Card_Bright) X(Set_Card_Hue)                   \
  X(Set_Card_Contrast) X(Set_Card_Chroma_U) X(Set_Card_Chroma_V) X(Save_Video_To_Bmp)            \
  X(Set_Compress) X(Set_DataRate) X(Set_Compression) X(Set_VideoCheck_Option)                    \
  X(Set_VideoMask_Option) X(Set_Frame_Rate) X(Set_Audio_Volume) X(Set_Form_Hwnd)                 \
  X(Set_Video_Server_Option) X(Video_Server) X(NetSend_Msg_Proc) X(Get_VideoCheck_State)         \
  X(Get_CheckVideo_Blue_State) X(Set_Video_Parameter) X(Fast_Record_Return_Option)               \
  X(Fast_Record_File_Change) X(Card_Msg_Proc_1) X(Card_Msg_Proc_2) X(Stream_Msg_Proc)            \
  X(Set_PrepRecode_Time) X(Zoom_ViewPSet) X(Set_RecMode) X(IIC_Read) X(IIC_Write)                \
  X(Set_RotateAngle)

inline constexpr const char* kCardlinkLibrary = "Cardlink.DLL";
inline constexpr int32_t kGuardFault = -99;

// 32 x 24 cells of one byte each.
using MotionAreaMask = std::array<uint8_t, 768>;
using VideoCoverMask = std::array<uint8_t, 768>;

// a + b*256 + c*65536 + d*16777216: the bytes a, b, c, d in memory order.
uint32_t PackFourCC(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

class CardCalls {
 public:
  // Loads the capture-card library by name and binds every imported ordinal.
  // nullptr when the library does not load or lacks one of them (the
  // recorder then refuses to start); error says which.
  static std::unique_ptr<CardCalls> load(std::string* error = nullptr);
  // Binds from a table already at hand (tests).
  static std::unique_ptr<CardCalls> bind(const CardlinkOrdinalTable* table,
                                         std::string* error = nullptr);
  ~CardCalls();
  CardCalls(const CardCalls&) = delete;
  CardCalls& operator=(const CardCalls&) = delete;

  int32_t InitMem();
  int32_t UnInitMem();
  // The cards (groups of four channels) the last InitMem formed from the
  // processors the board library reports.
  int32_t Get_Card_Count();
  int32_t Set_Video_Disp_Option(uint16_t card, uint16_t channel, uint32_t window);
  int32_t Start_Capture(uint16_t card, uint16_t channel, uint16_t width, uint16_t height);
  int32_t Stop_Capture(uint16_t card, uint16_t channel);
  int32_t Disp_Video(uint16_t card, uint16_t channel, uint16_t x, uint16_t y, uint16_t width,
                     uint16_t height);
  int32_t UnDisp_Video(uint16_t card, uint16_t channel);
  int32_t Set_Record_Audio_Option(uint16_t card, uint16_t channel, bool with_audio, uint16_t value);
  int32_t Record_Video(uint16_t card, uint16_t channel, const std::string& file_name, uint8_t flag);
  int32_t UnRecord_Video(uint16_t card, uint16_t channel, int32_t* frames);
  int32_t Check_Video(uint16_t card, uint16_t channel);
  int32_t UnCheck_Video(uint16_t card, uint16_t channel);
  int32_t Listen_Audio(uint16_t card);
  int32_t UnListen_Audio(uint16_t card);
  int32_t Enable_Audio_Space(uint16_t card);
  int32_t Disable_Audio_Space(uint16_t card);
  int32_t Set_Text_Option(uint16_t card, uint16_t channel, bool enable, int32_t display_value,
                          uint16_t x, uint16_t y);
  int32_t Set_Card_Bright(uint16_t card, int8_t value);
  int32_t Set_Card_Hue(uint16_t card, int8_t value);
  int32_t Set_Card_Contrast(uint16_t card, uint16_t value);
  int32_t Set_Card_Chroma_U(uint16_t card, uint16_t value);
  int32_t Set_Card_Chroma_V(uint16_t card, uint16_t value);
  int32_t Save_Video_To_Bmp(uint16_t card, uint16_t channel, const std::string& file_name);
  int32_t Set_Compress(uint16_t card, uint16_t channel, uint16_t quantizer);
  int32_t Set_DataRate(uint16_t card, uint16_t channel, uint16_t kbits);
  int32_t Set_Compression(uint16_t card, uint16_t channel, int32_t value);
  int32_t Set_VideoCheck_Option(uint16_t card, uint16_t channel, uint16_t sensitivity,
                                uint16_t value, const MotionAreaMask& mask, uint32_t window,
                                uint32_t message);
  int32_t Set_VideoMask_Option(uint16_t card, uint16_t channel, const VideoCoverMask& mask,
                               uint32_t colour, bool enable_mask, bool mask_in_record);
  int32_t Set_Frame_Rate(uint16_t card, uint16_t channel, uint16_t rate);
  int32_t Set_Audio_Volume(uint16_t card, uint8_t volume);
  void Set_Form_Hwnd(uint32_t window);
  int32_t Set_Video_Server_Option(uint16_t net_channel, uint16_t card, uint16_t channel,
                                  const std::string& title);
  void Video_Server();
  // 0, or the library's answer when a viewer's stream could not start now.
  int32_t NetSend_Msg_Proc(TMessage* message);
  int32_t Get_VideoCheck_State(uint16_t card, uint16_t channel);
  int32_t Get_CheckVideo_Blue_State(uint16_t card, uint16_t channel);
  int32_t Set_Video_Parameter(uint16_t card, uint16_t channel, uint16_t type, uint8_t p1,
                              uint8_t p2, uint16_t p3, int32_t p4, const std::string& p5);
  int32_t Fast_Record_Return_Option(uint32_t window, uint32_t message);
  int32_t Fast_Record_File_Change(uint16_t card, uint16_t channel, const std::string& file_name);
  int32_t Set_PrepRecode_Time(uint16_t card, uint16_t channel, int32_t seconds);
  int32_t Zoom_ViewPSet(uint16_t card, uint16_t channel, int32_t left, int32_t top, int32_t right,
                        int32_t bottom);
  int32_t Set_RecMode(uint16_t card, uint16_t channel, bool on);
  int32_t IIC_Read(uint16_t card, int32_t device, int32_t reg, int32_t* value);
  int32_t IIC_Write(uint16_t card, int32_t device, int32_t reg, int32_t value);
  int32_t Set_RotateAngle(uint16_t card, uint16_t channel, int32_t angle);

  // The message ordinals, unguarded: the main window's handlers call them.
  void Card_Msg_Proc_1(TMessage* message);
  void Card_Msg_Proc_2(TMessage* message);
  void Stream_Msg_Proc(TMessage* message);

 private:
  CardCalls() = default;
  std::unique_ptr<plat::Module> module_;
#define REC_CARDLINK_SLOT(name) cardlink::fn::name* name##_ = nullptr;
  REC_CARDLINK_IMPORTS(REC_CARDLINK_SLOT)
#undef REC_CARDLINK_SLOT
};

}  // namespace rec
