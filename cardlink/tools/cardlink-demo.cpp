// cardlink-demo: the recorder-process stack on the simulated cards, headless,
// until the recorder exists.
//
//   cardlink-demo [--cameras N] [--port P] [--seconds S]
//
// Loads the capture-card library ("Cardlink.DLL", which binds the board
// library and the video server), starts the cards through InitMem, opens
// every camera's channel, creates the video server on port P and records
// every camera into $VQL_ROOT/D/demo/CameraNN.AVI. A window on the platform's
// message bus stands in for the recorder's main window: it answers the
// server's viewer notices (WM_VIDHOST_VIEWING) through NetSend_Msg_Proc and
// the boards' data notices (WM_CARD_STREAM) through Stream_Msg_Proc, as the
// recorder will. It runs for S seconds, or until SIGINT or SIGTERM; then the
// recordings are cut and everything is taken down in the recorder's order.
// At the end it prints one line of counts ("viewing starts ..."), which the
// tests read.
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cardlink/ordinals.h"
#include "platform/dll_names.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/program_start.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kViewingMessage = 6579;     // WM_VIDHOST_VIEWING
constexpr uint32_t kCardStreamMessage = 5024;  // WM_CARD_STREAM
constexpr uint32_t kEndTimer = 1;
constexpr const char* kServerIni = "C:\\Vql-Video\\VQLSystem.ini";

// The TCP port this process listens on, for --port 0 where the system picks
// it: the first listening IPv4 socket among the open descriptors.
int bound_listening_port(int configured) {
  if (configured != 0) return configured;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(e.path().filename().c_str());
    int listening = 0;
    socklen_t n = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &n) != 0 || !listening) continue;
    sockaddr_in a{};
    socklen_t al = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al) == 0 && a.sin_family == AF_INET)
      return ntohs(a.sin_port);
  }
  return configured;
}

struct Options {
  int cameras = 4;
  int port = 1999;
  int seconds = 0;  // 0: until interrupted
};

int usage() {
  std::fprintf(stderr, "usage: cardlink-demo [--cameras 1..16] [--port 0..65535] [--seconds 1..86400]\n");
  return 2;
}

bool parse_int(const char* s, int lo, int hi, int* v) {
  char* end = nullptr;
  const long x = std::strtol(s, &end, 10);
  if (s == nullptr || end == s || *end != '\0' || x < lo || x > hi) return false;
  *v = static_cast<int>(x);
  return true;
}

// The ordinals the demo calls.
struct Cardlink {
  cardlink::fn::InitMem* InitMem = nullptr;
  cardlink::fn::UnInitMem* UnInitMem = nullptr;
  cardlink::fn::Get_Card_Count* Get_Card_Count = nullptr;
  cardlink::fn::Start_Capture* Start_Capture = nullptr;
  cardlink::fn::Stop_Capture* Stop_Capture = nullptr;
  cardlink::fn::Record_Video* Record_Video = nullptr;
  cardlink::fn::UnRecord_Video* UnRecord_Video = nullptr;
  cardlink::fn::Set_Form_Hwnd* Set_Form_Hwnd = nullptr;
  cardlink::fn::Set_Video_Server_Option* Set_Video_Server_Option = nullptr;
  cardlink::fn::Video_Server* Video_Server = nullptr;
  cardlink::fn::NetSend_Msg_Proc* NetSend_Msg_Proc = nullptr;
  cardlink::fn::Stream_Msg_Proc* Stream_Msg_Proc = nullptr;
};

bool bind(const CardlinkOrdinalTable* t, Cardlink& c, std::string* error) {
  namespace o = cardlink::ord;
  return cardlink::bind_ordinals(
      t,
      {{o::InitMem, reinterpret_cast<void**>(&c.InitMem)},
       {o::UnInitMem, reinterpret_cast<void**>(&c.UnInitMem)},
       {o::Get_Card_Count, reinterpret_cast<void**>(&c.Get_Card_Count)},
       {o::Start_Capture, reinterpret_cast<void**>(&c.Start_Capture)},
       {o::Stop_Capture, reinterpret_cast<void**>(&c.Stop_Capture)},
       {o::Record_Video, reinterpret_cast<void**>(&c.Record_Video)},
       {o::UnRecord_Video, reinterpret_cast<void**>(&c.UnRecord_Video)},
       {o::Set_Form_Hwnd, reinterpret_cast<void**>(&c.Set_Form_Hwnd)},
       {o::Set_Video_Server_Option, reinterpret_cast<void**>(&c.Set_Video_Server_Option)},
       {o::Video_Server, reinterpret_cast<void**>(&c.Video_Server)},
       {o::NetSend_Msg_Proc, reinterpret_cast<void**>(&c.NetSend_Msg_Proc)},
       {o::Stream_Msg_Proc, reinterpret_cast<void**>(&c.Stream_Msg_Proc)}},
      error);
}

// What the stand-in window counted (main thread only).
struct Counts {
  long viewing_starts = 0, viewing_stops = 0, data_notices = 0;
  std::vector<uint8_t> streaming;  // by card x 10 + channel: between a start and a stop
};

// Waits for SIGINT or SIGTERM (blocked in every thread, so only this one takes
// them) and asks the window to close; SIGUSR1 from main ends it.
void signal_watch(sigset_t set, plat::Hwnd window) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGUSR1) return;
    plat::post_message(window, plat::WM_CLOSE, 0, 0);
  }
}

// Threads of this process (the harness counts them around the run to show
// that the libraries leave none behind).
int thread_count() {
  std::error_code ec;
  int n = 0;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

std::string camera_file(int camera) {
  char name[64];
  std::snprintf(name, sizeof name, "D:\\demo\\Camera%02d.AVI", camera);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--cameras" && v != nullptr && parse_int(v, 1, 16, &opt.cameras)) ++i;
    else if (a == "--port" && v != nullptr && parse_int(v, 0, 65535, &opt.port)) ++i;
    else if (a == "--seconds" && v != nullptr && parse_int(v, 1, 86400, &opt.seconds)) ++i;
    else return usage();
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // Before any thread exists: only the watcher takes the ending signals.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  const int cards = (opt.cameras + 3) / 4;
  const fs::path root = plat::vql_root();
  std::error_code ec;
  fs::create_directories(root / "C" / "Vql-Video", ec);
  fs::create_directories(root / "C" / "Windows", ec);
  fs::create_directories(root / "D" / "demo", ec);
  // The simulated cards: one processor per channel, four per card, unless the
  // data folder already says otherwise.
  if (!fs::exists(root / "simhw.ini")) {
    std::ofstream f(root / "simhw.ini", std::ios::binary);
    f << "[Processors]\r\nCount=" << cards * 4 << "\r\n[Video]\r\nSource=pattern\r\n";
  }
  // The server's port.
  if (plat::get_private_profile_int("VidHost", "Port", 1999, kServerIni) != opt.port)
    plat::write_private_profile_string("VidHost", "Port", std::to_string(opt.port), kServerIni);

  std::string error;
  auto module = plat::Module::load("Cardlink.DLL", &error);
  if (!module) {
    std::fprintf(stderr, "cardlink-demo: the capture-card library does not load: %s\n", error.c_str());
    return 1;
  }
  Cardlink c;
  if (!bind(static_cast<const CardlinkOrdinalTable*>(module->symbol(CARDLINK_TABLE_SYMBOL)), c,
            &error)) {
    std::fprintf(stderr, "cardlink-demo: %s\n", error.c_str());
    return 1;
  }

  Counts counts;
  counts.streaming.assign(400, 0);
  plat::Hwnd window = plat::create_window(
      "TCardlinkDemo", "cardlink-demo", [&c, &counts](const plat::Msg& m) -> plat::LResult {
        if (m.message == kViewingMessage) {
          TMessage t{m.message, static_cast<int32_t>(m.wparam), static_cast<int32_t>(m.lparam), 0};
          const int32_t r = c.NetSend_Msg_Proc(&t);
          const int32_t key = t.LParam;
          if (t.WParam == 1) ++counts.viewing_starts;
          else if (t.WParam != 3) ++counts.viewing_stops;
          if (key > 0 && key < 400 && r == 0 && t.WParam != 3)
            counts.streaming[key] = t.WParam == 1 ? 1 : 0;
          std::printf("viewer notice: card %d channel %d, wParam %d: %s (%d)\n", t.LParam / 10,
                      t.LParam % 10, t.WParam,
                      t.WParam == 1 ? "stream on" : t.WParam == 3 ? "no effect" : "stream off", r);
          return r;
        }
        if (m.message == kCardStreamMessage) {
          TMessage t{m.message, static_cast<int32_t>(m.wparam), static_cast<int32_t>(m.lparam), 0};
          c.Stream_Msg_Proc(&t);
          ++counts.data_notices;
          return 0;
        }
        if (m.message == plat::WM_TIMER && m.wparam == kEndTimer) {
          plat::post_quit_message(0);
          return 0;
        }
        if (m.message == plat::WM_CLOSE) {
          plat::post_quit_message(0);
          return 0;
        }
        return 0;
      });
  if (window == 0) {
    std::fprintf(stderr, "cardlink-demo: no window could be made (runtime folder)\n");
    return 1;
  }
  std::thread watcher(signal_watch, set, window);
  const int threads_before = thread_count();

  int status = 0;
  const int32_t started = c.InitMem();
  if (started != -215) {
    std::fprintf(stderr, "cardlink-demo: InitMem answered %d\n", started);
    status = 1;
  } else if (c.Get_Card_Count() < cards) {
    std::fprintf(stderr, "cardlink-demo: %d card(s) came up, %d needed\n", c.Get_Card_Count(), cards);
    status = 1;
  }
  std::vector<bool> recording(opt.cameras + 1, false);
  if (status == 0) {
    for (int cam = 1; cam <= opt.cameras; ++cam)
      if (c.Start_Capture(static_cast<uint16_t>((cam - 1) / 4 + 1),
                          static_cast<uint16_t>((cam - 1) % 4 + 1), 352, 288) != 0)
        std::fprintf(stderr, "cardlink-demo: camera %d does not open\n", cam);
    c.Set_Form_Hwnd(window);
    c.Video_Server();
    for (int cam = 1; cam <= opt.cameras; ++cam) {
      const auto card = static_cast<uint16_t>((cam - 1) / 4 + 1);
      const auto ch = static_cast<uint16_t>((cam - 1) % 4 + 1);
      const std::string title = "Camera " + std::to_string(cam);
      c.Set_Video_Server_Option(static_cast<uint16_t>(cam), card, ch, title.c_str());
      const std::string file = camera_file(cam);
      const int32_t r = c.Record_Video(card, ch, file.c_str(), 0);
      recording[cam] = r == 0;
      if (r != 0) std::fprintf(stderr, "cardlink-demo: camera %d does not record (%d)\n", cam, r);
    }
    std::printf("cardlink-demo: %d camera(s) on %d simulated card(s), recording into %s\n",
                opt.cameras, cards, (root / "D" / "demo").c_str());
    const int port = bound_listening_port(opt.port);
    std::printf("cardlink-demo: video server on TCP port %d: connect a remote viewer to "
                "127.0.0.1:%d, log in and ask for a channel 1..%d (card x 10 + channel in the "
                "viewer notices)\n",
                port, port, opt.cameras);
    if (opt.seconds > 0)
      std::printf("cardlink-demo: running for %d s\n", opt.seconds);
    else
      std::printf("cardlink-demo: running until interrupted (Ctrl-C)\n");
    if (opt.seconds > 0) plat::set_timer(window, kEndTimer, static_cast<uint32_t>(opt.seconds) * 1000u);
    plat::run_message_loop();
    plat::kill_timer(window, kEndTimer);

    // Shut-down in the recorder's order: recordings cut, channels closed,
    // then UnInitMem (which closes the server and the processors).
    for (int cam = 1; cam <= opt.cameras; ++cam) {
      if (!recording[cam]) continue;
      int32_t frames = 0;
      const int32_t r = c.UnRecord_Video(static_cast<uint16_t>((cam - 1) / 4 + 1),
                                         static_cast<uint16_t>((cam - 1) % 4 + 1), &frames);
      std::printf("recorded camera %d: %s, %d frames (%d)\n", cam, camera_file(cam).c_str(), frames, r);
    }
    for (int cam = 1; cam <= opt.cameras; ++cam)
      c.Stop_Capture(static_cast<uint16_t>((cam - 1) / 4 + 1), static_cast<uint16_t>((cam - 1) % 4 + 1));
  }
  c.UnInitMem();
  const int threads_after = thread_count();
  plat::destroy_window(window);
  pthread_kill(watcher.native_handle(), SIGUSR1);
  watcher.join();

  int left = 0;
  for (uint8_t v : counts.streaming) left += v;
  std::printf("viewing starts %ld, stops %ld, channels left streaming %d, data notices %ld\n",
              counts.viewing_starts, counts.viewing_stops, left, counts.data_notices);
  std::printf("threads before start %d, after end %d\n", threads_before, threads_after);
  return status;
}
