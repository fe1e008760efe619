// The video server under load: 16 loopback clients, each viewing its own
// channel, each channel fed a 25-fps card stream (real MPEG-4 pictures of
// the simulated camera) through Fill_Compress_Data as the board's service
// threads would. Reported:
//  - server_cpu_pct: the CPU time of the server's own work over wall time, in
//    percent of one core: the whole process's CPU time less the harness's
//    threads (the viewers' reader, the feeder outside Fill_Compress_Data, and
//    this thread outside the server's socket notifications, while it waits
//    for them without polling). So the worker, the socket layer's thread,
//    the notifications and Fill_Compress_Data count, and nothing else;
//  - anchor_send_cpu_pct: the anchor, measured in the same run: the CPU time
//    a plain loopback send of the same bytes in the same number of send calls
//    takes, over the same wall time, plus the wake-ups a server needs at the
//    least: a thread woken through a futex at each of the feeder's ticks,
//    when the pictures of all channels arrive (25 times a second, measured
//    on its own);
//  - the ratio of the two, printed last on the summary line;
//  - first_byte_p99_ms: from Fill_Compress_Data to the first byte of that
//    picture in the client's hands, 99th percentile (target < 5), over at
//    least 20,000 pictures (16 channels for 64 s at 25 a second, less the
//    pictures a client got out of order);
//  - arrival_p99_ms: likewise to the moment the kernel queued that byte on
//    the client's socket (what the server alone is answerable for);
//  - whole_p99_ms and whole_p50_ms: likewise to the picture's last byte (key
//    pictures larger than one tick's budget take several ticks by design);
//  - skipped: pictures a client did not get in order (should be 0).
// The clients answer the challenge, so pictures travel as split pieces.
// They stand for viewers on other machines, so one thread reads all of them:
// a thread per client would make every send of the server wake a sleeping
// thread on this machine, and on a virtual machine such a wake-up can hold
// the sending call for milliseconds, which real remote viewers never cause.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/wakeup_anchor.h"
#include "platform/ini.h"
#include "platform/messages.h"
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
double process_cpu() { return thread_cpu(CLOCK_PROCESS_CPUTIME_ID); }
clockid_t clock_of(std::thread& t) {
  clockid_t c{};
  pthread_getcpuclockid(t.native_handle(), &c);
  return c;
}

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

// The time the kernel queued the bytes a recvmsg returned (for TCP, the
// newest segment among them, so never earlier than the first byte's arrival),
// on the steady clock.
int64_t realtime_offset_us() {
  static const int64_t off = [] {
    timespec r{};
    clock_gettime(CLOCK_REALTIME, &r);
    return int64_t(r.tv_sec) * 1000000 + r.tv_nsec / 1000 - now_us();
  }();
  return off;
}

// One remote viewer's connection. Plain sockets: the viewers stand for other
// machines, so they carry no part of the server's own layer.
struct Client {
  int fd = -1;
  int index = 0;
  Bytes buf, record;
  int64_t seq = 0;
  int64_t first_at = 0, first_arrived = 0;
  std::vector<double> first_ms, arrived_ms, whole_ms;
  int skipped = 0;

  bool connect(uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
  }
  void send_all(const Bytes& b) {
    size_t off = 0;
    while (off < b.size()) {
      const ssize_t k = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (k > 0) off += size_t(k);
      else if (k < 0 && errno != EAGAIN && errno != EINTR) return;
    }
  }
  // Bytes received (0 when none wait, -1 when the connection ended);
  // *arrived_us is when the kernel queued them.
  int receive(uint8_t* out, size_t n, int64_t* arrived_us) {
    iovec iov{out, n};
    alignas(cmsghdr) char ctl[256];
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctl;
    m.msg_controllen = sizeof ctl;
    const ssize_t k = ::recvmsg(fd, &m, 0);
    if (k < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
    if (k == 0) return -1;
    *arrived_us = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        *arrived_us = int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 - realtime_offset_us();
      }
    return int(k);
  }
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
};

struct Shared {
  const std::vector<Bytes>* pics = nullptr;
  // What the server sent, as the viewers received it, per client: packets
  // (each one send call of the server) and bytes. Written by the reader.
  std::atomic<int64_t> packets[kClients];
  std::atomic<int64_t> bytes[kClients];
  std::atomic<int64_t> fill_us[kClients][kSeqRing];
  std::atomic<bool> stop{false};
};

void picture_done(Client& c, Shared& sh, uint32_t n, int64_t at) {
  const Bytes& expect = (*sh.pics)[size_t(c.seq % kPictures)];
  if (n != expect.size()) {
    ++c.skipped;
    ++c.seq;
    return;
  }
  const int64_t filled = sh.fill_us[c.index][c.seq % kSeqRing].load();
  if (filled > 0) {
    c.first_ms.push_back(double(c.first_at - filled) / 1000.0);
    c.arrived_ms.push_back(double(std::max(c.first_arrived, filled) - filled) / 1000.0);
    c.whole_ms.push_back(double(at - filled) / 1000.0);
  }
  ++c.seq;
  c.first_at = 0;
}

// Parses what has arrived: pictures whole or in split pieces, and the
// challenge, which it answers.
void parse(Client& c, Shared& sh, int64_t at, int64_t arrived) {
  size_t pos = 0;
  for (;;) {
    if (c.buf.size() - pos < 8) break;
    const uint8_t* h = c.buf.data() + pos;
    const auto info = vidlink::classify_at_client(h);
    if (info.kind == vidlink::PacketKind::Unknown) {
      ++pos;
      continue;
    }
    const bool starts = info.kind == vidlink::PacketKind::VideoFrame ||
                        (info.kind == vidlink::PacketKind::Split && vidlink::SplitHead::parse(h).start_plus1 == 1);
    if (starts && c.first_at == 0) {
      c.first_at = at;
      c.first_arrived = arrived;
    }
    if (info.whole_size > c.buf.size() - pos) break;
    const size_t whole = size_t(info.whole_size);
    sh.packets[c.index] += 1;
    sh.bytes[c.index] += int64_t(whole);
    if (info.kind == vidlink::PacketKind::VideoFrame) {
      picture_done(c, sh, uint32_t(whole - 8), at);
    } else if (info.kind == vidlink::PacketKind::Split) {
      const auto s = vidlink::SplitHead::parse(h);
      if (c.record.size() < s.record_length) c.record.resize(s.record_length);
      std::memcpy(c.record.data() + s.start_plus1 - 1, h + 24, s.piece_length);
      if (s.completes()) {
        picture_done(c, sh, s.record_length - 8, at);
        c.record.clear();
      }
    } else if (info.kind == vidlink::PacketKind::Auth) {
      const auto answer = vidlink::answer_challenge(h + 8, whole - 8);
      if (answer) {
        const auto b = vidlink::build_auth(answer->data(), answer->size());
        c.send_all(Bytes(b.begin(), b.end()));
      }
    }
    pos += whole;
  }
  c.buf.erase(c.buf.begin(), c.buf.begin() + long(pos));
}

// All viewers are read by one thread waiting on every connection at once,
// so the measurement does not add 16 thread wake-ups per picture to the
// server's machine (real viewers sit on other machines).
void read_clients(std::vector<std::unique_ptr<Client>>& clients, Shared& sh) {
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  for (auto& c : clients) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = c.get();
    epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &e);
  }
  std::vector<uint8_t> tmp(65536);
  epoll_event ready[kClients];
  while (!sh.stop.load()) {
    const int n = epoll_wait(ep, ready, kClients, 50);
    for (int i = 0; i < n; ++i) {
      Client& c = *static_cast<Client*>(ready[i].data.ptr);
      for (;;) {
        int64_t arrived = 0;
        const int k = c.receive(tmp.data(), tmp.size(), &arrived);
        if (k < 0) {
          epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
          break;
        }
        if (k == 0) break;
        const int64_t at = now_us();
        c.buf.insert(c.buf.end(), tmp.data(), tmp.data() + k);
        parse(c, sh, at, arrived);
      }
    }
  }
  ::close(ep);
}

// The anchor: one thread sends, over 16 plain loopback connections, the
// bytes each viewer received in as many send calls, one call per connection
// in turn as the server's worker does; another thread drains them. Returns
// the sending thread's CPU seconds.
double plain_send_cpu(const int64_t (&packets)[kClients], const int64_t (&bytes)[kClients]) {
  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, kClients) != 0 ||
      ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 0;
  std::vector<int> out, in;
  for (int i = 0; i < kClients; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int s = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    fcntl(c, F_SETFL, fcntl(c, F_GETFL) | O_NONBLOCK);
    out.push_back(s);
    in.push_back(c);
  }
  ::close(lfd);
  std::atomic<bool> done{false};
  std::thread drain([&] {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    for (int fd : in) {
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.fd = fd;
      epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
    }
    std::vector<uint8_t> buf(65536);
    epoll_event ready[kClients];
    while (!done.load()) {
      const int n = epoll_wait(ep, ready, kClients, 20);
      for (int i = 0; i < n; ++i)
        while (::recv(ready[i].data.fd, buf.data(), buf.size(), 0) > 0) {
        }
    }
    ::close(ep);
  });
  Bytes data(65536, 0x5A);
  int64_t left[kClients], size[kClients];
  for (int i = 0; i < kClients; ++i) {
    left[i] = packets[i];
    size[i] = packets[i] > 0 ? std::min<int64_t>(int64_t(data.size()), bytes[i] / packets[i]) : 0;
  }
  const double t0 = this_thread_cpu();
  for (bool any = true; any;) {
    any = false;
    for (int i = 0; i < kClients; ++i) {
      if (left[i] == 0) continue;
      any = true;
      if (::send(out[size_t(i)], data.data(), size_t(size[i]), MSG_NOSIGNAL) >= 0 || errno != EAGAIN) --left[i];
    }
  }
  const double cpu = this_thread_cpu() - t0;
  done = true;
  drain.join();
  for (int fd : out) ::close(fd);
  for (int fd : in) ::close(fd);
  return cpu;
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
  for (int i = 0; i < kClients; ++i) sh->packets[i] = sh->bytes[i] = 0;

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
  // Serves the server's socket notifications on this thread, waiting for
  // them (not polling); returns the CPU seconds spent inside them.
  auto pump = [](int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    double inside = 0;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
      plat::Msg m;
      if (!plat::peek_message(m, uint32_t(wait))) continue;
      const double t0 = this_thread_cpu();
      plat::dispatch_message(m);
      inside += this_thread_cpu() - t0;
    }
    return inside;
  };

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    auto c = std::make_unique<Client>();
    c->index = i;
    if (!c->connect(port)) {
      state.SkipWithError("cannot connect");
      return;
    }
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
    c->send_all(hello);
    clients.push_back(std::move(c));
    pump(5);
  }
  std::thread reader(read_clients, std::ref(clients), std::ref(*sh));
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

  // The harness's threads, whose time is taken out of the process's.
  const clockid_t reader_clock = clock_of(reader), feeder_clock = clock_of(feeder);
  double server_pct = 0, wall = 0;
  int64_t packets[kClients], bytes[kClients];
  for (auto _ : state) {
    int64_t p0[kClients], b0[kClients];
    for (int i = 0; i < kClients; ++i) {
      p0[i] = sh->packets[i].load();
      b0[i] = sh->bytes[i].load();
    }
    const double all0 = process_cpu(), r0 = thread_cpu(reader_clock), f0 = thread_cpu(feeder_clock),
                 fill0 = fill_seconds.load(), m0 = this_thread_cpu();
    const auto t0 = Clock::now();
    const double notifications = pump(int(state.range(0)));
    wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double all = process_cpu() - all0;
    const double reader_cpu = thread_cpu(reader_clock) - r0;
    const double feeder_cpu = (thread_cpu(feeder_clock) - f0) - (fill_seconds.load() - fill0);
    const double main_cpu = (this_thread_cpu() - m0) - notifications;
    server_pct = 100.0 * (all - reader_cpu - feeder_cpu - main_cpu) / wall;
    for (int i = 0; i < kClients; ++i) {
      packets[i] = sh->packets[i].load() - p0[i];
      bytes[i] = sh->bytes[i].load() - b0[i];
    }
  }
  feeding = false;
  feeder.join();
  pump(200);  // the last pictures go out; then the machine is quiet
  // The anchor is small and the machine shared: the median of five.
  std::vector<double> anchors;
  for (int i = 0; i < 5; ++i) anchors.push_back(plain_send_cpu(packets, bytes));
  const double send_pct = 100.0 * percentile(anchors, 0.5) / wall;
  const double wake_pct = benchanchor::measure_wakeup_anchor(1, std::chrono::seconds(5));
  const double anchor_pct = send_pct + wake_pct;
  state.counters["server_cpu_pct"] = server_pct;
  state.counters["anchor_send_wake_cpu_pct"] = anchor_pct;
  // Named so that it comes last among the counters.
  state.counters["z_ratio"] = anchor_pct > 0 ? server_pct / anchor_pct : 0;
  int64_t sends = 0, sent_bytes = 0;
  for (int i = 0; i < kClients; ++i) {
    sends += packets[i];
    sent_bytes += bytes[i];
  }
  sh->stop = true;
  reader.join();
  std::vector<double> first, arrived, whole;
  int skipped = 0;
  for (auto& c : clients) {
    first.insert(first.end(), c->first_ms.begin(), c->first_ms.end());
    arrived.insert(arrived.end(), c->arrived_ms.begin(), c->arrived_ms.end());
    whole.insert(whole.end(), c->whole_ms.begin(), c->whole_ms.end());
    skipped += c->skipped;
  }
  state.counters["verified_clients"] = verified;
  state.counters["pictures"] = double(first.size());
  state.counters["first_byte_p95_ms"] = percentile(first, 0.95);
  state.counters["first_byte_p99_ms"] = percentile(first, 0.99);
  state.counters["arrival_p99_ms"] = percentile(arrived, 0.99);
  state.counters["key_bytes"] = double(pics[0].size());
  state.counters["mean_bytes"] = [&] {
    double t = 0;
    for (const auto& p : pics) t += double(p.size());
    return t / double(pics.size());
  }();
  state.counters["whole_p50_ms"] = percentile(whole, 0.50);
  state.counters["whole_p99_ms"] = percentile(whole, 0.99);
  state.counters["skipped"] = skipped;
  std::printf("vidhost: first byte p99 %.2f ms, arrival p99 %.2f ms, whole p99 %.2f ms over %zu pictures "
              "(at least 20,000)\n",
              percentile(first, 0.99), percentile(arrived, 0.99), percentile(whole, 0.99), first.size());
  std::printf("vidhost: %lld sends, %.1f MB in %.2f s; server CPU %.2f %% of one core; "
              "anchor (plain loopback send of the same bytes %.2f %% and a futex wake per feeder tick "
              "%.2f %%) %.2f %%; ratio %.2f\n",
              (long long)sends, double(sent_bytes) / 1e6, wall, server_pct, send_pct, wake_pct, anchor_pct,
              anchor_pct > 0 ? server_pct / anchor_pct : 0.0);
  std::fflush(stdout);
  clients.clear();
  Close_Video_Servoice();
  vidhost::library_end();
}

BENCHMARK(BM_SixteenClientsAt25Fps)->Arg(64000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
