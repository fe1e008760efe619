// What the capture-card library calls in other libraries, bound by name when
// the library is loaded: 43 exports of the encoder-board library (file
// "Encboard4.DLL"), the video server library and the physical-memory library.
// A library that lacks one of them fails the load.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "outside/kzio/kzio.h"
#include "vidhost/vidhost.h"

namespace plat {
// A forward declaration is enough here because the header only passes a reference to a vector of
// unique_ptr. Code that appends to that vector or destroys its elements needs the complete type.
class Module;
}

namespace cardlink {

// The stream callback registered with the encoder-board library: (processor
// number, byte count, chunk block, 0, 1).
using StreamReadCallback = void (*)(uint32_t channel, uint32_t bytes, const void* block, int32_t,
                                    int32_t);

// X(name, function type)
#define CARDLINK_ENCBOARD_IMPORTS(X)                                                              \
  X(InitDSPs, int32_t (*)())                                                                      \
  X(DeInitDSPs, int32_t (*)())                                                                    \
  X(ChannelOpen, int32_t (*)(int32_t index))                                                      \
  X(ChannelClose, int32_t (*)(int32_t handle))                                                    \
  X(StartVideoPreview, int32_t (*)(int32_t, int32_t, void* rect, int32_t, int32_t, int32_t))      \
  X(StopVideoPreview, int32_t (*)(int32_t))                                                       \
  X(SetVideoPara, int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t))                       \
  X(GetVideoPara, int32_t (*)(int32_t, uint32_t*, int32_t*, int32_t*, int32_t*, int32_t*))        \
  X(GetVideoSignal, int32_t (*)(int32_t))                                                         \
  X(SetStreamType, int32_t (*)(int32_t, int32_t))                                                 \
  X(GetStreamType, int32_t (*)(int32_t, uint16_t*))                                               \
  X(StartMotionDetection, int32_t (*)(int32_t))                                                   \
  X(StopMotionDetection, int32_t (*)(int32_t))                                                    \
  X(SetAudioPreview, int32_t (*)(int32_t, int32_t))                                               \
  X(RegStreamReadCallback, int32_t (*)(StreamReadCallback))                                       \
  X(HightdefinitionSet, int32_t (*)(int32_t))                                                     \
  X(SetRecMode, int32_t (*)(int32_t, int32_t))                                                    \
  X(AviStreamCaptureStart, int32_t (*)(int32_t, const char*))                                     \
  X(AviStreamCaptureCut, int32_t (*)(int32_t))                                                    \
  X(SetPrepRecodeTime, int32_t (*)(int32_t, int32_t))                                             \
  X(SetSubSmooth, int32_t (*)(int32_t, int32_t, int32_t))                                         \
  X(ReadBitStreamData, int32_t (*)(int32_t, void*, uint32_t*))                                    \
  X(ReadStreamData, int32_t (*)(int32_t, void*, uint32_t*, uint32_t*))                            \
  X(RegisterMessageNotifyHandle, int32_t (*)(uint32_t, uint32_t))                                 \
  X(StartNetVideoCapture, int32_t (*)(int32_t))                                                   \
  X(StopNetVideoCapture, int32_t (*)(int32_t))                                                    \
  X(SetIBPMode, int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t))                         \
  X(SetDefaultQuant, int32_t (*)(int32_t, int32_t, int32_t, int32_t))                             \
  X(SetOsd, int32_t (*)(int32_t, int32_t))                                                        \
  X(SetupMotionDetection, int32_t (*)(int32_t, const void*, int32_t))                             \
  X(AdjustMotionDetectPrecision, int32_t (*)(int32_t, int32_t, int32_t, int32_t))                 \
  X(SetupBitrateControl, int32_t (*)(int32_t, int32_t))                                           \
  X(SetupQuanlityControl, int32_t (*)(int32_t, int32_t))                                          \
  X(SetOverlayColorKey, int32_t (*)(uint32_t))                                                    \
  X(SetOsdDisplayMode,                                                                            \
    int32_t (*)(int32_t, int32_t, int32_t, int32_t, const void*, const void*))                    \
  X(ZoomViewPset, int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t))                       \
  X(FreeOverlay, void (*)())                                                                      \
  X(RestoreOverlay, uint8_t (*)())                                                                \
  X(SetRotateAngle, int32_t (*)(int32_t, int32_t))                                                \
  X(SnapBitMap, int32_t (*)(int32_t, const char*))                                                \
  X(SetVideoCover, uint8_t (*)(int32_t, const uint8_t*))                                          \
  X(iicRead, int32_t (*)(int32_t, int32_t, int32_t, int32_t*))                                    \
  X(iicWrite, int32_t (*)(int32_t, int32_t, int32_t, int32_t))

// Unlike the encoder-board list, which spells its types out by hand, this one takes each type from
// the declaration in vidhost.h, so a changed signature there carries over to the field and to the
// calls made through it. decltype does not evaluate its operand, so naming a function here neither
// calls it nor needs it at link time.
#define CARDLINK_VIDHOST_IMPORTS(X)                    \
  X(Create_Video_Servoice, decltype(&::Create_Video_Servoice)) \
  X(Close_Video_Servoice, decltype(&::Close_Video_Servoice))   \
  X(Set_Msg_Hanel, decltype(&::Set_Msg_Hanel))                 \
  X(Set_NetServer_Option, decltype(&::Set_NetServer_Option))   \
  X(Set_Video_Option, decltype(&::Set_Video_Option))           \
  X(Fill_Compress_Data, decltype(&::Fill_Compress_Data))       \
  X(Fill_Bit_Data, decltype(&::Fill_Bit_Data))                 \
  X(Stop_Listen, decltype(&::Stop_Listen))

// Adding an entry to one of these lists creates both the field below and the lookup in
// bind_imports. The entry's name is also the string looked up, so it must match the export letter
// for letter, odd spellings included.
#define CARDLINK_KZIO_IMPORTS(X)                         \
  X(InitializeWinIo, decltype(&::InitializeWinIo))       \
  X(MapPhysToLin, decltype(&::MapPhysToLin))

// A function pointer type cannot simply be followed by a name: "int32_t (*)(int32_t) ChannelClose"
// is not a valid declaration. Wrapping it in type_identity_t lets the type stand in front, giving
// "std::type_identity_t<int32_t (*)(int32_t)> ChannelClose = nullptr;". Commas inside a parameter
// list are protected by its parentheses, so the type still arrives as one macro argument.
#define CARDLINK_IMPORT_FIELD(name, type) std::type_identity_t<type> name = nullptr;
// Holds one pointer per list entry, null until bind_imports or a test's table fills it. Calling
// through a null slot is undefined, so the imports must be bound before a channel operation
// reaches them.
struct EncboardImports {
  // The field macro supplies each semicolon, so none follows the expansion.
  CARDLINK_ENCBOARD_IMPORTS(CARDLINK_IMPORT_FIELD)
};
// The way out to the video server: stream_read_callback passes stream chunks through
// Fill_Compress_Data, and refresh_card_descriptions sends the host window and the picture options.
struct VidhostImports {
  CARDLINK_VIDHOST_IMPORTS(CARDLINK_IMPORT_FIELD)
};
// Its two exports are as mandatory as the rest: if either is missing, the whole bind fails, even
// when the other two libraries resolved completely.
struct KzioImports {
  CARDLINK_KZIO_IMPORTS(CARDLINK_IMPORT_FIELD)
};
#undef CARDLINK_IMPORT_FIELD

// A plain set of pointers that owns no library, so copying it is cheap but does not keep the code
// behind it loaded; that is the job of the module handles. bind_imports fills a local copy and
// assigns it whole, so a failed bind leaves the caller's table as it was. unload_library resets
// every slot to null by assigning a fresh Imports, and tests can install a table of their own
// functions without loading a library.
struct Imports {
  // Channel operations call through this group, mostly with the channel's ChannelHandle as first
  // argument; operations on a whole card, such as the two-wire bus, use the handle of channel 1.
  EncboardImports enc;
  VidhostImports vid;
  // Bound last, so an error about this group means that the other two libraries loaded and all
  // their imports resolved.
  KzioImports kz;
};

// The file names under which the libraries are loaded.
inline constexpr const char* kEncboardLibrary = "Encboard4.DLL";
// Besides being the name to load, this text opens the message for a missing export, as in
// "Vidhost.DLL lacks Stop_Listen".
inline constexpr const char* kVidhostLibrary = "Vidhost.DLL";
// Loaded third, and before any export is looked up, so a library that cannot be loaded is reported
// ahead of a missing export in another.
inline constexpr const char* kKzioLibrary = "kzio.DLL";

// Loads the three libraries by name and resolves every import. On success the
// modules are appended to `held` (they must stay loaded while the imports are
// used) and true is returned; otherwise nothing is kept and *error says which
// library or import was missing.
bool bind_imports(Imports& out, std::vector<std::unique_ptr<plat::Module>>& held,
                  std::string* error);

}  // namespace cardlink
