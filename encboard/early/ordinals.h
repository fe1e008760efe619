// The early build's export table: ordinal number to name. The 56 board
// operations are numbered in the character-code order of their names, the
// four decoder operations follow. The shared library exports exactly these
// names (early.map); the exports test holds the two against each other and
// against the library's dynamic symbols.
#pragma once

// X(ordinal, name)
#define EARLY_ORDINALS(X)            \
  X(1, AdjustMotionDetectPrecision)  \
  X(2, BeginDDPaint)                 \
  X(3, ChannelClose)                 \
  X(4, ChannelOpen)                  \
  X(5, CopyBitmapToYUVSurface)       \
  X(6, DeInitDSPs)                   \
  X(7, DspTestSend)                  \
  X(8, EndDDPaint)                   \
  X(9, ExitDsp)                      \
  X(10, FreeDixrect)                 \
  X(11, GetBoardInfo)                \
  X(12, GetCapability)               \
  X(13, GetChannelHandle)            \
  X(14, GetDSPNum)                   \
  X(15, GetLastErrorNum)             \
  X(16, GetOriginalImage)            \
  X(17, GetSDKVersion)               \
  X(18, GetStreamType)               \
  X(19, GetTimSta)                   \
  X(20, GetTotalChannels)            \
  X(21, GetTotalDSPs)                \
  X(22, GetVideoPara)                \
  X(23, GetVideoSignal)              \
  X(24, Getdspinfo)                  \
  X(25, InitDSPs)                    \
  X(26, InitDsp)                     \
  X(27, Initdixrect)                 \
  X(28, LoadYUVFromBmpFile)          \
  X(29, MotionAnalyzer)              \
  X(30, ReadAviIndexData)            \
  X(31, ReadStreamData)              \
  X(32, RegisterMessageNotifyHandle) \
  X(33, SaveYUVToBmpFile)            \
  X(34, SetAudioPreview)             \
  X(35, SetDefaultQuant)             \
  X(36, SetEncodePictureMode)        \
  X(37, SetIBPMode)                  \
  X(38, SetLogo)                     \
  X(39, SetOsd)                      \
  X(40, SetOsdDisplayMode)           \
  X(41, SetOverlayColorKey)          \
  X(42, SetStreamType)               \
  X(43, SetVideoPara)                \
  X(44, SetupBitrateControl)         \
  X(45, SetupMotionDetection)        \
  X(46, Start)                       \
  X(47, StartMotionDetection)        \
  X(48, StartVideoCapture)           \
  X(49, StartVideoPreview)           \
  X(50, Stop)                        \
  X(51, StopLogo)                    \
  X(52, StopMotionDetection)         \
  X(53, StopVideoCapture)            \
  X(54, StopVideoPreview)            \
  X(55, ZoomViewPset)                \
  X(56, whhh)                        \
  X(57, InitOutput)                  \
  X(58, decode)                      \
  X(59, exit_decoder)                \
  X(60, init_decoder)

namespace encboard::early {
inline constexpr int kOrdinalCount = 60;
inline constexpr int kBoardOperationCount = 56;
}  // namespace encboard::early
