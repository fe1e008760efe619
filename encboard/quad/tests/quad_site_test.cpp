// A site of four-port boards: the real recorder (recstation --headless, a
// child process) with the capture-card library unchanged and "Encboard4.DLL"
// mapped to the four-port build in platform.ini, on two simulated four-port
// processors (two cards, eight cameras). Every camera records into the dated
// tree and serves live pictures to a loopback viewer; a processor that falls
// silent mid-run is restarted and its four cameras record again; after the
// recorder's orderly end every file carries its final name and decodes.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "encboard/quad/tests/quad_site_support.h"

namespace {

using namespace quadsite;

// The files of a camera that has no final name yet (at most one: the file
// it records into now).
std::optional<fs::path> open_file_of(const fs::path& root, int camera) {
  static const std::regex open_name(R"([ARS]-\d{6}\.AVI)");
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root / "D" / "Vql-Video" / "Image", ec))
    if (e.is_regular_file() && std::regex_match(e.path().filename().string(), open_name) &&
        e.path().parent_path().parent_path().filename() == camera_folder(camera))
      return e.path();
  return std::nullopt;
}

TEST_F(QuadSite, EightCamerasOnTwoFourPortProcessorsRecordServeAndComeBackAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(start_recorder());

  // Every camera records.
  std::vector<int> all;
  for (int c = 1; c <= kCameras; ++c) all.push_back(c);
  ASSERT_TRUE(all_grow(all)) << output() << read_text(root_.path() / "rec.err");

  // A viewer of each camera gets its live pictures.
  std::array<Viewer, kCameras> viewers;
  for (int c = 1; c <= kCameras; ++c) ASSERT_TRUE(viewers[size_t(c - 1)].open(port_, c)) << c;
  const auto end = Clock::now() + 90s;
  auto all_seen = [&] {
    for (const Viewer& v : viewers)
      if (v.pictures < 10) return false;
    return true;
  };
  while (!all_seen() && Clock::now() < end)
    for (Viewer& v : viewers) v.read();
  for (int c = 1; c <= kCameras; ++c) EXPECT_GE(viewers[size_t(c - 1)].pictures, 10) << "camera " << c;
  for (Viewer& v : viewers) v.s.reset();

  // Processor 1 (cameras 5 to 8, card 2) falls silent: its cameras' files
  // stop growing while those of card 1 go on.
  write_sim_ini("[Dsp1]\r\nSilentAfter=1\r\n");
  const std::vector<int> card2 = {5, 6, 7, 8};
  auto card2_bytes = [&] {
    uint64_t n = 0;
    for (int c : card2) n += recorded(c);
    return n;
  };
  uint64_t last = card2_bytes();
  bool silent = false;
  for (const auto until = Clock::now() + 60s; !silent && Clock::now() < until;) {
    std::this_thread::sleep_for(1500ms);
    const uint64_t now = card2_bytes();
    silent = now == last;
    last = now;
  }
  ASSERT_TRUE(silent) << "the processor did not fall silent";
  // The program that the restart loads comes up healthy.
  write_sim_ini("");
  EXPECT_TRUE(all_grow({1, 2, 3, 4}));
  ASSERT_TRUE(all_grow(card2)) << "card 2's cameras did not record again";
  EXPECT_NE(read_text(root_.path() / "C" / "DspSta.erc").find("Reset DSP(1)"), std::string::npos);

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  ASSERT_EQ(plat::wait_for_exit(pid_, 60000), std::optional<int>(0)) << output();
  pid_ = -1;

  // Every file has its final name, passes the main build's recording checks
  // (its length against the span its name says included) and decodes; every
  // camera has recorded.
  std::vector<std::string> unfinished;
  std::map<std::string, int> files;
  rectest::walk_finished(root_.path() / "D" / "Vql-Video" / "Image", &unfinished,
                         [&](const fs::path& p, const rectest::FinishedName& n) {
                           const siterun::Recording f = siterun::recording_at(root_.path() / "D", p, n);
                           ++files[f.camera_folder];
                           SCOPED_TRACE(f.host_path);
                           EXPECT_EQ(f.day.size(), 8u) << "the dated folder";
                           siterun::check_recording(f, 0, siterun::kLengthTolerance);
                           EXPECT_EQ(enctest::read_recording(f.win_path).decode_errors, 0);
                           EXPECT_EQ(enctest::ffmpeg_decode_errors(f.win_path), "");
                         });
  EXPECT_TRUE(unfinished.empty());
  for (int c = 1; c <= kCameras; ++c) EXPECT_GE(files[camera_folder(c)], 1) << camera_folder(c);
}

// Eight cameras on the fast clock (×60, a clock minute a real second): a
// viewer of each camera is served throughout, in every stretch of five real
// seconds (five clock minutes) of the half hour on the recorder's clock that
// they watch, as on the main build. The processors signal far more often
// than the recorder's window can take one notice a picture, and on a busy
// machine a processor may fall silent for the few clock seconds after which
// it is restarted: its viewers are served again once it answers. (A whole
// minute, and sixty-four cameras, are watched in long_quad_site_test.)
TEST_F(QuadSite, OnTheFastClockEveryViewerIsServedThroughout) {
  std::vector<int> cameras;
  for (int c = 1; c <= kCameras; ++c) cameras.push_back(c);
  viewers_served_throughout(cameras, 6);
}

// Eight cameras recording onto a drive of its own whose inodes run out: at
// the next file change no file can be made, and the recorder says so with
// the system's code (ErrCode:28) instead of naming files that were never
// made and then finding them "deleted while recording"; once the inodes are
// given back every camera records again, and every file it made is named.
// (The drive needs the right to mount: without it the test is skipped.)
TEST_F(QuadSite, ADriveOutOfInodesIsSaidWithItsCodeAndRecordingResumesWhenItHasRoom) {
  constexpr int kRate = 10;  // a file change (one minute) every 6 s
  vqltest::TmpfsDrive drive(root_.path() / "D", 8ull << 30, 4096);
  if (!drive.mounted()) GTEST_SKIP() << drive.why_not();
  ASSERT_TRUE(plat::write_private_profile_string("System", "MaxRecordFileTime", "1", "C:\\Vql-Video\\VqlSystem.ini"));
  ASSERT_NO_FATAL_FAILURE(start_recorder({"VQL_CLOCK_RATE=" + std::to_string(kRate)}));
  std::vector<int> all;
  for (int c = 1; c <= kCameras; ++c) all.push_back(c);
  ASSERT_TRUE(all_grow(all)) << output() << read_text(root_.path() / "rec.err");

  ASSERT_GT(drive.take_inodes(), 0);
  const fs::path error_txt = root_.path() / "C" / "Vql-Video" / "Error.txt";
  static const std::regex no_room(R"(Start [Rr]ecord [Ee]rror\. ?FN:D:\\Vql-Video\\.*\.AVI ErrCode:28\r?\n)");
  auto said = [&] {
    const std::string log = read_text(error_txt);
    return size_t(std::distance(std::sregex_iterator(log.begin(), log.end(), no_room), std::sregex_iterator()));
  };
  // Every camera's start at the file change fails, and is said.
  const auto end = Clock::now() + 60s * vqltest::kSlowdown;
  while (said() < size_t(kCameras) && Clock::now() < end && plat::child_running(pid_))
    std::this_thread::sleep_for(50ms);
  ASSERT_GE(said(), size_t(kCameras)) << read_text(error_txt) << output();
  // A camera that could not start records nothing meanwhile.
  for (int c = 1; c <= kCameras; ++c) EXPECT_FALSE(open_file_of(root_.path(), c)) << c;

  drive.give_back_inodes();
  ASSERT_TRUE(all_grow(all)) << "recording did not resume\n" << output();
  ASSERT_NO_FATAL_FAILURE(stop_recorder());
  const std::string out = output();
  EXPECT_EQ(out.find("deleted while recording"), std::string::npos) << out;
  EXPECT_EQ(read_text(error_txt).find("deleted while recording"), std::string::npos) << read_text(error_txt);
  // Every file has its final name; every camera recorded before and after.
  std::map<std::string, int> files = finished_files();
  for (int c = 1; c <= kCameras; ++c) EXPECT_GE(files[camera_folder(c)], 2) << camera_folder(c);
}

using enctest::count_of;

// What the recorder says of camera n (5 to 8) while the processor of card 2
// does not run.
std::string waiting_on_card_2(int n) {
  return "Camera " + std::to_string(n) + " (Camera " + std::to_string(n) + ") cannot record yet: card 2 channel " +
         std::to_string(n - 4) + " opens no channel, its processor does not run; it is tried again every 5 s";
}

// Twelve cameras on three processors, of which processor 1 (card 2, cameras
// 5 to 8) never answers its bring-up, which times out. The recorder names
// each of its four cameras once, on its output and in its error log, with
// the reason (its processor does not run, and the recorder keeps trying);
// the library tries that processor again every five seconds and says so
// once, not once a try; the other eight cameras record.
class QuadSiteWithADeadProcessor : public QuadSite {
 protected:
  QuadSiteWithADeadProcessor() { cameras_ = 12; }
};

TEST_F(QuadSiteWithADeadProcessor, ItsFourCamerasAreNamedOnceAndTheOthersRecord) {
  write_sim_ini("[Dsp1]\r\nNeverAnswers=1\r\n");
  ASSERT_NO_FATAL_FAILURE(start_recorder());
  const std::vector<int> live = {1, 2, 3, 4, 9, 10, 11, 12};
  ASSERT_TRUE(all_grow(live)) << output() << read_text(root_.path() / "rec.err");
  // More than twice the silence after which a processor that came up is
  // restarted (8 s; the recorder runs on the real clock here), and the
  // others still record.
  std::this_thread::sleep_for(20s);
  EXPECT_TRUE(all_grow(live));
  ASSERT_NO_FATAL_FAILURE(stop_recorder());

  std::vector<std::string> lines;
  for (int n = 5; n <= 8; ++n) lines.push_back(waiting_on_card_2(n));
  const std::string out = output();
  EXPECT_EQ(count_of(out, "cannot record"), 4u) << out;
  for (const std::string& line : lines) EXPECT_EQ(count_of(out, "recstation: " + line + "\n"), 1u) << out;
  std::vector<std::string> errors;
  {
    std::istringstream in(read_text(root_.path() / "C" / "Vql-Video" / "Error.txt"));
    for (std::string line; std::getline(in, line);)
      if (line.find("cannot record") != std::string::npos) errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), lines.size()) << read_text(root_.path() / "C" / "Vql-Video" / "Error.txt");
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_NE(errors[i].find(lines[i] + " ErrCode:-10"), std::string::npos) << errors[i];

  // The load's bring-up of processor 1 timed out waiting for its first
  // answer, said once; then its tries, said once; no restart of it.
  const std::string dsp_log = read_text(root_.path() / "C" / "DspSta.Log");
  EXPECT_EQ(count_of(dsp_log, "Message      InitDsp(1) Faild:Code [..[-6]..]"), 1u) << dsp_log;
  EXPECT_EQ(count_of(dsp_log, "InitDsp(1) did not come up; it is tried again every 5 s"), 1u) << dsp_log;
  EXPECT_EQ(count_of(dsp_log, "InitDsp(1) came up"), 0u) << dsp_log;
  EXPECT_EQ(count_of(dsp_log, "InitDsp(0) Faild"), 0u) << dsp_log;
  EXPECT_EQ(count_of(dsp_log, "InitDsp(2) Faild"), 0u) << dsp_log;
  EXPECT_EQ(count_of(read_text(root_.path() / "C" / "DspSta.erc"), "Reset DSP"), 0u);

  // No file name was built for cameras 5 to 8; the others recorded.
  std::map<std::string, int> files = finished_files();
  for (int c = 1; c <= 12; ++c) EXPECT_EQ(files[camera_folder(c)] > 0, c < 5 || c > 8) << camera_folder(c);
  std::error_code ec;
  for (int c = 5; c <= 8; ++c)
    for (const auto& e : fs::recursive_directory_iterator(root_.path() / "D" / "Vql-Video" / "Image", ec))
      EXPECT_NE(e.path().filename().string(), camera_folder(c));
}

// Eight cameras on two processors, of which processor 1, the last (card 2,
// cameras 5 to 8), is slow to come up: it does not answer the load's
// bring-up, and answers once the library has said that it tries it again. The recorder says once that cameras 5 to 8 cannot record yet
// (not that the library holds no processor for them) and tries them again;
// the library tries the processor again until it answers, and then they
// record like the others.
using QuadSiteWithASlowProcessor = QuadSite;

TEST_F(QuadSiteWithASlowProcessor, ItsCamerasAreTriedAgainAndRecordOnceItComesUp) {
  // The processor stays silent until the library has given up on it once
  // (an event, not a race between the load's wait and a delay: on a busy
  // machine every start may be late).
  write_sim_ini("[Dsp1]\r\nNeverAnswers=1\r\n");
  ASSERT_NO_FATAL_FAILURE(start_recorder());
  const fs::path dsp_log_path = root_.path() / "C" / "DspSta.Log";
  {
    const auto end = Clock::now() + 120s * vqltest::kSlowdown;
    while (read_text(dsp_log_path).find("InitDsp(1) did not come up; it is tried again every 5 s") ==
               std::string::npos &&
           Clock::now() < end && plat::child_running(pid_))
      std::this_thread::sleep_for(50ms);
    ASSERT_NE(read_text(dsp_log_path).find("InitDsp(1) did not come up"), std::string::npos)
        << read_text(dsp_log_path) << output();
  }
  write_sim_ini("");
  const std::string error_txt = (root_.path() / "C" / "Vql-Video" / "Error.txt").string();
  auto errors = [&] { return read_text(error_txt); };
  for (int n = 5; n <= 8; ++n) {
    const std::string now = "Camera " + std::to_string(n) + " (Camera " + std::to_string(n) +
                            ") can record now: card 2 channel " + std::to_string(n - 4) + " opened";
    const auto end = Clock::now() + 120s * vqltest::kSlowdown;
    while (errors().find(now) == std::string::npos && Clock::now() < end && plat::child_running(pid_))
      std::this_thread::sleep_for(50ms);
    ASSERT_NE(errors().find(now), std::string::npos) << errors() << output();
  }
  ASSERT_TRUE(all_grow({1, 2, 3, 4, 5, 6, 7, 8})) << output() << read_text(root_.path() / "rec.err");
  ASSERT_NO_FATAL_FAILURE(stop_recorder());

  std::vector<std::string> said;
  for (int n = 5; n <= 8; ++n) said.push_back(waiting_on_card_2(n) + " ErrCode:-10");
  const std::string log = errors();
  EXPECT_EQ(count_of(log, "cannot record"), said.size()) << log;
  for (const std::string& line : said) EXPECT_EQ(count_of(log, line), 1u) << line << "\n" << log;
  EXPECT_EQ(count_of(log, "can record now"), 4u) << log;
  const std::string dsp_log = read_text(dsp_log_path);
  EXPECT_EQ(count_of(dsp_log, "InitDsp(1) did not come up; it is tried again every 5 s"), 1u) << dsp_log;
  EXPECT_EQ(count_of(dsp_log, "InitDsp(1) came up when tried again"), 1u) << dsp_log;

  // Every camera recorded, into files with their final names.
  std::map<std::string, int> files = finished_files();
  for (int c = 1; c <= kCameras; ++c) EXPECT_GE(files[camera_folder(c)], 1) << camera_folder(c);
}


// Processor 1 stops answering and comes back three times on a fast clock,
// each time held down across a file change: every file cut during a restart
// is named by the pictures it holds and closed with its index, and the four
// cameras of the processor record into new files as soon as it answers.
TEST_F(QuadSite, FilesCutDuringARestartCountTheirPicturesAndThePortsRecordAgainWhenItAnswers) {
  // Slower under the sanitizers: the simulated cards must keep up with the clock.
  constexpr int kRate = 10 / int(vqltest::kSlowdown) > 1 ? 10 / int(vqltest::kSlowdown) : 1;
  constexpr int kCycles = 3;
  // This build's restart time: 8 s of silence, then 9 s for each wait on
  // the program it starts again (the one started just before the processor
  // could answer, then the new one's answers).
  constexpr double kRestartSeconds = 8.0 + 3 * 9.0;
  ASSERT_TRUE(plat::write_private_profile_string("System", "MaxRecordFileTime", "1", "C:\\Vql-Video\\VqlSystem.ini"));
  ASSERT_NO_FATAL_FAILURE(start_recorder({"VQL_CLOCK_RATE=" + std::to_string(kRate)}));
  std::vector<int> all;
  for (int c = 1; c <= kCameras; ++c) all.push_back(c);
  ASSERT_TRUE(all_grow(all)) << output() << read_text(root_.path() / "rec.err");

  const std::vector<int> card2 = {5, 6, 7, 8};
  auto until = [&](std::chrono::seconds real, const std::function<bool()>& cond) {
    const auto end = Clock::now() + real;
    while (Clock::now() < end && plat::child_running(pid_)) {
      if (cond()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return cond();
  };
  auto restarts = [&] {
    const std::string log = read_text(root_.path() / "C" / "DspSta.erc");
    size_t n = 0;
    for (size_t at = 0; (at = log.find("Reset DSP(1)", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  auto size_of = [&](int camera) -> uint64_t {
    std::error_code ec;
    const auto p = open_file_of(root_.path(), camera);
    return p ? fs::file_size(*p, ec) : 0;
  };
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    // The cameras' files hold pictures before the processor stops.
    ASSERT_TRUE(until(60s * vqltest::kSlowdown, [&] {
      for (int c : card2)
        if (size_of(c) < 30000) return false;
      return true;
    })) << "card 2's cameras record";
    std::map<int, fs::path> before;
    for (int c : card2) before[c] = *open_file_of(root_.path(), c);
    const size_t restarts_before = restarts();
    // The processor stops answering, and so does the program each restart
    // loads.
    write_sim_ini("[Dsp1]\r\nNeverAnswers=1\r\n");
    ASSERT_TRUE(until(60s * vqltest::kSlowdown, [&] { return restarts() > restarts_before; })) << "no restart";
    // Down past a file change: the files are cut while it restarts, and no
    // new file can start.
    ASSERT_TRUE(until(std::chrono::seconds(120 / kRate + 30) * vqltest::kSlowdown, [&] {
      for (int c : card2)
        if (open_file_of(root_.path(), c)) return false;
      return true;
    })) << "no file change during the restart";
    std::this_thread::sleep_for(std::chrono::milliseconds(3000 / kRate));
    for (int c : card2) EXPECT_FALSE(open_file_of(root_.path(), c)) << c;
    // It answers again.
    write_sim_ini("");
    const auto back_at = Clock::now();
    const bool again = until(std::chrono::seconds(int(2 * kRestartSeconds * vqltest::kSlowdown / kRate) + 30), [&] {
      for (int c : card2) {
        const auto now = open_file_of(root_.path(), c);
        if (!now || *now == before[c] || size_of(c) < 10000) return false;
      }
      return true;
    });
    ASSERT_TRUE(again) << "card 2's cameras did not record again";
    const double took = std::chrono::duration<double>(Clock::now() - back_at).count() * kRate;
    std::printf("cycle %d: card 2's cameras recorded again %.1f s (recorder's clock) after it could answer\n", cycle,
                took);
    EXPECT_LE(took, kRestartSeconds * vqltest::kSlowdown);
  }
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  ASSERT_EQ(plat::wait_for_exit(pid_, 60000), std::optional<int>(0)) << output();
  pid_ = -1;

  std::vector<std::string> unfinished;
  std::map<std::string, int> files;
  rectest::walk_finished(root_.path() / "D" / "Vql-Video" / "Image", &unfinished,
                         [&](const fs::path& p, const rectest::FinishedName& n) {
                           const siterun::Recording f = siterun::recording_at(root_.path() / "D", p, n);
                           ++files[f.camera_folder];
                           SCOPED_TRACE(f.host_path);
                           auto summary = aviformat::read_summary(f.win_path);
                           ASSERT_TRUE(summary) << "no recording header";
                           EXPECT_EQ(uint64_t(summary->riff_size) + 8 + aviformat::kTrailerSize, summary->file_size);
                           const auto chunks = aviformat::walk_chunks(f.win_path);
                           const auto [pictures, fill, speech, first_key] = vqltest::tally_chunks(chunks);
                           EXPECT_EQ(uint32_t(f.frames), pictures) << "the name counts the pictures the file holds";
                           auto index = aviformat::read_index(f.win_path);
                           ASSERT_TRUE(index) << "no index";
                           EXPECT_EQ(index->size(), chunks.size());
                         });
  EXPECT_TRUE(unfinished.empty());
  for (int c : card2) EXPECT_GE(files[camera_folder(c)], kCycles + 1) << camera_folder(c);
}

}  // namespace
