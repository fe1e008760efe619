// Bring-up and tear-down of the processors on the simulated cards: the
// failure codes, the shared-address correction, the defaults written into the
// block, the settings that bring-up reads, the later tries of a processor
// slow to come up, and that nothing is left behind.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "board_fixture.h"
#include "encboard/bringup_retry.h"
#include "encboard/stream_recorder.h"
#include "encboard/tests/record_support.h"
#include "encboard/tests/running_clock.h"
#include "encboard/tests/text_counts.h"
#include "platform/files.h"

namespace {

using namespace encboard;
using enctest::BoardTest;

// ---- faults put in front of single host-library calls ----
std::atomic<int> g_fault_processor{-1};

int processor_of_name(const char* name, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (std::strncmp(name, prefix, n) != 0) return -1;
  return std::atoi(name + n);
}

tmmanStatus open_fails(uint32_t processor, tmmanHandle* h) {
  if (static_cast<int>(processor) == g_fault_processor) return TMERR_NO_SUCH_PROCESSOR;
  return tmmanDSPOpen(processor, h);
}
bool win32_event_fails(int processor) { return processor == g_fault_processor; }
tmmanStatus memory_event_fails(tmmanHandle dsp, const char* name, plat::Event* ev, uint32_t flags,
                               tmmanHandle* h) {
  if (processor_of_name(name, "Memory") == g_fault_processor) return TMERR_BAD_ARGUMENT;
  return tmmanEventCreate(dsp, name, ev, flags, h);
}
tmmanStatus shared_memory_fails(tmmanHandle dsp, const char* name, uint32_t size, void** addr,
                                tmmanHandle* h) {
  if (processor_of_name(name, "Memory") == g_fault_processor) return TMERR_BAD_ARGUMENT;
  return tmmanSharedMemoryCreate(dsp, name, size, addr, h);
}
// The block is made under a name the program does not look for, so the
// program never acknowledges it.
tmmanStatus block_not_found(tmmanHandle dsp, const char* name, uint32_t size, void** addr,
                            tmmanHandle* h) {
  if (processor_of_name(name, "Memory") == g_fault_processor)
    return tmmanSharedMemoryCreate(dsp, "Elsewhere", size, addr, h);
  return tmmanSharedMemoryCreate(dsp, name, size, addr, h);
}

// The shared address is reported as 0x1198; the information's first word is
// set so that base + 0x801198 is the real block.
std::mutex g_addr_mutex;
std::map<int, uintptr_t> g_real_address;
tmmanStatus odd_address(tmmanHandle dsp, const char* name, uint32_t size, void** addr,
                        tmmanHandle* h) {
  tmmanStatus st = tmmanSharedMemoryCreate(dsp, name, size, addr, h);
  int p = processor_of_name(name, "Memory");
  if (st == TMOK && p == g_fault_processor) {
    std::lock_guard lk(g_addr_mutex);
    g_real_address[p] = reinterpret_cast<uintptr_t>(*addr);
    *addr = reinterpret_cast<void*>(uintptr_t{0x1198});
  }
  return st;
}
tmmanStatus info_for_odd_address(tmmanHandle dsp, tmmanDSPInfo* info) {
  tmmanStatus st = tmmanDSPGetInfo(dsp, info);
  int p = static_cast<int>(info->ProcessorNumber);
  std::lock_guard lk(g_addr_mutex);
  if (st == TMOK && g_real_address.count(p)) info->SDRAMBase = g_real_address[p] - 0x801198;
  return st;
}
tmmanStatus address_1308(tmmanHandle dsp, const char* name, uint32_t size, void** addr,
                         tmmanHandle* h) {
  tmmanStatus st = tmmanSharedMemoryCreate(dsp, name, size, addr, h);
  if (st == TMOK && processor_of_name(name, "Memory") == g_fault_processor)
    *addr = reinterpret_cast<void*>(uintptr_t{0x1308});
  return st;
}
uint32_t many_processors() { return 45; }
tmmanStatus open_first_four(uint32_t processor, tmmanHandle* h) {
  if (processor >= 4) return TMERR_NO_SUCH_PROCESSOR;
  return tmmanDSPOpen(processor, h);
}

// ---- normal bring-up ----

TEST_F(BoardTest, FourProcessorsComeUpWithTheirDefaults) {
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  EXPECT_EQ(GetTotalChannels(), 4);
  EXPECT_EQ(GetTotalDSPs(), 4);
  EXPECT_EQ(GetDSPNum(12345), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(GetChannelInfo(i), 20);
    EXPECT_EQ(GetChannelHandle(i), i + 1);
    ProcessorRecord& r = *record(i);
    EXPECT_EQ(r.sequence, i);
    EXPECT_EQ(r.shared_size, 292832);
    ASSERT_NE(r.block(), nullptr);
    DspSharedBlock& b = *r.block();
    EXPECT_EQ(word_load(b.Dstride), 2048);
    EXPECT_EQ(word_load(b.Dbpp), 2);
    EXPECT_EQ(word_load(b.not555a), 0);
    EXPECT_NE(word_load(b.DPhyAdr), 0u);
    EXPECT_EQ(word_load(b.Bitrat), 500000);
    EXPECT_EQ(comm_flags(b) & kEncodeBits, 0u);  // nothing is encoded before ChannelOpen
    EXPECT_TRUE(r.quality_by_call);
    EXPECT_EQ((std::array<int32_t, 4>{0, 22, 18, 396}), r.motion_grid_head);
    EXPECT_TRUE(r.run_buffer);
    EXPECT_TRUE(r.chunk_buffer);
    EXPECT_TRUE(r.service_thread.joinable());
    EXPECT_TRUE(simhw::processor_running(i));
  }
  EXPECT_EQ(GetChannelHandle(4), -1);
  EXPECT_EQ(GetChannelInfo(4), 0);
  EXPECT_EQ(DeInitDSPs(), 4);
  expect_nothing_left();
  EXPECT_EQ(GetTotalChannels(), 0);
}

TEST_F(BoardTest, NoProcessorReleasesTheOverlay) {
  EXPECT_EQ(init_processors(0), 0);
  EXPECT_FALSE(overlay_exists());
  EXPECT_EQ(GetTotalChannels(), 0);
  EXPECT_EQ(DeInitDSPs(), 0);
  expect_nothing_left();
}

bool overlay_create_fails(int, int, uint32_t) { return false; }
bool overlay_create_ok(int, int, uint32_t) { return true; }
uint32_t overlay_no_address() { return 0; }
void overlay_release() {}
void overlay_fill(int, int, int) {}

TEST_F(BoardTest, OverlayFailuresStartNoProcessor) {
  apply_config();
  static const OverlayDevice kNoCreate{overlay_create_fails, overlay_no_address, overlay_release,
                                       overlay_fill};
  static const OverlayDevice kNoAddress{overlay_create_ok, overlay_no_address, overlay_release,
                                        overlay_fill};
  for (const OverlayDevice* d : {&kNoCreate, &kNoAddress}) {
    set_overlay_device_for_tests(d);
    EXPECT_EQ(InitDSPs(), 0);
    EXPECT_FALSE(overlay_exists());
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(simhw::processor_running(i));
    EXPECT_EQ(GetChannelHandle(0), -1);
    EXPECT_EQ(DeInitDSPs(), 0);
  }
  expect_nothing_left();
}

// ---- failure codes: the faulty processor fails, the others come up ----

class FailureCodeTest : public BoardTest, public ::testing::WithParamInterface<int> {};

const std::vector<std::pair<int32_t, const char*>> kFailureNames = {
    {-2, "open"}, {-3, "win32 event"}, {-4, "host event"}, {-5, "load"},
    {-6, "no first signal"}, {-7, "shared memory"}, {-8, "no acknowledgement"},
    {-7, "address 0x1308"}, {-9, "no memory"}};

TEST_P(FailureCodeTest, FaultyProcessorFailsOthersComeUp) {
  const int which = GetParam();
  const int32_t code = kFailureNames[which].first;
  SCOPED_TRACE(kFailureNames[which].second);
  config_.processors = 3;
  const int bad = 1;
  g_fault_processor = bad;
  Timeouts t = timeouts();
  t.signal_ms = 1500;
  set_timeouts_for_tests(t);
  auto& hc = host_calls();
  std::vector<std::string> boxes;
  std::mutex boxes_mutex;
  set_box_handler([&](std::string_view text, std::string_view caption) {
    std::lock_guard lk(boxes_mutex);
    boxes.push_back(std::string(caption) + ":" + std::string(text));
  });
  switch (which) {
    case 0: hc.DSPOpen = open_fails; break;
    case 1: hc.Win32EventFails = win32_event_fails; break;
    case 2: hc.EventCreate = memory_event_fails; break;
    case 3: set_faults(bad, {.fails_to_load = true}); break;
    case 4: set_faults(bad, {.never_answers = true}); break;
    case 5: hc.SharedMemoryCreate = shared_memory_fails; break;
    case 6: hc.SharedMemoryCreate = block_not_found; break;
    case 7: hc.SharedMemoryCreate = address_1308; break;
    case 8: fail_buffer_allocation_for_tests(bad); break;
  }
  apply_config();
  EXPECT_EQ(InitDSPs(), 3);
  EXPECT_EQ(GetChannelInfo(bad), code);
  EXPECT_EQ(GetChannelHandle(bad), -1);
  EXPECT_EQ(GetTotalChannels(), 2);
  for (int i : {0, 2}) {
    EXPECT_EQ(GetChannelInfo(i), 20) << i;
    EXPECT_EQ(GetChannelHandle(i), i + 1);
  }
  // The faulty processor's objects are all released already.
  enctest::expect_processor_objects_released(*record(bad), bad);
  if (code == -9) {
    EXPECT_EQ(boxes, std::vector<std::string>{"Err:Error:Not Enough Memory"});
  }
  EXPECT_EQ(DeInitDSPs(), 2);
  expect_nothing_left();
  g_fault_processor = -1;
}

INSTANTIATE_TEST_SUITE_P(Codes, FailureCodeTest, ::testing::Range(0, 9));

TEST_F(BoardTest, OddSharedAddressIsCorrectedBeforeAnyWordIsWritten) {
  g_fault_processor = 2;
  host_calls().SharedMemoryCreate = odd_address;
  host_calls().DSPGetInfo = info_for_odd_address;
  apply_config();
  // A write through the reported address 0x1198 would fault; the library
  // must correct it first.
  ASSERT_EQ(InitDSPs(), 4);
  EXPECT_EQ(GetChannelInfo(2), 20);
  uintptr_t real;
  {
    std::lock_guard lk(g_addr_mutex);
    real = g_real_address.at(2);
  }
  EXPECT_EQ(record(2)->shared_address, real);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(record(2)->block()), real);
  EXPECT_EQ(word_load(record(2)->block()->Dstride), 2048);
  EXPECT_EQ(DeInitDSPs(), 4);
  expect_nothing_left();
  g_fault_processor = -1;
  std::lock_guard lk(g_addr_mutex);
  g_real_address.clear();
}

TEST_F(BoardTest, MoreProcessorsThanTheTableHoldsAreCapped) {
  host_calls().DSPGetNum = many_processors;
  host_calls().DSPOpen = open_first_four;
  apply_config();
  write_setting("Msg", "tp0", "1");
  write_setting("Msg", "tp2", "1");
  EXPECT_EQ(InitDSPs(), 45);
  EXPECT_EQ(GetTotalChannels(), 4);
  EXPECT_EQ(GetChannelInfo(38), -2);
  EXPECT_EQ(GetChannelInfo(39), 0);
  EXPECT_EQ(GetChannelHandle(44), -1);
  EXPECT_NE(current_folder_file("DspSta.txt").find("InitDsps: 45 processors, only 39 served"),
            std::string::npos);
  EXPECT_EQ(DeInitDSPs(), 4);
  expect_nothing_left();
}

// ---- exports on processors that are not there or not running ----

TEST_F(BoardTest, ProcessorNumbersAndHandlesAreBoundsChecked) {
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  for (int bad : {-1, 39, 40, 1000, -1000}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(GetChannelHandle(bad), -1);
    EXPECT_EQ(GetChannelInfo(bad), 0);
    EXPECT_EQ(ExitDsp(bad), 0);
    EXPECT_EQ(ResetDSP(bad), -1);
    EXPECT_EQ(RestartDsp(bad, bad), 0);
    EXPECT_EQ(ReInitDsp(bad + 1), -19);
    EXPECT_EQ(DspTestSend(bad + 1), 0);
  }
  EXPECT_EQ(ReInitDsp(0), -19);
  EXPECT_EQ(ReInitDsp(5), -19);  // processor 4 does not exist
  EXPECT_EQ(GetTotalChannels(), 4);
  EXPECT_EQ(DeInitDSPs(), 4);
}

TEST_F(BoardTest, ExitDspTwiceAndResetDspOfARunningProcessor) {
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  const uint32_t starts0 = simhw::processor_start_count(0);
  EXPECT_EQ(ResetDSP(0), 0);  // already up: not brought up a second time
  EXPECT_EQ(simhw::processor_start_count(0), starts0);
  EXPECT_EQ(GetTotalChannels(), 4);

  EXPECT_EQ(ExitDsp(1), 0);
  EXPECT_FALSE(simhw::processor_running(1));
  EXPECT_EQ(GetChannelHandle(1), -1);
  EXPECT_EQ(GetTotalChannels(), 3);
  EXPECT_EQ(ExitDsp(1), 0);  // nothing left to take down
  EXPECT_EQ(GetTotalChannels(), 3);
  EXPECT_EQ(DspTestSend(2), 0);  // processor 1 is down: nothing done
  EXPECT_EQ(ReInitDsp(2), -19);

  // ResetDSP brings the exited processor back with reduced defaults.
  const uint32_t starts1 = simhw::processor_start_count(1);
  EXPECT_EQ(ResetDSP(1), 0);
  EXPECT_EQ(simhw::processor_start_count(1), starts1 + 1);
  EXPECT_EQ(GetChannelHandle(1), 2);
  EXPECT_EQ(GetTotalChannels(), 4);
  EXPECT_EQ(word_load(record(1)->block()->Bitrat), 500000);
  EXPECT_TRUE(record(1)->service_thread.joinable());

  // DspTestSend replaces the service thread.
  uint32_t old_id = record(2)->thread_id.load();
  EXPECT_EQ(DspTestSend(3), 0);
  EXPECT_TRUE(record(2)->service_thread.joinable());
  EXPECT_NE(record(2)->thread_id.load(), 0u);
  (void)old_id;

  EXPECT_EQ(DeInitDSPs(), 4);
  expect_nothing_left();
}

TEST_F(BoardTest, InitDspsTwiceBringsNothingUpTwice) {
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  uint32_t starts = simhw::processor_start_count(3);
  EXPECT_EQ(InitDSPs(), 4);
  EXPECT_EQ(simhw::processor_start_count(3), starts);
  EXPECT_EQ(GetTotalChannels(), 4);
  EXPECT_EQ(DeInitDSPs(), 4);
  expect_nothing_left();
}

// ---- settings read at bring-up ----

TEST_F(BoardTest, QualityThreadKeysAndAudioInRegisters) {
  write_setting("Quanlity", "Dsp1", "13");  // low three bits: 5
  write_setting("Msg", "ThidShow", "1");
  write_setting("Channel2", "AudioInSerMode", "1");
  apply_config();
  ASSERT_EQ(InitDSPs(), 4);
  DspSharedBlock& b1 = *record(1)->block();
  EXPECT_EQ((word_load(b1.RegStatu) & reg_statu::kQualityMask) >> reg_statu::kQualityShift, 5u);
  EXPECT_FALSE(record(1)->quality_by_call);
  EXPECT_EQ(record(1)->encoder_word_copy & reg_statu::kQualityMask, 5u << 3);
  EXPECT_TRUE(record(0)->quality_by_call);

  for (int i = 0; i < 4; ++i) {
    std::string n = std::to_string(i);
    EXPECT_EQ(plat::get_private_profile_string("ThreHand", "DspHand" + n, "", "QWTM1300.ini"),
              std::to_string(record(i)->thread_handle));
    EXPECT_EQ(plat::get_private_profile_string("ThreId", "DspID" + n, "", "QWTM1300.ini"),
              std::to_string(record(i)->thread_id.load()));
    // The recorder's writer thread beside the service thread.
    ASSERT_NE(record(i)->recorder, nullptr);
    EXPECT_EQ(plat::get_private_profile_string("ThreHand", "AviHand" + n, "", "QWTM1300.ini"),
              std::to_string(record(i)->recorder->writer_thread_handle()));
    EXPECT_EQ(plat::get_private_profile_string("ThreId", "AviID" + n, "", "QWTM1300.ini"),
              std::to_string(record(i)->recorder->writer_thread_id()));
    EXPECT_NE(record(i)->recorder->writer_thread_id(), 0u);
    EXPECT_NE(record(i)->recorder->writer_thread_id(), record(i)->thread_id.load());
  }
  // Written as the section and key names give them, each section in order.
  const auto ini = plat::read_file(plat::in_windows_dir("QWTM1300.ini"), 64u << 20);
  ASSERT_TRUE(ini);
  const std::string hand = "[ThreHand]\r\nDspHand0=" + std::to_string(record(0)->thread_handle) +
                           "\r\nAviHand0=" + std::to_string(record(0)->recorder->writer_thread_handle()) +
                           "\r\nDspHand1=";
  EXPECT_NE(ini->find(hand), std::string::npos) << *ini;
  const std::string id = "[ThreId]\r\nDspID0=" + std::to_string(record(0)->thread_id.load()) +
                         "\r\nAviID0=" + std::to_string(record(0)->recorder->writer_thread_id()) + "\r\n";
  EXPECT_NE(ini->find(id), std::string::npos) << *ini;

  auto reg = [](int p, uint32_t off) {
    return word_load(*reinterpret_cast<uint32_t*>(record(p)->register_window + off));
  };
  ASSERT_NE(record(2)->register_window, 0u);
  EXPECT_EQ(reg(2, 0x101C08), 0x80003F03u);
  EXPECT_EQ(reg(2, 0x101C0C), 0x800001F0u);
  EXPECT_EQ(reg(2, 0x101C10), 0x8052D9B7u);
  EXPECT_EQ(reg(1, 0x101C08), 0u);
  EXPECT_EQ(DeInitDSPs(), 4);
}

TEST_F(BoardTest, VerboseCountdownAndStatusLog) {
  write_setting("Msg", "tp0", "3");
  write_setting("Msg", "tp2", "1");
  ASSERT_EQ(init_processors(1), 1);
  EXPECT_TRUE(verbose());
  EXPECT_EQ(setting("Msg", "tp0"), "2");
  // The mode argument file of the program start exists, empty: 'D' verbose,
  // 'A' no standard set, '0' 8,000 Hz.
  EXPECT_TRUE(current_folder_has("DA0ST0.txt"));
  EXPECT_EQ(current_folder_file("DA0ST0.txt"), "");
  EXPECT_EQ(DeInitDSPs(), 1);
  std::string log = current_folder_file("DspSta.txt");
  // "InitDsps" comes before the countdown is read: not in the first run's log.
  EXPECT_EQ(log.find("Success: InitDsps("), std::string::npos);
  for (const char* line :
       {"\n    Success: StartViDsp,ChanNum(0)(",
        "\n    Success: HOST(0):tmmanDSPOpen:OK\n(", "\n    Success: Start(",
        "\n    Success: message11:HOST:WaitForSingleObject:UNBLOCK\n(",
        "\n    Success: **********^^^^^^^**************Init Dsp(1)**************^^^^"
        "*****************(",
        "\n    Success: ExitDsp,DSPNumber(0)(", "\n    Success: Exit Dsp[0] success.(",
        "\n    Success: DeInitDsps("}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // Two more runs use verbose mode, then it is off.
  for (const char* left : {"1", "0"}) {
    ASSERT_EQ(InitDSPs(), 1);
    EXPECT_TRUE(verbose());
    EXPECT_EQ(setting("Msg", "tp0"), left);
    EXPECT_EQ(DeInitDSPs(), 1);
  }
  ASSERT_EQ(InitDSPs(), 1);
  EXPECT_FALSE(verbose());
  EXPECT_EQ(setting("Msg", "tp0"), "0");
  EXPECT_EQ(DeInitDSPs(), 1);
}

TEST_F(BoardTest, ServiceThreadDumpsTheBlockEveryThirtiethWake) {
  write_setting("Msg", "tp0", "1");
  write_setting("Msg", "SavDat1", "1");
  ASSERT_EQ(init_processors(2), 2);
  ASSERT_TRUE(enctest::eventually([&] { return current_folder_has("SavDat1.txt"); }));
  EXPECT_FALSE(current_folder_has("SavDat0.txt"));
  EXPECT_EQ(DeInitDSPs(), 2);
  std::string dump = current_folder_file("SavDat1.txt");
  EXPECT_EQ(dump.rfind("Endianess=1\r\nDSPHandle=", 0), 0u) << dump;
  EXPECT_NE(dump.find("NextBuffBg\r\nBusyFlag="), std::string::npos);
  EXPECT_NE(dump.find("\r\nDstride=800\r\nDbpp=2\r\n"), std::string::npos);
  EXPECT_NE(dump.find("\r\nBitrat=7a120\r\n"), std::string::npos);
}

// ---- a processor slow to come up ----

using enctest::count_of;
using enctest::threads_of_process;

// On virtual time that runs while the test waits; a processor that came up
// is never restarted meanwhile.
class SlowProcessorTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    Timeouts t = timeouts();
    t.signal_ms = 3000;
    t.silence_ms = 3600 * 1000;
    t.stop_ms = 3000;
    set_timeouts_for_tests(t);
    clock_.run();
  }
  void TearDown() override {
    clock_.run();
    BoardTest::TearDown();
  }
  enctest::RunningClock clock_;
};

// A processor whose first signal comes after the load's wait (a processor
// slow to come up, as under load) is not up after InitDSPs. The library
// tries it again every five seconds of the clock; once it answers it gets
// what the load gives the others and records. The library's log says the
// spell once when it begins and once when it ends, not every try.
TEST_F(SlowProcessorTest, ComesUpWhenTriedAgainAndRecordsLikeTheOthers) {
  write_setting("Msg", "tp0", "1");  // verbose: the load's failure is logged
  write_setting("Msg", "tp2", "1");
  write_setting("Msg", "ThidShow", "1");
  write_setting("Quanlity", "Dsp1", "13");  // low three bits: 5
  write_setting("Channel1", "AudioInSerMode", "1");
  config_.processors = 2;  // the slow one is the last
  set_faults(1, {.answers_after_s = 30});
  apply_config();
  ASSERT_EQ(InitDSPs(), 2);
  ASSERT_EQ(GetChannelHandle(0), 1);
  ASSERT_EQ(GetChannelHandle(1), -1) << "up in the load's wait";
  EXPECT_EQ(ChannelOpen(1), 0);

  ASSERT_TRUE(clock_.within(std::chrono::seconds(120), [] { return GetChannelHandle(1) == 2; }));
  EXPECT_EQ(GetChannelInfo(1), 20);
  EXPECT_EQ(GetTotalChannels(), 2);
  ProcessorRecord& r = *record(1);
  ASSERT_NE(r.block(), nullptr);
  EXPECT_EQ((word_load(r.block()->RegStatu) & reg_statu::kQualityMask) >> reg_statu::kQualityShift, 5u);
  EXPECT_FALSE(r.quality_by_call);
  EXPECT_EQ(word_load(r.block()->Bitrat), static_cast<int32_t>(kDefaultBitrate));
  ASSERT_NE(r.recorder, nullptr);
  EXPECT_TRUE(r.service_thread.joinable());
  EXPECT_EQ(plat::get_private_profile_string("ThreId", "DspID1", "", "QWTM1300.ini"),
            std::to_string(r.thread_id.load()));
  EXPECT_EQ(plat::get_private_profile_string("ThreId", "AviID1", "", "QWTM1300.ini"),
            std::to_string(r.recorder->writer_thread_id()));
  ASSERT_NE(r.register_window, 0u);
  EXPECT_EQ(word_load(*reinterpret_cast<uint32_t*>(r.register_window + 0x101C08)), 0x80003F03u);

  ASSERT_EQ(ChannelOpen(1), 2);
  ASSERT_TRUE(plat::create_directories("C:\\rec"));
  const char* path = "C:\\rec\\S-100000.AVI";
  ASSERT_EQ(SetFrameRateControl(2, 25, 25), 0);
  ASSERT_EQ(AviStreamCaptureStart(2, path), 0);
  clock_.pass(std::chrono::seconds(4));
  const int32_t pictures = AviStreamCaptureCut(2);
  ASSERT_GT(pictures, 0);
  const auto file = enctest::read_recording(path);
  EXPECT_EQ(file.pictures, uint32_t(pictures));
  EXPECT_TRUE(file.first_is_key);
  EXPECT_EQ(file.decode_errors, 0);

  const std::string log = current_folder_file("DspSta.txt");
  EXPECT_EQ(count_of(log, "InitDsp(1) did not come up; it is tried again every 5 s"), 1u) << log;
  EXPECT_EQ(count_of(log, "InitDsp(1) came up when tried again"), 1u) << log;
  EXPECT_EQ(count_of(log, "InitDsp(1) Faild:Code -6"), 1u) << log;
  EXPECT_EQ(count_of(log, "InitDsp(0)"), 0u) << log;
  EXPECT_EQ(DeInitDSPs(), 2);
  expect_nothing_left();
}

// Taken down while a try waits for the processor's first signal, the library
// cuts the try short instead of waiting it out, and leaves no thread or
// object behind.
TEST_F(SlowProcessorTest, TakenDownDuringATryCutsItShortAndLeavesNothing) {
  Timeouts t = timeouts();
  t.signal_ms = 30000;
  set_timeouts_for_tests(t);
  config_.processors = 1;
  set_faults(0, {.answers_after_s = 3600});
  apply_config();
  const size_t threads = threads_of_process();
  ASSERT_EQ(InitDSPs(), 1);
  ASSERT_EQ(GetChannelHandle(0), -1);
  ASSERT_FALSE(simhw::processor_running(0));
  // The next try has loaded the program again and waits for its signal.
  ASSERT_TRUE(clock_.within(std::chrono::seconds(60), [] { return simhw::processor_running(0); }));
  const auto from = clock_.now();
  EXPECT_EQ(DeInitDSPs(), 0);
  EXPECT_LT(clock_.now() - from, std::chrono::milliseconds(t.signal_ms)) << "the try's wait was waited out";
  expect_nothing_left();
  EXPECT_EQ(threads_of_process(), threads);
  // Nothing is tried any more.
  clock_.pass(std::chrono::seconds(2 * kBringUpRetrySeconds));
  EXPECT_FALSE(simhw::processor_running(0));
}

}  // namespace
