// The video server under load: 16 loopback clients, each viewing its own
// channel, each channel fed a 25-fps card stream (real MPEG-4 pictures of
// the simulated camera) through Fill_Compress_Data as the board's service
// threads would. Reported:
//  - server_cpu_pct: the server's CPU time (worker thread, the thread that
//    serves its socket notifications, and the time spent inside
//    Fill_Compress_Data) over wall time, in percent of one core (target < 10);
//  - first_byte_p99_ms: from Fill_Compress_Data to the first byte of that
//    picture at its client, 99th percentile (target < 5);
//  - whole_p99_ms and whole_p50_ms: likewise to the picture's last byte (key
//    pictures larger than one tick's budget take several ticks by design);
//  - skipped: pictures a client did not get in order (should be 0).
// The clients answer the challenge, so pictures travel as split pieces.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/net.h"
#include "platform/testing/temp_root.h"
#include "simhw/camera.h"
#include "simhw/mpeg4_encoder.h"
#include "vidhost/vidhost.h"
#include "vidhost/vidhost_app.h"
#include "vidhost/vidlink/video_link.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
constexpr int kClients = 16;
constexpr int kPictures = 50;  // key pictures at 0 and 25
constexpr int kSeqRing = 4096;

double thread_cpu(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}
double this_thread_cpu() { return thread_cpu(CLOCK_THREAD_CPUTIME_ID); }

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

std::vector<Bytes> encode_pictures() {
  simhw::Camera cam{simhw::CameraConfig{}};
  simhw::Mpeg4Encoder enc;
  simhw::Mpeg4Params p;
  p.key_interval = 25;
  p.bitrate = 512000;
  enc.open(p);
  std::vector<Bytes> out;
  Bytes raw(simhw::i420_size(352, 288));
  for (int i = 0; i < kPictures; ++i) {
    cam.render(uint64_t(i), 352, 288, raw.data());
    Bytes pic;
    bool key = false;
    enc.encode(raw.data(), i % 25 == 0, pic, &key);
    out.push_back(std::move(pic));
  }
  return out;
}

struct Client {
  plat::net::Socket sock;
  int index = 0;
  std::thread reader;
  std::atomic<bool> verified{false};
  std::vector<double> first_ms, whole_ms;
  int skipped = 0;
};

struct Shared {
  const std::vector<Bytes>* pics = nullptr;
  std::atomic<int64_t> fill_us[kClients][kSeqRing];
  std::atomic<bool> stop{false};
};

void read_client(Client& c, Shared& sh) {
  Bytes buf, record;
  buf.reserve(1 << 20);
  int64_t seq = 0;
  int64_t first_at = 0;
  uint8_t tmp[65536];
  auto frame_done = [&](const uint8_t* data, uint32_t n, int64_t at) {
    const Bytes& expect = (*sh.pics)[size_t(seq % kPictures)];
    if (n != expect.size()) {
      ++c.skipped;
      ++seq;
      return;
    }
    const int64_t filled = sh.fill_us[c.index][seq % kSeqRing].load();
    if (filled > 0) {
      c.first_ms.push_back((first_at - filled) / 1000.0);
      c.whole_ms.push_back((at - filled) / 1000.0);
    }
    (void)data;
    ++seq;
  };
  while (!sh.stop.load()) {
    const int k = c.sock.recv(tmp, sizeof tmp);
    if (k <= 0) continue;
    const int64_t at = now_us();
    buf.insert(buf.end(), tmp, tmp + k);
    size_t pos = 0;
    for (;;) {
      if (buf.size() - pos < 8) break;
      const uint8_t* h = buf.data() + pos;
      const auto info = vidlink::classify_at_client(h);
      if (info.kind == vidlink::PacketKind::Unknown) {
        ++pos;
        continue;
      }
      const size_t avail = buf.size() - pos;
      if (info.kind == vidlink::PacketKind::VideoFrame && first_at == 0) first_at = at;
      if (info.kind == vidlink::PacketKind::Split && vidlink::SplitHead::parse(h).start_plus1 == 1) {
        if (first_at == 0 || record.empty()) first_at = at;
      }
      if (info.whole_size > avail) break;
      const size_t whole = size_t(info.whole_size);
      if (info.kind == vidlink::PacketKind::VideoFrame) {
        frame_done(h + 8, uint32_t(whole - 8), at);
        first_at = 0;
      } else if (info.kind == vidlink::PacketKind::Split) {
        const auto s = vidlink::SplitHead::parse(h);
        if (record.size() < s.record_length) record.resize(s.record_length);
        std::memcpy(record.data() + s.start_plus1 - 1, h + 24, s.piece_length);
        if (s.completes()) {
          frame_done(record.data() + 8, s.record_length - 8, at);
          record.clear();
          first_at = 0;
        }
      } else if (info.kind == vidlink::PacketKind::Auth) {
        const auto answer = vidlink::answer_challenge(h + 8, whole - 8);
        if (answer) {
          const auto b = vidlink::build_auth(answer->data(), answer->size());
          c.sock.send(b.data(), int(b.size()));
        }
      }
      pos += whole;
    }
    buf.erase(buf.begin(), buf.begin() + long(pos));
  }
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void BM_SixteenClientsAt25Fps(benchmark::State& state) {
  vqltest::TempRoot root;
  root.make_drive('C');
  std::filesystem::create_directories(root.path() / "C" / "Vql-Video");
  plat::write_private_profile_string("VidHost", "Port", "0", "C:\\Vql-Video\\VQLSystem.ini");
  plat::write_private_profile_string("VidHost", "Recompress", "0", "C:\\Vql-Video\\VQLSystem.ini");
  const std::vector<Bytes> pics = encode_pictures();
  auto sh = std::make_unique<Shared>();
  sh->pics = &pics;
  for (auto& row : sh->fill_us)
    for (auto& x : row) x = 0;

  vidhost::library_startup();
  std::vector<VideoOptionRecord> recs(16);
  for (auto& r : recs) {
    r = VideoOptionRecord{};
    r.kind = 6;
    r.width = 352;
    r.height = 288;
  }
  Create_Video_Servoice(recs.data());
  for (int n = 1; n <= 16; ++n) Set_NetServer_Option(n, (n - 1) / 4 + 1, (n - 1) % 4 + 1, "Cam");
  const uint16_t port = vidhost::listening_port();
  auto pump = [](int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      plat::Msg m;
      if (plat::peek_message(m, 2)) plat::dispatch_message(m);
    }
  };

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    auto c = std::make_unique<Client>();
    c->index = i;
    auto s = plat::net::Socket::tcp();
    s->connect("127.0.0.1", port);
    s->set_receive_timeout(50);
    c->sock = std::move(*s);
    vidlink::LoginPacket login{"bench", ""};
    vidlink::ChannelRequest req;
    req.channel = i;
    req.codec_state_size = 120;
    vidlink::MessagePacket ask;
    ask.set_code(vidlink::MsgAuthRequest);
    Bytes hello;
    for (auto b : login.build()) hello.push_back(b);
    for (auto b : req.build()) hello.push_back(b);
    for (auto b : ask.bytes) hello.push_back(b);
    c->sock.send(hello.data(), int(hello.size()));
    clients.push_back(std::move(c));
    pump(5);
  }
  for (auto& c : clients) c->reader = std::thread(read_client, std::ref(*c), std::ref(*sh));
  pump(1500);  // logins, challenges and answers
  int verified = 0;
  for (auto& s : vidhost::app().slots) {
    std::lock_guard lk(s.mu);
    verified += s.verified ? 1 : 0;
  }

  // One feeder thread plays the 16 service threads: a picture per channel
  // every 40 ms.
  std::atomic<double> fill_seconds{0};
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    Bytes run;
    const auto start = Clock::now();
    for (int64_t seq = 0; feeding.load(); ++seq) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * seq));
      const Bytes& p = pics[size_t(seq % kPictures)];
      run.resize(8 + p.size());
      std::memcpy(run.data(), seq % 25 == 0 ? "00db" : "00dc", 4);
      vidlink::put_u32(run.data() + 4, uint32_t(p.size()));
      std::memcpy(run.data() + 8, p.data(), p.size());
      for (int ch = 0; ch < kClients; ++ch) {
        const double t0 = this_thread_cpu();
        sh->fill_us[ch][seq % kSeqRing] = now_us();
        Fill_Compress_Data(ch / 4 + 1, ch % 4 + 1, int(run.size()), run.data(), 0, 1);
        fill_seconds = fill_seconds.load() + (this_thread_cpu() - t0);
      }
    }
  });

  clockid_t worker_clock{};
  pthread_getcpuclockid(vidhost::app().worker.native_handle(), &worker_clock);
  for (auto _ : state) {
    const double w0 = thread_cpu(worker_clock), m0 = this_thread_cpu(), f0 = fill_seconds.load();
    const auto t0 = Clock::now();
    pump(int(state.range(0)));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = (thread_cpu(worker_clock) - w0) + (this_thread_cpu() - m0) + (fill_seconds.load() - f0);
    state.counters["server_cpu_pct"] = 100.0 * cpu / wall;
  }
  feeding = false;
  feeder.join();
  sh->stop = true;
  for (auto& c : clients) c->reader.join();
  std::vector<double> first, whole;
  int skipped = 0;
  for (auto& c : clients) {
    first.insert(first.end(), c->first_ms.begin(), c->first_ms.end());
    whole.insert(whole.end(), c->whole_ms.begin(), c->whole_ms.end());
    skipped += c->skipped;
  }
  state.counters["verified_clients"] = verified;
  state.counters["pictures"] = double(first.size());
  state.counters["first_byte_p95_ms"] = percentile(first, 0.95);
  state.counters["first_byte_p99_ms"] = percentile(first, 0.99);
  state.counters["key_bytes"] = double(pics[0].size());
  state.counters["mean_bytes"] = [&] {
    double t = 0;
    for (const auto& p : pics) t += double(p.size());
    return t / double(pics.size());
  }();
  state.counters["whole_p50_ms"] = percentile(whole, 0.50);
  state.counters["whole_p99_ms"] = percentile(whole, 0.99);
  state.counters["skipped"] = skipped;
  for (auto& c : clients) c->sock.close();
  Close_Video_Servoice();
  vidhost::library_end();
}

BENCHMARK(BM_SixteenClientsAt25Fps)->Arg(5000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
