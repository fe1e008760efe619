// The capture-card library's interface: its numbered operations. The library
// exports one table (ordinal number to function) and no names; a caller looks
// up each ordinal it uses in the table and calls it with the signature given
// here. The names are the ones under which the recorder logs its calls.
//
// Card and channel numbers are 16-bit unsigned values (cards from 1, channels
// 1 to 4). Results: -1 and -2 (and the other small negatives a row names) for
// an invalid card or channel, -10 no channel handle, -215 the normal result of
// InitMem.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The window message record that the recorder's handlers pass by pointer
// (Msg, WParam, LParam, Result; 32 bits each).
struct TMessage {
  // The handlers at ordinals 82, 200, 201, 202 and 208 take this record through a plain pointer,
  // so field order and widths are part of the interface: four fields of 4 bytes, 16 bytes in all.
  // Inserting, reordering or widening a field would make a caller and a library built from
  // different headers read each other's values at the wrong offsets.
  uint32_t Msg;
  // Signed, so a value with the top bit set reads as negative: the bits 0xFFFFFFFF arrive as -1.
  // Convert to uint32_t before shifting right or comparing sizes.
  int32_t WParam;
  // Also 32 bits whatever the build, so in a 64-bit process a full pointer does not fit here.
  int32_t LParam;
  // The handlers at 200, 201, 202 and 208 return void and get a pointer to non-const, so in their
  // signatures this record is the only way to pass an answer back. Ordinal 82 has an int32_t
  // return value as well.
  int32_t Result;
};

// X(ordinal, name, result type, parameter list)
#define CARDLINK_ORDINALS(X)                                                                      \
  X(5, InitMem, int32_t, ())                                                                      \
  X(6, UnInitMem, int32_t, ())                                                                    \
  X(7, Get_Card_Count, uint8_t, ())                                                               \
  X(8, Set_Video_Disp_Option, int32_t, (uint16_t card, uint16_t channel, uint32_t window))        \
  X(9, Set_Video_Disp_Rect, int32_t,                                                              \
    (uint16_t card, uint16_t channel, uint16_t x, uint16_t y, uint16_t width, uint16_t height))   \
  X(10, Get_Video_Disp_Rect, int32_t,                                                             \
    (uint16_t card, uint16_t channel, uint16_t* x, uint16_t* y, uint16_t* width,                  \
     uint16_t* height))                                                                           \
  X(11, Start_Capture, int32_t, (uint16_t card, uint16_t channel, uint16_t width, uint16_t height)) \
  X(12, Stop_Capture, int32_t, (uint16_t card, uint16_t channel))                                 \
  X(13, Disp_Video, int32_t,                                                                      \
    (uint16_t card, uint16_t channel, uint16_t x, uint16_t y, uint16_t width, uint16_t height))   \
  X(14, UnDisp_Video, int32_t, (uint16_t card, uint16_t channel))                                 \
  X(15, Set_Record_Audio_Option, int32_t,                                                         \
    (uint16_t card, uint16_t channel, uint8_t with_audio, uint16_t value))                        \
  X(16, Record_Video, int32_t,                                                                    \
    (uint16_t card, uint16_t channel, const char* file_name, uint8_t ignored))                    \
  X(17, UnRecord_Video, int32_t, (uint16_t card, uint16_t channel, int32_t* frames))              \
  X(18, Check_Video, int32_t, (uint16_t card, uint16_t channel))                                  \
  X(19, UnCheck_Video, int32_t, (uint16_t card, uint16_t channel))                                \
  X(20, Listen_Audio, int32_t, (uint16_t card))                                                   \
  X(21, UnListen_Audio, int32_t, (uint16_t card))                                                 \
  X(22, Set_Thread_Priority_1, void, (uint8_t priority))                                          \
  X(23, Set_Thread_Priority_2, void, (uint8_t priority))                                          \
  X(24, Set_Thread_Priority_3, void, (uint8_t priority))                                          \
  X(25, Set_Thread_Priority_4, void, (uint8_t priority))                                          \
  X(26, Enable_Audio_Space, int32_t, (uint16_t card))                                             \
  X(27, Disable_Audio_Space, int32_t, (uint16_t card))                                            \
  X(28, Set_Text_Option, int32_t,                                                                 \
    (uint16_t card, uint16_t channel, uint8_t enable, int32_t display_value, uint16_t x,          \
     uint16_t y))                                                                                 \
  X(29, Set_Card_Bright, int32_t, (uint16_t card, int8_t value))                                  \
  X(30, Get_Card_Bright, int32_t, (uint16_t card, uint8_t* value))                                \
  X(31, Set_Card_Hue, int32_t, (uint16_t card, int8_t value))                                     \
  X(32, Get_Card_Hue, int32_t, (uint16_t card, uint8_t* value))                                   \
  X(33, Set_Card_Contrast, int32_t, (uint16_t card, uint16_t value))                              \
  X(34, Get_Card_Contrast, int32_t, (uint16_t card, uint16_t* value))                             \
  X(35, Set_Card_Chroma_U, int32_t, (uint16_t card, uint16_t value))                              \
  X(36, Get_Card_Chroma_U, int32_t, (uint16_t card, uint16_t* value))                             \
  X(37, Set_Card_Chroma_V, int32_t, (uint16_t card, uint16_t value))                              \
  X(38, Get_Card_Chroma_V, int32_t, (uint16_t card, uint16_t* value))                             \
  X(39, Get_Card_HDelay, int32_t, (uint16_t card, uint8_t* value))                                \
  X(40, Set_Card_HDelay, int32_t, (uint16_t card, uint8_t value))                                 \
  X(41, Get_Card_VDelay, int32_t, (uint16_t card, uint8_t* value))                                \
  X(42, Set_Card_VDelay, int32_t, (uint16_t card, uint8_t value))                                 \
  X(43, Save_Video_To_Bmp, int32_t, (uint16_t card, uint16_t channel, const char* file_name))     \
  X(44, Set_KeyFrame_Interval, int32_t, (uint16_t card, uint16_t channel, uint16_t frames))       \
  X(45, Set_Compress, int32_t, (uint16_t card, uint16_t channel, uint16_t quantizer))             \
  X(46, Set_DataRate, int32_t, (uint16_t card, uint16_t channel, uint16_t kbits))                 \
  X(47, Get_KeyFrame_Interval, int32_t, (uint16_t card, uint16_t channel, uint16_t* frames))      \
  X(48, Get_Compress, int32_t, (uint16_t card, uint16_t channel, uint16_t* quantizer))            \
  X(49, Get_DataRate, int32_t, (uint16_t card, uint16_t channel, uint16_t* kbits))                \
  X(50, Set_Compression, int32_t, (uint16_t card, uint16_t channel, int32_t value))               \
  X(51, Get_Compression, int32_t, (uint16_t card, uint16_t channel, int32_t* value))              \
  X(52, Set_Card_Port_Mask, int32_t, (uint16_t card, uint32_t value))                             \
  X(53, Get_Card_Port_Mask, int32_t, (uint16_t card, uint32_t* value))                            \
  X(54, Set_Card_Port_Data, int32_t, (uint16_t card, uint32_t value))                             \
  X(55, Get_Card_Port_Data, int32_t, (uint16_t card, uint32_t* value))                            \
  X(56, Check_Card_Option, int32_t, (uint16_t card, int32_t a, int32_t b, int32_t c))             \
  X(57, Set_Card_Flag, int32_t, (uint16_t card))                                                  \
  X(58, Clear_Card_Flag, int32_t, (uint16_t card))                                                \
  X(59, Set_VideoCheck_Option, int32_t,                                                           \
    (uint16_t card, uint16_t channel, uint16_t sensitivity, uint16_t ignored,                     \
     const uint8_t* mask, uint32_t window, uint32_t message))                                     \
  X(60, Get_VideoCheck_Option, int32_t,                                                           \
    (uint16_t card, uint16_t channel, uint16_t* sensitivity, void* ignored, uint8_t* mask,        \
     uint32_t* window, uint32_t* message))                                                        \
  X(61, Set_VideoMask_Option, int32_t,                                                            \
    (uint16_t card, uint16_t channel, const uint8_t* mask, uint32_t colour, uint8_t enable_mask,   \
     uint8_t mask_in_record))                                                                     \
  X(62, Get_VideoMask_Option, int32_t,                                                            \
    (uint16_t card, uint16_t channel, uint8_t* mask, uint32_t* colour, uint8_t* enable_mask,      \
     uint8_t* mask_in_record))                                                                    \
  X(63, Set_Channel_Flag, int32_t, (uint16_t card, uint16_t channel, uint8_t flag))               \
  X(64, Get_Channel_Flag, int32_t, (uint16_t card, uint16_t channel, uint8_t* flag))              \
  X(67, Set_Frame_Rate, int32_t, (uint16_t card, uint16_t channel, uint16_t rate))                \
  X(68, Get_Frame_Rate, int32_t, (uint16_t card, uint16_t channel, uint16_t* rate))               \
  X(69, Get_Card_Text, int32_t, (uint16_t card, const char** text))                               \
  X(70, Open_Audio_Preview, int32_t, (int32_t ignored, uint16_t card))                            \
  X(71, Close_Audio_Preview, int32_t, ())                                                         \
  X(72, Set_Audio_Volume, int32_t, (uint16_t card, uint8_t volume))                               \
  X(73, Get_Dll_Version, int32_t, ())                                                             \
  X(74, Set_Form_Hwnd, void, (uint32_t window))                                                   \
  X(75, Set_Alarm_Option, int32_t,                                                                \
    (uint16_t card, uint16_t channel, int32_t a, int32_t b, uint8_t c, uint8_t d, int32_t ignored, \
     int32_t ignored2))                                                                           \
  X(76, Set_Alarm_Flag, int32_t, (uint16_t card, uint16_t channel))                               \
  X(77, Clear_Alarm_Flag, int32_t, (uint16_t card, uint16_t channel))                             \
  X(78, Set_Video_Server_Option, int32_t,                                                         \
    (uint16_t net_channel, uint16_t card, uint16_t channel, const char* title))                   \
  X(79, Video_Server, void, ())                                                                   \
  X(80, Start_Net_Video, int32_t, (uint16_t card, uint16_t channel))                              \
  X(81, Stop_Net_Video, int32_t, (uint16_t card, uint16_t channel))                               \
  X(82, NetSend_Msg_Proc, int32_t, (TMessage * message))                                          \
  X(83, Reserved_83, void, (int32_t ignored))                                                     \
  X(88, Check_Channel, int32_t, (uint16_t card, uint16_t channel, int32_t ignored))               \
  X(92, Check_Dma_Stall, int32_t, (uint16_t card))                                                \
  X(93, Reserved_93, int32_t, (int32_t ignored))                                                  \
  X(94, Reserved_94, int32_t, ())                                                                 \
  X(96, Set_Card_Mode, int32_t, (uint16_t card, uint16_t mode))                                   \
  X(97, Get_Channel_Value, int32_t, (uint16_t card, uint16_t channel))                            \
  X(98, Get_VideoCheck_State, int32_t, (uint16_t card, uint16_t channel))                         \
  X(99, Get_CheckVideo_Blue_State, int32_t, (uint16_t card, uint16_t channel))                    \
  X(100, Set_Video_Parameter, int32_t,                                                            \
    (uint16_t card, uint16_t channel, uint16_t type, uint8_t p1, uint8_t p2, uint16_t p3,         \
     int32_t p4, const char* p5))                                                                 \
  X(101, Get_Video_Parameter, int32_t,                                                            \
    (uint16_t card, uint16_t channel, uint16_t type, uint8_t* p1, uint8_t* p2, uint16_t* p3,      \
     int32_t* p4, void* ignored))                                                                 \
  X(102, Check_Card, int32_t, (uint16_t card, int32_t ignored))                                   \
  X(104, Get_Build_Date, int32_t, ())                                                             \
  X(105, Get_Tick_Flag, int32_t, (uint8_t n))                                                     \
  X(106, Fast_Record_Return_Option, void, (uint32_t window, uint32_t message))                    \
  X(107, Fast_Record_File_Change, int32_t, (uint16_t card, uint16_t channel, const char* name))   \
  X(200, Card_Msg_Proc_1, void, (TMessage * message))                                             \
  X(201, Card_Msg_Proc_2, void, (TMessage * message))                                             \
  X(202, Stream_Msg_Proc, void, (TMessage * message))                                             \
  X(203, Reserved_203, void, (int32_t ignored))                                                   \
  X(204, Read_Card_Register, int32_t,                                                             \
    (uint16_t card, uint16_t offset, uint8_t width, uint8_t* v8, uint16_t* v16, uint32_t* v32))   \
  X(205, Write_Card_Register, int32_t,                                                            \
    (uint16_t card, uint16_t offset, uint8_t width, uint8_t v8, uint16_t v16, uint32_t v32))      \
  X(206, Start_Audio_Preview, int32_t, (uint16_t card))                                           \
  X(207, Stop_Audio_Preview, int32_t, (int32_t ignored))                                          \
  X(208, Stream_Read_Proc, void, (TMessage * message))                                            \
  X(209, Set_PrepRecode_Time, int32_t, (uint16_t card, uint16_t channel, int32_t seconds))        \
  X(210, Set_HighDefinition, int32_t, (uint16_t card, uint16_t channel))                          \
  X(211, Zoom_ViewPSet, int32_t,                                                                  \
    (uint16_t card, uint16_t channel, int32_t left, int32_t top, int32_t right, int32_t bottom))  \
  X(212, Set_RecMode, int32_t, (uint16_t card, uint16_t channel, uint8_t on))                     \
  X(213, IIC_Read, int32_t, (uint16_t card, int32_t device, int32_t reg, int32_t* value))         \
  X(214, IIC_Write, int32_t, (uint16_t card, int32_t device, int32_t reg, int32_t value))         \
  X(215, Set_RotateAngle, int32_t, (uint16_t card, uint16_t channel, int32_t angle))

// One entry of the exported table.
struct CardlinkOrdinal {
  // The key of the entry, not its position: the numbers start at 5 and have gaps (64 is followed
  // by 67, 107 by 200), so an entry must be searched for and cannot be indexed by its ordinal.
  uint16_t ordinal;
  // The signature is lost in void*. A caller has to convert the address back to a pointer to the
  // matching type in cardlink::fn, and nothing at run time notices a wrong choice: binding
  // compares numbers only. When a row's parameters change, callers built with the old row still
  // bind and then pass the old arguments.
  void* function;
};

// The one exported object. While the library could not bind its own imports
// when it was loaded, the table holds no entries and load_error says why: a
// caller's binding then fails as an unresolved import fails a program's start.
struct CardlinkOrdinalTable {
  // Zero is the mark of a failed load. bind_ordinals tests it before it looks at any entry, and
  // the loop in find_ordinal does not run, so entries is not read in that state.
  uint32_t count;
  // Must point to at least count entries whenever count is not zero, as find_ordinal does not test
  // the pointer. Binding copies the function addresses out, so bound slots no longer need this
  // array, but they still point into the library, which has to stay loaded as long as they are
  // called.
  const CardlinkOrdinal* entries;  // ascending ordinals
  // Read only when count is 0. A null pointer is accepted and treated like the empty string. The
  // text is copied into the caller's std::string, so the caller's message does not depend on this
  // pointer afterwards.
  const char* load_error;          // "" when loaded
};

// A string, so that it can be handed to a run-time symbol lookup. The compiler cannot compare it
// with the name of the exported object: both must be changed together, or the lookup finds
// nothing.
#define CARDLINK_TABLE_SYMBOL "Cardlink_Ordinal_Table"

namespace cardlink {

// Ordinal numbers by name (cardlink::ord::InitMem == 5) and function types
// (cardlink::fn::InitMem).
namespace ord {
// The row X(5, InitMem, int32_t, ()) becomes "inline constexpr uint16_t InitMem = 5;". The result
// type and parameters are dropped here. The inline lets many source files include the header and
// share one constant. Two rows with the same name fail to compile as a redefinition, but two rows
// with the same number compile without complaint, so a new number must be checked by hand.
#define CARDLINK_ORD_CONSTANT(n, name, ret, params) inline constexpr uint16_t name = n;
// One expansion of the whole list, so a row added above gets its constant here and its function
// type below with no further edit.
CARDLINK_ORDINALS(CARDLINK_ORD_CONSTANT)
#undef CARDLINK_ORD_CONSTANT
}  // namespace ord
namespace fn {
// The row for Get_Card_Count becomes "using Get_Card_Count = uint8_t ();". This is a function
// type, not a pointer, so a slot is declared as cardlink::fn::Get_Card_Count*. The parentheses
// around each parameter list keep its commas from splitting it into several macro arguments, and
// the parameter names inside it have no effect on the type.
#define CARDLINK_FN_TYPE(n, name, ret, params) using name = ret params;
// The same names appear three times: as numbers in ord, as types in fn and as the functions
// themselves directly in cardlink, for example Record_Video. The two inner namespaces keep them
// from clashing.
CARDLINK_ORDINALS(CARDLINK_FN_TYPE)
#undef CARDLINK_FN_TYPE
}  // namespace fn

// The function of an ordinal, or nullptr when the table lacks it.
inline void* find_ordinal(const CardlinkOrdinalTable* table, uint16_t ordinal) {
  // Serves direct callers, who may pass on the result of a failed symbol lookup. bind_ordinals has
  // already ruled out a null table before it calls.
  if (table == nullptr) return nullptr;
  // A linear scan that does not use the ascending order: in a table starting 5, 6, 7, ordinal 7 is
  // found at i = 2. Should a number occur twice, the entry nearer the start wins. Binding scans
  // from the start again for each wanted ordinal, so look a function up once and keep the address.
  for (uint32_t i = 0; i < table->count; ++i)
    if (table->entries[i].ordinal == ordinal) return table->entries[i].function;
  // Reached for a number in a gap, such as 65, and for an empty table. An entry whose function is
  // null gives the same answer, so a caller cannot tell the two apart.
  return nullptr;
}

// Binds every (ordinal, slot) pair: true when all were found. Otherwise the
// slots are left null and *error (when given) names the library's load error
// or the first ordinal missing.
inline bool bind_ordinals(const CardlinkOrdinalTable* table,
                          const std::vector<std::pair<uint16_t, void**>>& wanted,
                          std::string* error = nullptr) {
  // Handled before the search so that a failed load is reported with its cause and not as the
  // first wanted ordinal missing. An empty table fails even when wanted is empty, whereas a filled
  // table with nothing wanted succeeds.
  if (table == nullptr || table->count == 0) {
    // The tests below run in the order table, pointer, first character, each one guarding the read
    // in the next. If any of them fails, the general text is used.
    if (error != nullptr)
      *error = table != nullptr && table->load_error != nullptr && *table->load_error
                   ? std::string(table->load_error)
                   : std::string("the library exports no ordinals");
    // The vector is const, but the slots it points to are written. Each w.second must be a valid
    // address, as it is not tested here or further down. Clearing also removes addresses left from
    // an earlier binding.
    for (auto& w : wanted) *w.second = nullptr;
    return false;
  }
  // The slots are filled one by one, so until the function returns some may be set and others not;
  // no other thread should call through them meanwhile. The order of wanted decides which missing
  // ordinal is named, and if one slot is listed twice the later pair wins.
  for (auto& w : wanted) {
    // The table is known to be non-null with at least one entry at this point, so a null result
    // concerns this ordinal alone.
    void* f = find_ordinal(table, w.first);
    if (f == nullptr) {
      // Gives the number and not the name, for example "ordinal 65 not found"; the list at the top
      // of the header leads back to the name.
      if (error != nullptr) *error = "ordinal " + std::to_string(w.first) + " not found";
      // Takes back the pairs already bound. With 5, 16 and 65 wanted and 65 absent, the slots for
      // 5 and 16 were filled in the first two rounds and are cleared here with the third, so the
      // result is all or nothing.
      for (auto& v : wanted) *v.second = nullptr;
      // Stops at the first gap, so further missing ordinals show up only after this one is
      // supplied.
      return false;
    }
    *w.second = f;
  }
  // Here each slot holds a non-null address. *error is not touched on success and may still hold
  // older text, so judge the outcome by the return value.
  return true;
}

}  // namespace cardlink
