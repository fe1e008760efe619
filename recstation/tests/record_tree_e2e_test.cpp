// The recording thread on the simulated cards while the drive and the tree
// change under it: the drive fills for a stretch and is freed, a date folder
// is replaced by a link to a folder outside the root, and the open files are
// deleted and replaced by empty files of the same names; and the board
// library restarts a camera's processor while the camera records.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <regex>
#include <sstream>
#include <thread>

#include "encboard/aviformat/avi_layout.h"
#include "encboard/aviformat/testing/index_check.h"
#include "platform/recording_faults.h"
#include "platform/testing/full_drive.h"
#include "recstation/app/main_seams.h"
#include "recstation/tests/record_e2e_support.h"
#include "simhw/sim_config.h"

namespace {

using namespace rece2e;

std::vector<std::string> error_lines() {
  std::vector<std::string> out;
  std::istringstream in(plat::read_file("C:\\Vql-Video\\Error.txt", 64u << 20).value_or(""));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int seconds_of(const plat::LocalTime& t) { return t.hour * 3600 + t.minute * 60 + t.second; }

// The start second that a file name of the tree reads ("S-101500.AVI").
int start_second_of(const std::string& win_path) {
  const std::string name = plat::path_name(win_path);
  const int hh = std::stoi(name.substr(2, 2)), mm = std::stoi(name.substr(4, 2)), ss = std::stoi(name.substr(6, 2));
  return hh * 3600 + mm * 60 + ss;
}

class RecordTreeE2E : public RecorderE2E {
 protected:
  // Every finished file: whole, with an index that reaches every chunk,
  // and a name and header that count the pictures it holds.
  std::vector<FinishedFile> check_finished() {
    std::vector<std::string> unfinished;
    const auto files = finished_files(&unfinished);
    for (const FinishedFile& f : files) {
      SCOPED_TRACE(f.path);
      const vqltest::IndexCheck c = vqltest::check_index(f.path);
      EXPECT_TRUE(c.ok) << c.problem;
      EXPECT_EQ(c.pictures, uint32_t(f.frames)) << "the name counts the pictures the file holds";
    }
    return files;
  }
  // Waits (pumping) until camera's file is another than `old`.
  bool wait_new_file(int camera, const std::string& old) {
    for (int i = 0; i < 300; ++i) {
      pump_for(std::chrono::milliseconds(50));
      if (states_[size_t(camera)].Recording && control_->FileNameOf(camera) != old) return true;
    }
    return false;
  }
};

TEST_F(RecordTreeE2E, DriveFullForAStretchKeepsWholeFilesAndSaysItOnce) {
  ASSERT_TRUE(thread_->Start());
  pump_for(std::chrono::seconds(3));
  ASSERT_TRUE(states_[1].Recording);
  const std::string file = control_->FileNameOf(1) + ".AVI";
  {
    vqltest::FullDrive drive(root_.path() / "D");
    const uint32_t before = vqltest::tally_chunks(aviformat::walk_chunks(file)).pictures;
    drive.fill(777);  // the first write is cut in the middle
    pump_for(std::chrono::seconds(3));
    EXPECT_GT(drive.failed(), 0);
    drive.free();
    // The pictures after the space came back reach the file.
    bool grew = false;
    for (int i = 0; i < 200 && !grew; ++i) {
      pump_for(std::chrono::milliseconds(50));
      grew = vqltest::tally_chunks(aviformat::walk_chunks(file)).pictures > before + 25;
    }
    EXPECT_TRUE(grew) << "no pictures after the drive was freed";
  }
  pump_for(std::chrono::seconds(2));
  thread_->Stop();
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(control_->StopRecording(n, plat::local_time()));

  const auto files = check_finished();
  const auto first = std::find_if(files.begin(), files.end(), [&](const FinishedFile& f) {
    return f.camera == 1 && f.path.substr(0, file.size() - 4) == file.substr(0, file.size() - 4);
  });
  ASSERT_NE(first, files.end());
  const auto index = aviformat::read_index(first->path);
  ASSERT_TRUE(index);

  // Once per spell and camera: the cameras that recorded through it.
  const std::regex line(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\dRecord write error\. Camera (\d): (\d+) pictures lost from \d{6} to \d{6}\. FN:(.*\.AVI) ErrCode:28\r?$)");
  std::map<int, int> said;
  for (const std::string& l : error_lines()) {
    std::smatch m;
    if (std::regex_match(l, m, line)) {
      ++said[std::stoi(m[1])];
      EXPECT_GT(std::stoi(m[2]), 0) << l;
    }
  }
  EXPECT_EQ(said[1], 1) << plat::read_file("C:\\Vql-Video\\Error.txt", 64u << 20).value_or("");
  for (const auto& [camera, n] : said) EXPECT_EQ(n, 1) << "camera " << camera;
}

TEST_F(RecordTreeE2E, DateFolderReplacedByALinkOutsideTheRootIsMadeAFolderAgain) {
  const fs::path outside = root_.path() / "outside";
  fs::create_directories(outside);
  ASSERT_TRUE(thread_->Start());
  pump_for(std::chrono::seconds(3));
  ASSERT_TRUE(states_[1].Recording);
  // Every recording camera's date folder becomes a link to the folder
  // outside.
  std::map<int, std::string> old_files;
  std::vector<fs::path> linked;
  for (int n = 1; n <= 4; ++n) {
    if (!states_[size_t(n)].Recording) continue;
    old_files[n] = control_->FileNameOf(n);
    const fs::path day = plat::host_path(control_->FileNameOf(n) + ".AVI")->parent_path();
    if (std::find(linked.begin(), linked.end(), day) != linked.end()) continue;
    fs::remove_all(day);
    fs::create_directory_symlink(outside, day);
    linked.push_back(day);
  }
  for (const auto& [n, old] : old_files) EXPECT_TRUE(wait_new_file(n, old)) << "camera " << n;
  pump_for(std::chrono::seconds(2));
  for (const auto& [n, old] : old_files) {
    EXPECT_TRUE(states_[size_t(n)].Recording) << "camera " << n;
    const auto host = plat::host_path(control_->FileNameOf(n) + ".AVI");
    ASSERT_TRUE(host);
    EXPECT_FALSE(fs::is_symlink(host->parent_path())) << host->string();
    EXPECT_TRUE(fs::is_regular_file(*host)) << host->string();
  }
  thread_->Stop();
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(control_->StopRecording(n, plat::local_time()));

  EXPECT_TRUE(fs::is_empty(outside)) << "nothing is written outside the root";
  for (const fs::path& day : linked) EXPECT_TRUE(fs::is_directory(fs::symlink_status(day))) << day;
  int said = 0;
  for (const std::string& l : error_lines())
    if (l.find("Record folder was a link; made a folder. FN:D:\\Vql-Video\\Image\\SHOP1\\") != std::string::npos) ++said;
  EXPECT_EQ(said, int(linked.size())) << plat::read_file("C:\\Vql-Video\\Error.txt", 64u << 20).value_or("");
  const auto files = check_finished();
  for (const auto& [n, old] : old_files)
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const FinishedFile& f) { return f.camera == n; }))
        << "camera " << n << " has a finished file inside the root";
}

TEST_F(RecordTreeE2E, EmptyDecoysInPlaceOfDeletedFilesGetNoFinalName) {
  ASSERT_TRUE(thread_->Start());
  pump_for(std::chrono::seconds(3));
  ASSERT_TRUE(states_[1].Recording);
  std::map<int, std::string> decoys;
  int when = 0;
  for (int n = 1; n <= 4; ++n) {
    if (!states_[size_t(n)].Recording) continue;
    decoys[n] = control_->FileNameOf(n);
    const auto host = plat::host_path(decoys[n] + ".AVI");
    ASSERT_TRUE(host);
    fs::remove(*host);
    std::ofstream(*host).close();  // an empty file of the same name
  }
  when = seconds_of(plat::local_time());
  for (const auto& [n, old] : decoys) {
    ASSERT_TRUE(wait_new_file(n, old)) << "camera " << n;
    // Within a second of its clock (and the time a loaded machine takes).
    EXPECT_LE(start_second_of(control_->FileNameOf(n)) - when, 1 + int(vqltest::kSlowdown) - 1)
        << control_->FileNameOf(n);
  }
  pump_for(std::chrono::seconds(2));
  thread_->Stop();
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(control_->StopRecording(n, plat::local_time()));

  std::vector<std::string> unfinished;
  const auto files = finished_files(&unfinished);
  for (const auto& [n, old] : decoys) {
    const auto host = plat::host_path(old + ".AVI");
    ASSERT_TRUE(host);
    EXPECT_TRUE(fs::exists(*host)) << "the decoy keeps its name";
    EXPECT_EQ(fs::file_size(*host), 0u);
  }
  check_finished();
  for (const FinishedFile& f : files) EXPECT_GT(f.frames, 0) << f.path;
  int said = 0;
  for (const std::string& l : error_lines())
    if (l.find("Record file deleted while recording. FN:") != std::string::npos) ++said;
  EXPECT_EQ(said, int(decoys.size()));
}

// A recording's file that the file layer cannot make (its header write
// fails, as on a full drive or a failing disk) is tried again at once, in
// the same start: a fault that has passed costs no time at all. The start's
// failure is logged once with the system's code, not the library's -1; a
// fault that lasts leaves no file and is not logged again, and the first
// start after it works.
TEST_F(RecordTreeE2E, AFileTheFileLayerCannotMakeIsTriedAgainAtOnceAndLoggedWithTheSystemsCode) {
  struct Case {
    const char* what;
    int error;
    int failures;  // header writes of camera 1 that fail
    bool started;  // the first start works all the same
  };
  const Case cases[] = {
      {"one failing write (a disk error that passes)", EIO, 1, true},
      {"a full drive that lasts", ENOSPC, 1000, false},
  };
  // Camera 1 ("Till") records by schedule all day.
  const auto camera_1_header = [](int fd, size_t n) {
    if (n != aviformat::kHeaderSize) return false;
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t k = ::readlink(link, target, sizeof target - 1);
    return k > 0 && std::string(target, size_t(k)).find("/Till/") != std::string::npos;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root_.path() / "C" / "Vql-Video" / "Error.txt");
    std::atomic<int> left{c.failures};
    plat::set_write_fault([&](int fd, size_t n) -> std::optional<plat::WriteFault> {
      if (!camera_1_header(fd, n) || left.fetch_sub(1) <= 0) return std::nullopt;
      return plat::WriteFault{0, c.error};
    });
    const plat::LocalTime t = plat::local_time();
    const bool started = control_->StartRecording(1, kModeSchedule, t);
    const std::string name = control_->FileNameOf(1);
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(states_[1].Recording.load(), c.started);
    // Named from the start's own second: no time was lost.
    EXPECT_EQ(plat::path_name(name).substr(0, 8), "S-" + FormatHhmmss(t));
    const std::string line = "Start Record Error. FN:" + name + ".AVI ErrCode:" + std::to_string(c.error);
    std::vector<std::string> lines = error_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(19), line + "\r");
    if (!c.started) {
      EXPECT_FALSE(plat::file_exists(name + ".AVI")) << "no file is left under the name";
      // Tried again on later passes while the fault lasts: not logged again.
      EXPECT_FALSE(control_->StartRecording(1, kModeSchedule, plat::local_time()));
      EXPECT_EQ(error_lines().size(), 1u);
      // The fault ends: the next start works.
      left = 0;
      EXPECT_TRUE(control_->StartRecording(1, kModeSchedule, plat::local_time()));
    }
    plat::set_write_fault(nullptr);
    ASSERT_TRUE(states_[1].Recording);
    const std::string file = control_->FileNameOf(1) + ".AVI";
    EXPECT_TRUE(plat::file_exists(file));
    pump_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(control_->StopRecording(1, plat::local_time()));
  }
  check_finished();
}

// The board library restarts camera 1's processor, which has fallen silent
// (as its watchdog does), and the processor is slow to answer, while
// the camera's file runs its time. The recording thread's passes run on
// virtual time, one by one: the switch closes the file, and the next file's
// start is refused while the processor does not run. The refusal is logged
// with the library's code (-19, a processor that does not run) once for the
// spell, and again at the 21st refusal in a row as any refused start is; the
// start is tried on every pass, and the first pass after the processor runs
// again starts the camera's next file.
TEST_F(RecordTreeE2E, AStartRefusedWhileTheBoardRestartsTheProcessorIsLoggedWithItsCodeAndMadeOnTheNextPass) {
  void* board = ::dlopen(ENCBOARD_SO, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(board, nullptr) << "the recorder's cards have the board library loaded";
  const auto reinit_dsp = reinterpret_cast<int32_t (*)(int32_t)>(::dlsym(board, "ReInitDsp"));
  const auto channel_handle = reinterpret_cast<int32_t (*)(int32_t)>(::dlsym(board, "GetChannelHandle"));
  ASSERT_NE(reinit_dsp, nullptr);
  ASSERT_NE(channel_handle, nullptr);
  constexpr int kProcessor = 0;  // card 1, channel 1: camera 1 ("Till")
  constexpr int kHandle = kProcessor + 1;
  struct Case {
    const char* what;
    int refused_passes;  // passes after the refused switch while the processor is down
    bool said_again;     // the 21st refusal in a row is said again
  };
  const Case cases[] = {
      {"a restart of three passes", 3, false},
      {"a restart of 24 passes", 24, true},
  };
  const plat::LocalTime base = plat::local_time();
  ASSERT_LT(seconds_of(base), 86400 - 600) << "too near midnight for the passes' names";
  const auto time_at = [&](int s) { return plat::to_local(plat::from_local(base) + std::chrono::seconds(s)); };
  const std::string day = "D:\\Vql-Video\\Image\\SHOP1\\Till\\" + FormatYyyymmdd(base);
  const auto name_at = [&](int s) { return day + "\\S-" + FormatHhmmss(time_at(s)) + ".AVI"; };
  // One pass of the recording thread, s seconds after the start; the main
  // window's messages (the boards' data notices) are handled before it.
  const auto pass = [&](int s) {
    pump_for(std::chrono::milliseconds(0));
    thread_->RunPass(time_at(s));
  };
  // The library's restart of the channel's processor runs on a thread of
  // its own, as its watchdog's does; it ends once the held processor is let
  // go.
  struct Restart {
    int processor;
    std::thread thread;
    std::atomic<int32_t> result{-1};
    ~Restart() {
      simhw::hold_processor_start(processor, false);
      if (thread.joinable()) thread.join();
    }
  };

  int at = 0;
  pass(at);
  ASSERT_TRUE(states_[1].Recording);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root_.path() / "C" / "Vql-Video" / "Error.txt");
    pump_for(std::chrono::milliseconds(300));  // pictures for the file
    Restart restart{kProcessor, {}};
    simhw::hold_processor_start(kProcessor, true);
    restart.thread = std::thread([&] { restart.result = reinit_dsp(kHandle); });
    bool down = false;
    for (int i = 0; i < 6000 && !down; ++i) {
      down = channel_handle(kProcessor) == -1;
      if (!down) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(down) << "the restart did not take the processor down";
    // The processor had fallen silent: its program ends as soon as the
    // restart takes its block away, and the restart starts it again.
    simhw::ProcessorFaults silent;
    silent.silent_after_s = 1;
    simhw::set_processor_faults(kProcessor, silent);

    // The file has run its time: the switch closes it, and the next start
    // is refused.
    at += 60;
    const int refused_at = at;
    pass(at);
    EXPECT_FALSE(states_[1].Recording);
    EXPECT_EQ(control_->FileNameOf(1) + ".AVI", name_at(refused_at));
    for (int k = 0; k < c.refused_passes; ++k) {
      pass(++at);
      EXPECT_FALSE(states_[1].Recording) << "pass " << k;
    }

    // The processor runs again.
    simhw::hold_processor_start(kProcessor, false);
    restart.thread.join();
    ASSERT_EQ(restart.result.load(), 0) << "the channel did not run before the restart";
    ASSERT_EQ(channel_handle(kProcessor), kHandle) << "the restart failed";
    pass(++at);
    EXPECT_TRUE(states_[1].Recording) << "the first pass after the restart starts the next file";
    EXPECT_EQ(control_->FileNameOf(1) + ".AVI", name_at(at));

    std::vector<std::string> said;
    for (const std::string& l : error_lines()) said.push_back(l.substr(19));
    std::vector<std::string> expected = {"Start record error.FN:" + name_at(refused_at) + " ErrCode:-19\r"};
    if (c.said_again)
      expected.push_back("Post Record Error 20s. FN:" + name_at(refused_at + 20) + " ErrCode:-19\r");
    EXPECT_EQ(said, expected);
  }
  pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(control_->StopRecording(1, time_at(++at)));
  check_finished();
  ::dlclose(board);
}

// Camera 1's names of the next ten seconds taken by files, second names of
// a file outside the root and links (to that file and to nothing): the
// start records at once under the first free name, the error log says it
// once with what holds the first name, and the file outside keeps its
// bytes.
TEST_F(RecordTreeE2E, NamesTakenByOthersAreSaidOnceAndTheCameraRecordsUnderTheNextFreeNameAtOnce) {
  const fs::path outside = root_.path() / "outside";
  fs::create_directories(outside);
  { std::ofstream(outside / "precious.avi") << "precious"; }
  const plat::LocalTime t = plat::local_time();
  const std::string day = "D:\\Vql-Video\\Image\\SHOP1\\Till\\" + FormatYyyymmdd(t);
  ASSERT_TRUE(plat::create_directories(day));
  const fs::path host_day = *plat::host_path(day);
  const int first = t.hour * 3600 + t.minute * 60 + t.second;
  ASSERT_LT(first, 86400 - 20) << "too near midnight for the names of the next seconds";
  const auto name_at = [&](int second) {
    plat::LocalTime u = t;
    u.hour = second / 3600;
    u.minute = second / 60 % 60;
    u.second = second % 60;
    return "S-" + FormatHhmmss(u);
  };
  for (int k = 0; k < 10; ++k) {
    const fs::path p = host_day / (name_at(first + k) + ".AVI");
    switch (k % 4) {
      case 0: std::ofstream(p) << "a decoy"; break;
      case 1: fs::create_hard_link(outside / "precious.avi", p); break;
      case 2: fs::create_symlink(outside / "precious.avi", p); break;
      case 3: fs::create_symlink(outside / "nothing.avi", p); break;
    }
  }
  ASSERT_TRUE(control_->StartRecording(1, kModeSchedule, t));
  EXPECT_EQ(control_->FileNameOf(1), day + "\\" + name_at(first + 10));
  pump_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(control_->StopRecording(1, plat::local_time()));
  // Stopped before the clock reached the second its name begins with: by
  // its final name it does not end before it began.
  const auto files = check_finished();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name.substr(0, 16), name_at(first + 10) + "-" + name_at(first + 10).substr(2) + "-");

  const std::vector<std::string> lines = error_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(19), "Record file name taken; the next free name is used. FN:" + day + "\\" +
                                     name_at(first) + ".AVI (a file) ErrCode:0\r");
  std::ifstream in(outside / "precious.avi");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "precious");
  EXPECT_FALSE(fs::exists(outside / "nothing.avi"));
  std::ifstream decoy(host_day / (name_at(first) + ".AVI"));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(decoy)), {}), "a decoy");
}

// A drive of 2500 MB with 2100 MB free: the recorder takes it (it has more
// than the 2000 MB reserve free) and the disk-space library, bound as the
// recorder binds it, finds it short. The library runs after the writer has
// closed camera 1's file and before the file gets its final name: it takes
// the older recording and leaves the one being finished, which gets its name.
TEST_F(RecordTreeE2E, TheDiskSpaceLibraryLeavesAFileBetweenItsEndAndItsFinalName) {
  plat::override_disk_space('D', {2500 * kMB, 2100 * kMB});
  const std::string old = "D:\\Vql-Video\\Image\\SHOP1\\Till\\20040501\\S-090000-100000-09000.AVI";
  ASSERT_TRUE(plat::create_directories(plat::path_parent(old)));
  ASSERT_TRUE(plat::replace_file_atomic(old, "an older recording"));
  std::unique_ptr<DiskSpaceLibrary> library = LoadDiskSpaceLibrary();
  library->Space_InitDll(1 << 3, 0, 2000, 1000);

  ASSERT_TRUE(control_->StartRecording(1, kModeSchedule, plat::local_time()));
  const std::string file = control_->FileNameOf(1) + ".AVI";
  pump_for(std::chrono::milliseconds(500));
  bool closed = false;
  control_->set_close_wait([&] {
    for (int i = 0; i < 12000 && plat::is_write_locked(file); ++i) plat::sleep_ms(5);
    closed = plat::file_exists(file) && !plat::is_write_locked(file);
    library->Space_EraseLongTimeFile();
  });
  ASSERT_TRUE(control_->StopRecording(1, plat::local_time()));
  control_->set_close_wait([] {});
  library->Space_UnInitDll();
  ASSERT_TRUE(closed) << "the writer had not closed the file";

  EXPECT_FALSE(plat::file_exists(old));
  const auto files = check_finished();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path.substr(0, file.size() - 4), file.substr(0, file.size() - 4));
  EXPECT_EQ(error_lines(), std::vector<std::string>{});
  const std::string report = plat::read_file("C:\\Vql-Video\\Diskreclaim.txt", 64u << 20).value_or("");
  EXPECT_NE(report.find("Erased " + old), std::string::npos) << report;
  EXPECT_EQ(report.find(file), std::string::npos) << report;
}

}  // namespace
