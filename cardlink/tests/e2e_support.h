// The capture-card library as the recorder drives it, end to end: the shared
// library loaded by name and bound through its ordinal table, over the real
// encoder-board library, video server and physical-memory library on four
// simulated processors showing the test pattern (the second without a
// signal at its input). A window of the test's thread stands in for the
// recorder's main window: it takes the boards' data notices and hands them to
// Stream_Read_Proc, as the recorder does.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cardlink/ordinals.h"
#include "encboard/aviformat/avi_reader.h"
#include "encboard/aviformat/testing/chunk_tally.h"
#include "platform/dll_names.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_root.h"

namespace carde2e {

inline constexpr uint32_t kCardStreamMessage = 5024;

struct Ops {
#define CARDE2E_SLOT(n, name, ret, params) cardlink::fn::name* name = nullptr;
  CARDLINK_ORDINALS(CARDE2E_SLOT)
#undef CARDE2E_SLOT
};

class CardE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new vqltest::TempRoot;
    {
      std::ofstream f(root_->path() / "simhw.ini");
      f << "[Processors]\r\nCount=4\r\n[Video]\r\nStandard=PAL\r\nSource=pattern\r\n"
        << "[Dsp1]\r\nNoSignal=1\r\n" << extra_simhw_ini_;
    }
    plat::register_library("Cardlink.DLL", CARDLINK_SO);
    plat::register_library("Encboard4.DLL", ENCBOARD_SO);
    plat::register_library("Vidhost.DLL", VIDHOST_SO);
    plat::register_library("kzio.DLL", KZIO_SO);
    std::string error;
    module_ = plat::Module::load("Cardlink.DLL", &error).release();
    ASSERT_NE(module_, nullptr) << error;
    auto* t = static_cast<const CardlinkOrdinalTable*>(module_->symbol(CARDLINK_TABLE_SYMBOL));
    ASSERT_NE(t, nullptr);
    ASSERT_GT(t->count, 0u) << t->load_error;
    std::vector<std::pair<uint16_t, void**>> wanted;
#define CARDE2E_BIND(n, name, ret, params) wanted.emplace_back(n, reinterpret_cast<void**>(&ops_.name));
    CARDLINK_ORDINALS(CARDE2E_BIND)
#undef CARDE2E_BIND
    ASSERT_TRUE(cardlink::bind_ordinals(t, wanted, &error)) << error;

    window_ = plat::create_window("TCardE2E", "cardlink e2e", [](const plat::Msg& m) -> plat::LResult {
      if (m.message == kCardStreamMessage) {
        TMessage t{m.message, static_cast<int32_t>(m.wparam), static_cast<int32_t>(m.lparam), 0};
        ops_.Stream_Read_Proc(&t);
      }
      return 0;
    });
    ASSERT_NE(window_, 0u);
    ASSERT_EQ(ops_.InitMem(), -215);
    ops_.Set_Form_Hwnd(window_);
    for (uint16_t ch = 1; ch <= 4; ++ch) ASSERT_EQ(ops_.Start_Capture(1, ch, 352, 288), 0);
    ASSERT_TRUE(plat::create_directories("C:\\Rec"));
    ASSERT_TRUE(plat::create_directories("C:\\Snap"));
  }

  static void TearDownTestSuite() {
    if (ops_.UnInitMem != nullptr) {
      for (uint16_t ch = 1; ch <= 4; ++ch) ops_.Stop_Capture(1, ch);
      ops_.UnInitMem();
    }
    pump_for(std::chrono::milliseconds(0));
    if (window_ != 0) plat::destroy_window(window_);
    // The libraries stay loaded with the process, as imports do.
    delete root_;
    root_ = nullptr;
  }

  // Handles the window's messages for the given time.
  static void pump_for(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    plat::Msg m;
    do {
      while (plat::peek_message(m, 0)) plat::dispatch_message(m);
      if (std::chrono::steady_clock::now() >= until) break;
      if (plat::peek_message(m, 20)) plat::dispatch_message(m);
    } while (std::chrono::steady_clock::now() < until);
  }

  // Handles messages until `done` holds or the (generous) time is up.
  static bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      pump_for(std::chrono::milliseconds(100));
    }
    return done();
  }

  // Records channel 1 for `seconds` after `pre` seconds of pre-record, with the
  // recorder's order of setting calls, and checks the file against the frame
  // count UnRecord_Video gives. Without sound the file has the video stream
  // alone; with sound a speech stream beside it.
  static void record_and_check(const std::string& path, int pre, int seconds, bool with_sound = false) {
    ASSERT_EQ(ops_.Set_PrepRecode_Time(1, 1, pre), 0);
    ASSERT_EQ(ops_.Set_Frame_Rate(1, 1, 25), 0);
    ASSERT_EQ(ops_.Set_Compression(1, 1, 0x3234706D), 0);
    ASSERT_EQ(ops_.Set_DataRate(1, 1, 500), 0);
    ASSERT_EQ(ops_.Set_Compress(1, 1, 7), 0);
    ASSERT_EQ(ops_.Set_Record_Audio_Option(1, 1, with_sound ? 1 : 0, 0), 0);
    pump_for(std::chrono::seconds(pre + 2));  // key pictures for the pre-record in hand
    ASSERT_EQ(ops_.Record_Video(1, 1, path.c_str(), 0), 0);
    EXPECT_EQ(ops_.Record_Video(1, 1, path.c_str(), 0), 0);  // already recording
    pump_for(std::chrono::seconds(seconds));
    int32_t frames = -1;
    ASSERT_EQ(ops_.UnRecord_Video(1, 1, &frames), 0);
    ASSERT_GT(frames, 0);

    // The file: pictures (the count given) and fill frames for pictures the
    // board missed, the first a key picture.
    const auto [pictures, fill, speech, first_key] = vqltest::tally_chunks(aviformat::walk_chunks(path));
    EXPECT_EQ(pictures, static_cast<uint32_t>(frames));
    EXPECT_TRUE(first_key);
    check_streams(path, with_sound, speech);
    // The pre-record reaches back before the start: the file spans more than
    // the recorded seconds.
    EXPECT_GT(pictures + fill, static_cast<uint32_t>(seconds * 25 + pre * 25 / 2))
        << pictures << " pictures, " << fill << " fill frames";

    if (!vqltest::have_program("ffprobe")) GTEST_SKIP() << "no ffprobe";
    auto host = plat::host_path(path);
    ASSERT_TRUE(host);
    auto r = vqltest::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                   "-show_entries", "stream=nb_frames", "-of",
                                   "default=noprint_wrappers=1", host->string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("nb_frames=" + std::to_string(pictures + fill)), std::string::npos)
        << r.output << " (" << frames << " pictures, " << fill << " fill frames)";
    if (fill == 0) {
      EXPECT_NE(r.output.find("nb_frames=" + std::to_string(frames)), std::string::npos) << r.output;
    }
    // ffprobe sees the streams the header gives.
    auto streams = vqltest::run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                         "csv=p=0", host->string()});
    ASSERT_EQ(streams.exit_code, 0) << streams.output;
    EXPECT_EQ(streams.output, with_sound ? "video\naudio\n" : "video\n");
  }

  // The header's stream layout, byte for byte where it is fixed: one stream
  // with JUNK from byte 212, or the speech stream list at 212 and JUNK at 314.
  static void check_streams(const std::string& path, bool with_sound, uint32_t speech_chunks) {
    auto head = plat::read_file(path, 64u << 20);
    ASSERT_TRUE(head && head->size() >= 2048);
    const auto* h = reinterpret_cast<const uint8_t*>(head->data());
    using aviformat::fourcc;
    using aviformat::rd32;
    EXPECT_EQ(rd32(h + 16), with_sound ? 294u : 192u);
    EXPECT_EQ(rd32(h + 56), with_sound ? 2u : 1u);
    EXPECT_EQ(rd32(h + 212), with_sound ? fourcc("LIST") : fourcc("JUNK"));
    EXPECT_EQ(rd32(h + 216), with_sound ? 94u : 1816u);
    const uint32_t junk = with_sound ? 314 : 212;
    EXPECT_EQ(rd32(h + junk), fourcc("JUNK"));
    EXPECT_EQ(rd32(h + junk + 4), 2036u - junk - 8);
    for (uint32_t i = junk + 8; i < 2036; ++i) ASSERT_EQ(h[i], 0) << i;
    EXPECT_EQ(rd32(h + 2036), fourcc("LIST"));
    EXPECT_EQ(rd32(h + 2044), fourcc("movi"));
    auto s = aviformat::read_summary(path);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->has_speech_stream, with_sound);
    if (with_sound) {
      EXPECT_EQ(rd32(h + 232), fourcc("auds"));
      EXPECT_EQ(rd32(h + 236), fourcc("729A"));
      EXPECT_GT(speech_chunks, 0u);
      EXPECT_GT(s->speech_length, 0u);
    } else {
      EXPECT_EQ(speech_chunks, 0u);
      EXPECT_EQ(rd32(h + 60), 0u);
    }
  }

  // More sections of simhw.ini, set by a suite before its set-up.
  static inline std::string extra_simhw_ini_;
  static inline vqltest::TempRoot* root_ = nullptr;
  static inline plat::Module* module_ = nullptr;
  static inline Ops ops_;
  static inline plat::Hwnd window_ = 0;
};

}  // namespace carde2e
