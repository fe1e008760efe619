// Display surfaces backed by shared-memory files, the physical address
// registry the simulated processors resolve through, the preview blit, and
// the compositor.
#include "simhw/surfaces.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace simhw {

// ---- formats and colours ----------------------------------------------------

const char* format_name(PixelFormat f) {
  switch (f) {
    case PixelFormat::Rgb555: return "RGB555";
    case PixelFormat::Rgb565: return "RGB565";
    case PixelFormat::Uyvy: return "UYVY";
    case PixelFormat::Yuy2: return "YUY2";
    default: return "UNKNOWN";
  }
}

// White space is dropped and case folded before comparing with format_name, so " yuy 2" gives
// Yuy2. "UNKNOWN" gives nullopt because Unknown is not among the formats tried.
std::optional<PixelFormat> parse_format(const std::string& name) {
  std::string n;
  for (char c : name)
    if (!std::isspace(static_cast<unsigned char>(c))) n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (PixelFormat f : {PixelFormat::Rgb555, PixelFormat::Rgb565, PixelFormat::Uyvy, PixelFormat::Yuy2})
    if (n == format_name(f)) return f;
  return std::nullopt;
}

// 0 stands for a format without a code here: both RGB formats and Unknown.
std::uint32_t format_fourcc(PixelFormat f) {
  return f == PixelFormat::Uyvy ? kFourccUyvy : f == PixelFormat::Yuy2 ? kFourccYuy2 : 0;
}

namespace {

bool is_rgb(PixelFormat f) { return f == PixelFormat::Rgb555 || f == PixelFormat::Rgb565; }
bool is_yuv(PixelFormat f) { return f == PixelFormat::Uyvy || f == PixelFormat::Yuy2; }

// Needed because the colour conversions overshoot: y=255, u=128, v=255 gives a red of 481, which
// must become 255 and not wrap.
std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Formats other than Rgb565 are packed as 5-5-5 with the top bit clear. Pure red (255,0,0) gives
// 0xF800 in RGB565 and 0x7C00 in RGB555.
std::uint16_t pack_rgb(PixelFormat f, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  if (f == PixelFormat::Rgb565) return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
  return static_cast<std::uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
}

// Expands a 16-bit pixel to 8 bits per channel (low bits repeated).
void unpack_rgb(PixelFormat f, std::uint16_t p, std::uint8_t* out) {
  int r, g, b;
  if (f == PixelFormat::Rgb565) {
    r = (p >> 11) & 31;
    g = (p >> 5) & 63;
    b = p & 31;
    out[1] = static_cast<std::uint8_t>(g << 2 | g >> 4);
  } else {
    r = (p >> 10) & 31;
    g = (p >> 5) & 31;
    b = p & 31;
    out[1] = static_cast<std::uint8_t>(g << 3 | g >> 2);
  }
  // Filling the low bits with the high ones keeps the ends of the range exact: 31 becomes 248 | 7
  // = 255, and 0 stays 0.
  out[0] = static_cast<std::uint8_t>(r << 3 | r >> 2);
  out[2] = static_cast<std::uint8_t>(b << 3 | b >> 2);
}

// Low byte first whatever the host's byte order, and with no need for an aligned address.
std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void store16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Writes one pixel of a 2-byte-per-pixel surface; for YUV formats a pixel
// owns its luma byte and one chroma byte of its pair (U for the even pixel,
// V for the odd one), so a pixel never touches its neighbour's bytes.
void put_pixel(PixelFormat f, std::uint8_t* p, bool odd, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  switch (f) {
    case PixelFormat::Yuy2:
      p[0] = y;
      p[1] = odd ? v : u;
      break;
    case PixelFormat::Uyvy:
      p[0] = odd ? v : u;
      p[1] = y;
      break;
    // The RGB formats have no shared chroma, so odd plays no part here.
    default: {
      std::uint8_t c[3];
      yuv_to_rgb(y, u, v, c);
      store16(p, pack_rgb(f, c[0], c[1], c[2]));
    }
  }
}

// Reads the colour of pixel x of a row.
void get_pixel_rgb(PixelFormat f, const std::uint8_t* row, int x, std::uint8_t* out) {
  if (is_yuv(f)) {
    // Clearing the low bit of x finds the pair that holds the chroma: x=5 starts at pixel 4, byte
    // 8, and in YUY2 its luma is pair[2], byte 10.
    const std::uint8_t* pair = row + static_cast<std::size_t>(x & ~1) * 2;
    int y, u, v;
    if (f == PixelFormat::Yuy2) {
      y = (x & 1) ? pair[2] : pair[0];
      u = pair[1];
      v = pair[3];
    } else {
      y = (x & 1) ? pair[3] : pair[1];
      u = pair[0];
      v = pair[2];
    }
    yuv_to_rgb(y, u, v, out);
  } else {
    unpack_rgb(f, load16(row + static_cast<std::size_t>(x) * 2), out);
  }
}

}  // namespace

// BT.601 video-range conversion in integers with 8 fraction bits; the 128 rounds to nearest. y=16
// with neutral chroma gives 0, and y=235 gives (298*219+128)>>8 = 255.
void yuv_to_rgb(int y, int u, int v, std::uint8_t* out) {
  const int c = y - 16, d = u - 128, e = v - 128;
  out[0] = clamp8((298 * c + 409 * e + 128) >> 8);
  out[1] = clamp8((298 * c - 100 * d - 208 * e + 128) >> 8);
  out[2] = clamp8((298 * c + 516 * d + 128) >> 8);
}

// The reverse of yuv_to_rgb, to rounding: black gives 16,128,128 and white gives 235,128,128,
// since (220*255+128)>>8 is 219 and 16 is added.
void rgb_to_yuv(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t* y, std::uint8_t* u,
                std::uint8_t* v) {
  *y = clamp8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  *u = clamp8(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  *v = clamp8(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// ---- configuration ----------------------------------------------------------

namespace {
// Guards g_config, the configuration that takes the place of the file while it is set.
std::mutex g_config_mu;
std::optional<DisplayConfig> g_config;

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One unknown name throws away the whole list and gives def. Empty items are skipped, so an empty
// text gives an empty list, which allows no format at all, and not the default.
std::vector<PixelFormat> parse_format_list(const std::string& text, std::vector<PixelFormat> def) {
  std::vector<PixelFormat> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    item = trim(item);
    if (item.empty()) continue;
    const auto f = parse_format(item);
    if (!f) return def;  // malformed: the default
    out.push_back(*f);
  }
  return out;
}
}  // namespace

// A DirectDraw object takes its configuration when it is constructed, so a change here reaches
// objects created afterwards and not those already in use.
void set_display_config(const DisplayConfig& cfg) {
  std::lock_guard lk(g_config_mu);
  g_config = cfg;
}

void clear_display_config() {
  std::lock_guard lk(g_config_mu);
  g_config.reset();
}

DisplayConfig display_config() {
  {
    // The lock covers just the look at the override; the file is read after it is released, and
    // again on each call while no override is set.
    std::lock_guard lk(g_config_mu);
    if (g_config) return *g_config;
  }
  return load_display_config();
}

// Collects the keys of [Display] first and converts them afterwards. With a missing file the loop
// does not run and cfg keeps its defaults.
DisplayConfig load_display_config() {
  DisplayConfig cfg;
  std::ifstream in(plat::vql_root() / "simhw.ini", std::ios::binary);
  std::map<std::string, std::string> values;  // keys of [Display], first wins
  std::string line, section;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const auto close = line.find(']');
      // "[ Display ]" gives "display". Without a closing bracket the rest of the line is taken as
      // the name.
      section = lower(trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      continue;
    }
    const auto eq = line.find('=');
    if (section != "display" || eq == std::string::npos) continue;
    std::string value = trim(line.substr(eq + 1));
    // Done after trimming, so blanks inside the quotes are kept.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // try_emplace leaves an existing entry alone, which is what makes the first of several equal
    // keys win.
    values.try_emplace(lower(trim(line.substr(0, eq))), value);
  }
  auto get_int = [&](const char* key, int def) {
    const auto it = values.find(key);
    if (it == values.end()) return def;
    try {
      std::size_t used = 0;
      // stoi stops at the first character that is no digit, so the count of characters used is
      // compared with the length: "12abc" uses 2 of 5 and gives def. Empty or overflowing text
      // throws and gives def too.
      const int v = std::stoi(it->second, &used);
      return used == it->second.size() ? v : def;
    } catch (...) {
      return def;
    }
  };
  cfg.directdraw_fails = get_int("fail", 0) != 0;
  cfg.overlay_supported = get_int("overlay", 1) != 0;
  cfg.dest_color_key = get_int("destcolorkey", 1) != 0;
  if (auto it = values.find("flipformats"); it != values.end())
    cfg.flip_formats = parse_format_list(it->second, cfg.flip_formats);
  if (auto it = values.find("singleformats"); it != values.end())
    cfg.single_formats = parse_format_list(it->second, cfg.single_formats);
  // A negative alignment becomes 0, which show_overlay takes as no requirement.
  cfg.align_size_src = std::max(0, get_int("alignsizesrc", 0));
  cfg.align_boundary_dest = std::max(0, get_int("alignboundarydest", 0));
  return cfg;
}

// ---- surface memory and the physical address registry ----------------------

struct Surface::Impl {
  Kind kind = Kind::Overlay;
  int width = 0, height = 0, pitch = 0;
  PixelFormat format = PixelFormat::Unknown;
  // Null until the mapping has succeeded; the destructor unmaps only when it is set.
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
  // Empty when there is no file of ours to remove, so the destructor knows whether to unlink.
  std::string path;
  // Simulated bus address of the first byte, a key into Registry::by_phys; 0 until make_memory has
  // registered the surface.
  std::uint32_t phys = 0;
  // Counts Surface objects, not shared_ptr references. At 0 the surface no longer resolves,
  // although a PhysicalView may still hold this Impl.
  std::atomic<int> owners{0};
  // Held while pixels are painted or read. It is separate from the locked flag, which
  // Surface::lock sets for its caller.
  mutable std::mutex pixel_mu;
  // Guards locked and still_drawing.
  std::mutex lock_mu;
  bool locked = false;
  // Number of coming lock attempts that are to find the surface still drawing.
  int still_drawing = 0;

  // Runs when the last reference goes, which may be a view's and later than the last Surface. It
  // takes no mutex, so it may run while the screen or registry mutex is held.
  ~Impl() {
    if (base) ::munmap(base, size);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

namespace {

// Live surfaces by physical base address. An entry goes when the surface's
// last owner (Surface object) goes; views may keep the memory a little longer.
struct Registry {
  // Guards by_phys and cursor. allocate expects it to be held by the caller, until the new entry
  // is in the map.
  std::mutex mu;
  // Weak, so that the registry does not keep a surface's memory mapped.
  std::map<std::uint32_t, std::weak_ptr<Surface::Impl>> by_phys;
  // 64 bits wide so that cursor + span can be compared with kLast without wrapping.
  std::uint64_t cursor = kFirst;
  static constexpr std::uint64_t kFirst = 0x40000000, kLast = 0xF0000000, kMiB = 1u << 20;

  // A range of physical addresses overlapping no live surface; successive
  // surfaces get fresh ranges, so a stale address resolves to nothing.
  std::uint32_t allocate(std::size_t size) {
    // Rounds up to whole MiB and adds one as a gap, so running off the end of a surface does not
    // land in the next. A 1024x768 primary of 1,572,864 bytes takes 2 + 1 = 3 MiB.
    const std::uint64_t span = (size + kMiB - 1) / kMiB * kMiB + kMiB;
    for (int tries = 0; tries < 4096; ++tries) {
      // After the top of the range, addresses start again from kFirst; from then on the clash test
      // below matters.
      if (cursor + span > kLast) cursor = kFirst;
      const std::uint64_t start = cursor;
      // Moved on before the test, so a clash makes the next try look at the following range.
      cursor += span;
      bool clash = false;
      for (const auto& [b, w] : by_phys) {
        const auto s = w.lock();
        const std::uint64_t len = s ? s->size : 0;
        // Overlap of two half-open ranges, with the gap counted to the existing surface. An entry
        // whose memory is gone counts as length 0 and still blocks the MiB at its start.
        if (start < b + len + kMiB && b < start + span) clash = true;
      }
      if (!clash) return static_cast<std::uint32_t>(start);
    }
    // 0 means no address was found; make_memory turns it into a failure.
    return 0;
  }
};

// The registry and the screen are never destroyed: surfaces held by other
// static objects may go after them at exit.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Number in the surface file names; it keeps two surfaces of one process from asking for the same
// file.
std::atomic<std::uint32_t> g_serial{0};

std::string fmt_rect(const Rect& r) {
  // parse_rect reads the four numbers back in this order.
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// The screen of this process: its primary, the shown overlay and how.
struct Screen {
  // Guards all the fields below. Where the registry mutex is needed too, it is taken after this
  // one; pixel mutexes are taken once this one has been released.
  std::mutex mu;
  // Weak, like overlay: being on the screen does not keep a surface alive.
  std::weak_ptr<Surface::Impl> primary;
  std::weak_ptr<Surface::Impl> overlay;  // shown overlay
  Rect src, dst;
  std::optional<ColorKey> key;
  fs::path dir;  // folder of this process's surface files (fixed while any exist)
  // Counts Surface objects, so two create_primary calls that share one memory add 2. At 0 the
  // folder may be chosen anew.
  int live = 0;  // surfaces with owners
  int screen_w = 1024, screen_h = 768;  // of the DirectDraw that made the primary or showed the overlay

  fs::path state_path() const { return dir / ("display-" + std::to_string(::getpid()) + ".state"); }

  // Rewrites the state file (called with mu held).
  void publish() {
    // No folder yet means no surface was made, so there is no state file to write or remove.
    if (dir.empty()) return;
    const auto p = primary.lock();
    const auto o = overlay.lock();
    // With nothing to show, the file is removed, so that composite_from_files does not find a
    // display here.
    if (live == 0 || (!p && !o)) {
      std::error_code ec;
      fs::remove(state_path(), ec);
      return;
    }
    std::ostringstream s;
    // Lines of key=value, which composite_from_files reads into a map; their order does not matter
    // to it, but the key names must match there.
    s << "pid=" << ::getpid() << "\n";
    s << "screen=" << screen_w << "x" << screen_h << "\n";
    if (p) {
      s << "primary=" << p->path << "\n";
      s << "primary_size=" << p->width << "x" << p->height << "\n";
      s << "primary_pitch=" << p->pitch << "\n";
      s << "primary_format=" << format_name(p->format) << "\n";
    }
    if (o) {
      s << "overlay=" << o->path << "\n";
      s << "overlay_size=" << o->width << "x" << o->height << "\n";
      s << "overlay_pitch=" << o->pitch << "\n";
      s << "overlay_format=" << format_name(o->format) << "\n";
      s << "src=" << fmt_rect(src) << "\n";
      s << "dst=" << fmt_rect(dst) << "\n";
      // Without this line the reader shows the overlay over the whole of dst.
      if (key) s << "key=" << key->low << "," << key->high << "\n";
    }
    // Whole or not at all, through the file layer: a link in the state
    // file's place is refused, not written through.
    plat::replace_host_file_atomic(state_path(), s.str());
  }
};

Screen& screen() {
  static Screen* s = new Screen;
  return *s;
}

// Signal 0 tests for the process without sending anything, and EPERM means it exists under another
// user. The pid > 0 test comes first because kill takes 0 and negative numbers as process groups.
bool pid_alive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The process id in the name of a surface or state file ("primary-<pid>-<n>.surf",
// "overlay-<pid>-<n>.surf", "display-<pid>.state" and its temporary file), 0 for other names.
int owner_pid(const std::string& name) {
  // For a temporary file the name inside is cut out and parsed by a second call:
  // ".display-12.state.~tmp7" becomes "display-12.state" and gives 12.
  int pid = 0, n = 0;
  char tail[8] = {};
  // At most 5 characters go into the 8-byte tail, enough to tell "surf" from a longer ending:
  // "surface" arrives as "surfa" and is refused.
  if (std::sscanf(name.c_str(), "primary-%d-%d.%5s", &pid, &n, tail) == 3 ||
      std::sscanf(name.c_str(), "overlay-%d-%d.%5s", &pid, &n, tail) == 3)
    return std::strcmp(tail, "surf") == 0 ? pid : 0;
  if (std::sscanf(name.c_str(), "display-%d.%5s", &pid, tail) == 2 && std::strcmp(tail, "state") == 0) return pid;
  // A state file's replacement under way: "." + its name + ".~tmp" + digits.
  if (const size_t mark = name.find(".~tmp"); name.size() > 1 && name[0] == '.' && mark != std::string::npos)
    return owner_pid(name.substr(1, mark - 1));
  return 0;
}

// Files left behind by processes that ended without releasing their surfaces.
void remove_stale_files(const fs::path& dir) {
  // Errors are ignored: a folder that does not exist yet gives an empty loop.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const int pid = owner_pid(e.path().filename().string());
    // Files of this process are left alone as well as those of running ones, and names that
    // owner_pid does not know give 0 and are kept.
    if (pid > 0 && pid != ::getpid() && !pid_alive(pid)) fs::remove(e.path(), ec);
  }
}

// The folder for this process's surface files: fixed while any surface
// lives, else taken from the current $VQL_ROOT (called with screen().mu held).
fs::path surface_dir_locked() {
  auto& sc = screen();
  // The folder must not move while surfaces live, because the state file is written and removed in
  // it. With none left, a changed root takes effect at the next surface.
  if (sc.live == 0 || sc.dir.empty()) {
    sc.dir = plat::vql_root() / "simhw" / "surfaces";
    remove_stale_files(sc.dir);
  }
  return sc.dir;
}

// Makes the memory of a new surface: a file in `dir`, mapped shared.
// nullptr on failure.
std::shared_ptr<Surface::Impl> make_memory(const fs::path& dir, Surface::Kind kind, int w, int h, int pitch,
                                           PixelFormat f) {
  // On an early return below, the last reference goes and Impl's destructor undoes the steps done
  // so far, so the fields must be set in step with the work.
  auto impl = std::make_shared<Surface::Impl>();
  impl->kind = kind;
  impl->width = w;
  impl->height = h;
  impl->pitch = pitch;
  impl->format = f;
  // Room for one picture. Back buffers get no memory of their own; their number is just recorded
  // in the Surface.
  impl->size = static_cast<std::size_t>(pitch) * h;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string name = std::string(kind == Surface::Kind::Primary ? "primary" : "overlay") + "-" +
                           std::to_string(::getpid()) + "-" + std::to_string(++g_serial) + ".surf";
  impl->path = (dir / name).string();
  auto file = plat::File::open_host(impl->path, plat::File::Mode::CreateNew, 0600);
  const int fd = file ? file->release() : -1;
  if (fd < 0) {
    // The file was not made by this call, so the destructor must not unlink that path.
    impl->path.clear();
    return nullptr;
  }
  // Gives the file its full length before mapping; touching a mapped page past the end of a file
  // raises SIGBUS. The new bytes read as zero, so an RGB surface starts black.
  if (::ftruncate(fd, static_cast<off_t>(impl->size)) != 0) {
    ::close(fd);
    return nullptr;  // the destructor removes the file
  }
  // Shared, so that another process mapping the file sees the pixels as they are painted. The
  // mapping stays valid after the descriptor is closed.
  void* mem = ::mmap(nullptr, impl->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mem == MAP_FAILED) return nullptr;
  impl->base = static_cast<std::uint8_t*>(mem);
  auto& reg = registry();
  // Held over both the choice of the address and its entry in the map; otherwise two threads could
  // be given the same range.
  std::lock_guard lk(reg.mu);
  impl->phys = reg.allocate(impl->size);
  if (impl->phys == 0) return nullptr;
  reg.by_phys[impl->phys] = impl;
  return impl;
}

}  // namespace

// Several Surface objects may share one Impl, as the primaries do; each adds one to owners and to
// the screen's live count, and the destructor takes both back.
Surface::Surface(Kind kind, int w, int h, int pitch, PixelFormat f, int back_buffers,
                 std::shared_ptr<Impl> impl)
    : kind_(kind), width_(w), height_(h), pitch_(pitch), format_(f), back_buffers_(back_buffers),
      impl_(std::move(impl)) {
  // Constructed with screen().mu held.
  impl_->owners.fetch_add(1);
  ++screen().live;
}

// Takes the surface off the screen and out of the registry before its memory goes. impl_ is
// released after this body, so the state file has stopped naming the surface file by the time that
// file is unlinked.
Surface::~Surface() {
  auto& sc = screen();
  std::lock_guard lk(sc.mu);
  // fetch_sub gives the value before the subtraction, so 1 means this was the last owner.
  const bool last = impl_->owners.fetch_sub(1) == 1;
  --sc.live;
  if (last) {
    {
      auto& reg = registry();
      std::lock_guard rl(reg.mu);
      // From here on physical_address and resolve no longer find the surface, even if a view still
      // keeps its memory.
      reg.by_phys.erase(impl_->phys);
    }
    // Compared first, because another surface may have taken this place on the screen.
    if (sc.overlay.lock() == impl_) sc.overlay.reset();
    if (sc.primary.lock() == impl_) sc.primary.reset();
  }
  sc.publish();
}

std::size_t Surface::size_bytes() const { return impl_->size; }
std::uint8_t* Surface::pixels() const { return impl_->base; }
const std::string& Surface::file_path() const { return impl_->path; }
std::mutex& Surface::pixel_mutex() const { return impl_->pixel_mu; }

// Sets the locked flag and hands out the pixels. wait covers the still-drawing state alone: a
// surface that is already locked gives SurfaceBusy at once. After inject_still_drawing(2),
// lock(false) fails twice and succeeds the third time, while one lock(true) goes round twice and
// then succeeds.
std::uint8_t* Surface::lock(bool wait, int* pitch, DDResult* result) {
  auto set = [&](DDResult r) {
    if (result) *result = r;
  };
  for (;;) {
    {
      std::lock_guard lk(impl_->lock_mu);
      if (impl_->still_drawing > 0) {
        --impl_->still_drawing;
        if (!wait) {
          set(DDResult::StillDrawing);
          return nullptr;
        }
      } else if (impl_->locked) {
        set(DDResult::SurfaceBusy);
        return nullptr;
      } else {
        impl_->locked = true;
        if (pitch) *pitch = pitch_;
        set(DDResult::Ok);
        return impl_->base;
      }
    }
    // Reached when waiting, after lock_mu is released, so other threads can get at the lock state
    // between two attempts.
    std::this_thread::yield();
  }
}

// Returns false, and changes nothing, when the surface was not locked.
bool Surface::unlock() {
  std::lock_guard lk(impl_->lock_mu);
  if (!impl_->locked) return false;
  impl_->locked = false;
  return true;
}

bool Surface::is_locked() const {
  std::lock_guard lk(impl_->lock_mu);
  return impl_->locked;
}

void Surface::inject_still_drawing(int n) {
  // Sets the count and does not add to an earlier one; a negative n clears it.
  std::lock_guard lk(impl_->lock_mu);
  impl_->still_drawing = std::max(0, n);
}

// The colour has red in its low byte, as a GDI COLORREF: 0x0000FF gives 0xF800 on an RGB565
// surface. YUV surfaces give 0, since one pixel there cannot hold a colour.
std::uint32_t Surface::color_to_pixel(std::uint32_t c) const {
  if (!is_rgb(format_)) return 0;
  return pack_rgb(format_, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

bool Surface::dc_set_pixel(int x, int y, std::uint32_t colorref) {
  // Refused on YUV surfaces as well as outside the picture; the coordinate test keeps the address
  // below inside the mapping.
  if (!is_rgb(format_) || x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  PixelGuard g(impl_->pixel_mu);
  store16(impl_->base + static_cast<std::size_t>(y) * pitch_ + static_cast<std::size_t>(x) * 2,
          static_cast<std::uint16_t>(color_to_pixel(colorref)));
  return true;
}

std::uint32_t Surface::dc_get_pixel(int x, int y) const {
  if (!is_rgb(format_) || x < 0 || y < 0 || x >= width_ || y >= height_) return kClrInvalid;
  std::uint16_t p;
  {
    PixelGuard g(impl_->pixel_mu);
    p = load16(impl_->base + static_cast<std::size_t>(y) * pitch_ + static_cast<std::size_t>(x) * 2);
  }
  // GDI answers the colour the 16-bit value stands for, low bits zero.
  if (format_ == PixelFormat::Rgb565)
    return rgb(static_cast<std::uint8_t>((p >> 11) << 3), static_cast<std::uint8_t>(((p >> 5) & 63) << 2),
               static_cast<std::uint8_t>((p & 31) << 3));
  // The low bits stay zero here, unlike in unpack_rgb: white reads back as 248,248,248 from RGB555
  // and not as 255.
  return rgb(static_cast<std::uint8_t>(((p >> 10) & 31) << 3), static_cast<std::uint8_t>(((p >> 5) & 31) << 3),
             static_cast<std::uint8_t>((p & 31) << 3));
}

bool Surface::fill(const Rect& r, std::uint32_t colorref) {
  // The rectangle is clipped to the surface, so left=-10, right=50 fills columns 0 to 49. Nothing
  // left after clipping gives false.
  const int x0 = std::max(0, r.left), y0 = std::max(0, r.top);
  const int x1 = std::min(width_, r.right), y1 = std::min(height_, r.bottom);
  if (x0 >= x1 || y0 >= y1) return false;
  std::uint8_t yv, uv, vv;
  // The colour is converted once for either kind of surface, before the pixel mutex is taken, and
  // the loop picks the form it needs.
  rgb_to_yuv(colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF, &yv, &uv, &vv);
  const std::uint16_t rgbpix = static_cast<std::uint16_t>(color_to_pixel(colorref));
  PixelGuard g(impl_->pixel_mu);
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* row = impl_->base + static_cast<std::size_t>(y) * pitch_;
    for (int x = x0; x < x1; ++x) {
      if (is_rgb(format_))
        store16(row + static_cast<std::size_t>(x) * 2, rgbpix);
      else
        put_pixel(format_, row + static_cast<std::size_t>(x) * 2, x & 1, yv, uv, vv);
    }
  }
  return true;
}

// ---- DirectDraw --------------------------------------------------------------

DirectDraw::DirectDraw() : cfg_(display_config()) {}
DirectDraw::~DirectDraw() = default;

// Gives nullptr when the configuration says that DirectDraw fails, so callers must test the
// result.
std::shared_ptr<DirectDraw> DirectDraw::create() {
  std::shared_ptr<DirectDraw> dd(new DirectDraw());
  if (dd->cfg_.directdraw_fails) return nullptr;
  return dd;
}

DisplayCaps DirectDraw::caps() const {
  DisplayCaps c;
  c.overlay = cfg_.overlay_supported;
  // A colour key is reported only together with overlay support, whatever the configuration says
  // about the key.
  c.dest_color_key_overlay = cfg_.overlay_supported && cfg_.dest_color_key;
  c.align_size_src = cfg_.align_size_src;
  c.align_boundary_dest = cfg_.align_boundary_dest;
  c.screen_width = cfg_.screen_width;
  c.screen_height = cfg_.screen_height;
  return c;
}

// The process has one primary memory. While it has an owner, further calls return new Surface
// objects on the same pixels, with the size it was first made with; otherwise a new one is made.
std::shared_ptr<Surface> DirectDraw::create_primary(DDResult* result) {
  auto& sc = screen();
  std::lock_guard lk(sc.mu);
  std::shared_ptr<Surface::Impl> impl = sc.primary.lock();
  // A primary whose last owner went is gone even if a view still holds it.
  if (impl && impl->owners.load() == 0) impl.reset();
  if (!impl) {
    // Pitch is two bytes per RGB565 pixel with no padding: 1024 pixels give 2048 bytes.
    impl = make_memory(surface_dir_locked(), Surface::Kind::Primary, cfg_.screen_width, cfg_.screen_height,
                       cfg_.screen_width * 2, PixelFormat::Rgb565);
    if (!impl) {
      if (result) *result = DDResult::Failed;
      return nullptr;
    }
  }
  // Must happen while sc.mu is held, since the constructor changes the live count.
  std::shared_ptr<Surface> s(
      new Surface(Surface::Kind::Primary, impl->width, impl->height, impl->pitch, impl->format, 0, impl));
  sc.primary = impl;
  sc.screen_w = cfg_.screen_width;
  sc.screen_h = cfg_.screen_height;
  sc.publish();
  if (result) *result = DDResult::Ok;
  return s;
}

// Makes the memory but does not put it on the screen; that is left to show_overlay, so nothing is
// published here. The checks run in a fixed order, so an unsupported overlay is reported before a
// bad format or size.
std::shared_ptr<Surface> DirectDraw::create_overlay(int w, int h, PixelFormat f, int back_buffers,
                                                    DDResult* result) {
  auto fail = [&](DDResult r) {
    if (result) *result = r;
    return nullptr;
  };
  if (!cfg_.overlay_supported) return fail(DDResult::NoOverlay);
  // Surfaces with back buffers have their own list of formats, so a format may be refused for
  // flipping and still be allowed for a single surface.
  const auto& allowed = back_buffers > 0 ? cfg_.flip_formats : cfg_.single_formats;
  if (f == PixelFormat::Unknown || std::find(allowed.begin(), allowed.end(), f) == allowed.end())
    return fail(DDResult::InvalidFormat);
  // The limit keeps the largest surface at 4096*2*4096 bytes, 32 MiB.
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || back_buffers < 0) return fail(DDResult::Failed);
  auto& sc = screen();
  std::lock_guard lk(sc.mu);
  auto impl = make_memory(surface_dir_locked(), Surface::Kind::Overlay, w, h, w * 2, f);
  if (!impl) return fail(DDResult::Failed);
  if (result) *result = DDResult::Ok;
  return std::shared_ptr<Surface>(new Surface(Surface::Kind::Overlay, w, h, w * 2, f, back_buffers, impl));
}

DDResult DirectDraw::show_overlay(const std::shared_ptr<Surface>& overlay, const Rect& src, const Rect& dst,
                                  std::optional<ColorKey> dest_key) {
  if (!overlay || overlay->kind() != Surface::Kind::Overlay) return DDResult::Failed;
  // src must lie within the overlay, because the compositor reads pixels from it. dst is not
  // compared with the screen; parts of it outside are simply not drawn.
  if (src.empty() || dst.empty() || src.left < 0 || src.top < 0 || src.right > overlay->width() ||
      src.bottom > overlay->height())
    return DDResult::InvalidRect;
  // With an alignment of 4, a source 350 wide is refused (remainder 2) and one 352 wide passes.
  if (cfg_.align_size_src > 0 && src.width() % cfg_.align_size_src != 0) return DDResult::InvalidRect;
  // The right edge of the destination is what is tested here, not its left edge or width.
  if (cfg_.align_boundary_dest > 0 && dst.right % cfg_.align_boundary_dest != 0) return DDResult::InvalidRect;
  if (dest_key && !cfg_.dest_color_key) return DDResult::Failed;
  auto& sc = screen();
  std::lock_guard lk(sc.mu);
  // Takes the place of an overlay shown before. The reference is weak, so the caller must keep the
  // Surface for it to stay visible.
  sc.overlay = overlay->impl();
  sc.screen_w = cfg_.screen_width;
  sc.screen_h = cfg_.screen_height;
  sc.src = src;
  sc.dst = dst;
  sc.key = dest_key;
  sc.publish();
  return DDResult::Ok;
}

DDResult DirectDraw::hide_overlay(const std::shared_ptr<Surface>& overlay) {
  if (!overlay) return DDResult::Failed;
  auto& sc = screen();
  std::lock_guard lk(sc.mu);
  // Hiding a surface that is not the one shown leaves the screen as it is and still gives Ok.
  if (sc.overlay.lock() == overlay->impl()) sc.overlay.reset();
  sc.publish();
  return DDResult::Ok;
}

// ---- physical addresses --------------------------------------------------------

std::uint32_t physical_address(const void* linear) {
  // Turns a pointer into surface memory into its simulated bus address: 2050 bytes past the base
  // gives phys + 2050. A pointer outside the surfaces that still have an owner gives 0.
  const auto* p = static_cast<const std::uint8_t*>(linear);
  auto& reg = registry();
  std::lock_guard lk(reg.mu);
  for (const auto& [phys, weak] : reg.by_phys) {
    const auto s = weak.lock();
    if (s && s->owners.load() > 0 && p >= s->base && p < s->base + s->size)
      return phys + static_cast<std::uint32_t>(p - s->base);
  }
  return 0;
}

// The way back from physical_address, with a range check: the len bytes from physical + offset
// must lie within one surface that has an owner, else the view is returned empty.
PhysicalView resolve(std::uint32_t physical, std::uint32_t offset, std::size_t len) {
  PhysicalView v;
  // Added in 64 bits, so a sum past 4 GiB is noticed below and does not wrap to a low address.
  const std::uint64_t addr = static_cast<std::uint64_t>(physical) + offset;
  auto& reg = registry();
  std::shared_ptr<Surface::Impl> s;
  {
    std::lock_guard lk(reg.mu);
    // Finds the first surface starting above addr; the one before it is the only candidate. With
    // surfaces at 0x40000000 and 0x40300000, address 0x40000802 finds the second, and the step
    // back gives the first at offset 0x802.
    auto it = reg.by_phys.upper_bound(static_cast<std::uint32_t>(std::min<std::uint64_t>(addr, 0xFFFFFFFFu)));
    if (addr > 0xFFFFFFFFu || it == reg.by_phys.begin()) return v;
    --it;
    s = it->second.lock();
    if (!s || s->owners.load() == 0) return v;
  }
  const std::uint64_t start = s->phys;
  // len is compared with what remains after the offset, not added to the address, so a huge len
  // cannot overflow the test.
  if (addr < start || addr >= start + s->size || len > s->size - (addr - start)) return v;
  v.offset_in_surface = static_cast<std::size_t>(addr - start);
  v.ptr = s->base + v.offset_in_surface;
  v.available = s->size - v.offset_in_surface;
  v.surface_width = s->width;
  v.surface_height = s->height;
  v.surface_pitch = s->pitch;
  v.surface_format = s->format;
  // Points into the Impl, so it is valid only as long as keep holds it.
  v.pixel_mutex = &s->pixel_mu;
  // Keeps the memory mapped while the view lives, even if the last owner goes meanwhile. Moved
  // last because s is read above.
  v.keep = std::move(s);
  return v;
}

// Scales a planar 4:2:0 picture into dst_rect by nearest neighbour. Pixel (0,0) of the destination
// is at physical + offset and rows are pitch bytes apart, which need not be the surface's own
// pitch, so each row is located and clipped by itself.
bool blit_preview(std::uint32_t physical, std::uint32_t offset, int pitch, PixelFormat format,
                  const std::uint8_t* src_yuv420, int src_w, int src_h, const Rect& dst_rect,
                  const Rect* src_rect) {
  // Odd picture sizes are refused because the chroma planes are taken as exactly half as wide and
  // high. The limit on dst_rect also bounds the size of xmap.
  if (!src_yuv420 || src_w < 2 || src_h < 2 || (src_w | src_h) & 1 || pitch <= 0 || dst_rect.empty() ||
      dst_rect.width() > 8192 || dst_rect.height() > 8192)
    return false;
  // Clipping the source does not shrink dst_rect: what remains is stretched over the whole of it.
  Rect sr = src_rect ? *src_rect : Rect{0, 0, src_w, src_h};
  sr.left = std::max(0, sr.left);
  sr.top = std::max(0, sr.top);
  sr.right = std::min(src_w, sr.right);
  sr.bottom = std::min(src_h, sr.bottom);
  if (sr.empty()) return false;
  // Asking for one pixel is enough, as the rows are clipped to the surface below. An odd byte
  // offset would split the 2-byte pixels and is refused.
  const PhysicalView view = resolve(physical, offset, 2);
  if (!view || view.offset_in_surface % 2) return false;
  // Unknown means the surface's own format; a given format is used even if the surface was made
  // with another.
  const PixelFormat fmt = format == PixelFormat::Unknown ? view.surface_format : format;
  if (fmt == PixelFormat::Unknown) return false;

  const std::uint8_t* sy = src_yuv420;
  // Planes follow each other as Y, U, V: for 352x288, U starts at byte 101,376 and V at 126,720.
  const std::uint8_t* su = sy + static_cast<std::size_t>(src_w) * src_h;
  const std::uint8_t* sv = su + static_cast<std::size_t>(src_w / 2) * (src_h / 2);
  const int dw = dst_rect.width(), dh = dst_rect.height();
  std::vector<int> xmap(dw);
  // Source column for each destination column, worked out once for all rows. Going from 352 to 176
  // columns, i=1 takes column 2; i stays below dw, so the result stays below sr.right.
  for (int i = 0; i < dw; ++i) xmap[i] = sr.left + static_cast<int>(static_cast<std::int64_t>(i) * sr.width() / dw);

  std::uint8_t* const base = view.ptr - view.offset_in_surface;
  const std::int64_t origin = static_cast<std::int64_t>(view.offset_in_surface);
  // The usable row is the smaller of the width and what the pitch can hold.
  const int sp = view.surface_pitch, sw = std::min(view.surface_width, sp / 2), sh = view.surface_height;
  // Held for the whole blit, so the compositor does not read a half-painted picture.
  PixelGuard g(*view.pixel_mutex);
  for (int dy = dst_rect.top; dy < dst_rect.bottom; ++dy) {
    // Byte position of x=0 of this row, counted from the start of the surface. Negative rows are
    // skipped here, since division and remainder round towards zero and would give a wrong place.
    const std::int64_t rb = origin + static_cast<std::int64_t>(dy) * pitch;
    if (rb < 0) continue;
    const std::int64_t abs_row = rb / sp;
    if (abs_row >= sh) continue;
    // Splits the position into a surface row and column: with a surface pitch of 2048, byte 20,500
    // is row 10 with 20 bytes over, so column 10.
    const int c0 = static_cast<int>((rb % sp) / 2);
    // Limits x so that c0 + x stays in 0..sw-1: with c0=2 and a left edge of -3, painting starts
    // at x=-2, which is column 0.
    const int x_from = std::max(dst_rect.left, -c0), x_to = std::min(dst_rect.right, sw - c0);
    if (x_from >= x_to) continue;
    const int srow = sr.top + static_cast<int>(static_cast<std::int64_t>(dy - dst_rect.top) * sr.height() / dh);
    const std::uint8_t* yrow = sy + static_cast<std::size_t>(srow) * src_w;
    const std::uint8_t* urow = su + static_cast<std::size_t>(srow / 2) * (src_w / 2);
    const std::uint8_t* vrow = sv + static_cast<std::size_t>(srow / 2) * (src_w / 2);
    std::uint8_t* drow = base + abs_row * sp + static_cast<std::int64_t>(c0) * 2;
    // Shifted so that it is indexed by destination x; x_from to x_to lies within dst_rect, so
    // lookups stay inside xmap.
    const int* xm = xmap.data() - dst_rect.left;
    if (is_yuv(fmt)) {
      // Each pixel: its luma byte and its own chroma byte (U even, V odd).
      const int ly = fmt == PixelFormat::Yuy2 ? 0 : 1, lc = 1 - ly;
      std::uint8_t* d = drow + static_cast<std::int64_t>(x_from) * 2;
      int dx = x_from;
      // Parity is that of the surface column, not of dx. A start on an odd column writes one pixel
      // with its V, so that the loop below begins on a whole pair.
      if ((c0 + dx) & 1) {
        const int sx = xm[dx];
        d[ly] = yrow[sx];
        d[lc] = vrow[sx >> 1];
        d += 2;
        ++dx;
      }
      // Two pixels at a time, even then odd, so no parity test is needed for each pixel.
      for (; dx + 1 < x_to; dx += 2, d += 4) {
        const int sx0 = xm[dx], sx1 = xm[dx + 1];
        d[ly] = yrow[sx0];
        d[lc] = urow[sx0 >> 1];
        d[2 + ly] = yrow[sx1];
        d[2 + lc] = vrow[sx1 >> 1];
      }
      // A pixel left over here is on an even column, so its chroma byte is U.
      if (dx < x_to) {
        const int sx = xm[dx];
        d[ly] = yrow[sx];
        d[lc] = urow[sx >> 1];
      }
    } else {
      for (int dx = x_from; dx < x_to; ++dx) {
        const int sx = xm[dx];
        put_pixel(fmt, drow + static_cast<std::int64_t>(dx) * 2, ((c0 + dx) & 1) != 0, yrow[sx], urow[sx / 2],
                  vrow[sx / 2]);
      }
    }
  }
  return true;
}

// ---- the compositor -----------------------------------------------------------

RgbImage composite(const ScreenState& s) {
  RgbImage img;
  img.width = std::max(0, s.width);
  img.height = std::max(0, s.height);
  // Starts black, which is what remains where neither surface covers the screen.
  img.rgb.assign(static_cast<std::size_t>(img.width) * img.height * 3, 0);
  // An overlay whose rectangles do not fit is left out altogether, and the primary is still drawn.
  // The test also keeps the overlay reads below within its memory and dst from being zero wide.
  const bool ov = s.overlay && !s.dst.empty() && !s.src.empty() && s.src.right <= s.overlay_width &&
                  s.src.bottom <= s.overlay_height && s.src.left >= 0 && s.src.top >= 0;
  for (int y = 0; y < img.height; ++y) {
    const std::uint8_t* prow = s.primary ? s.primary + static_cast<std::size_t>(y) * s.primary_pitch : nullptr;
    for (int x = 0; x < img.width; ++x) {
      std::uint8_t* out = &img.rgb[(static_cast<std::size_t>(y) * img.width + x) * 3];
      const std::uint16_t p = prow ? load16(prow + static_cast<std::size_t>(x) * 2) : 0;
      // The key is compared with the raw 16-bit pixel of the primary. Without a primary p is 0, so
      // a keyed overlay shows only if the key range starts at 0.
      if (ov && s.dst.contains(x, y) && (!s.key_on || (p >= s.key.low && p <= s.key.high))) {
        // Nearest neighbour again: 352 source columns shown 704 wide put column 50 at 101 pixels
        // from the left edge.
        const int sx = s.src.left + static_cast<int>(static_cast<std::int64_t>(x - s.dst.left) * s.src.width() / s.dst.width());
        const int sy = s.src.top + static_cast<int>(static_cast<std::int64_t>(y - s.dst.top) * s.src.height() / s.dst.height());
        get_pixel_rgb(s.overlay_format, s.overlay + static_cast<std::size_t>(sy) * s.overlay_pitch, sx, out);
      } else if (prow) {
        unpack_rgb(s.primary_format, p, out);
      }
    }
  }
  return img;
}

RgbImage composite_screen() {
  auto& sc = screen();
  // These references keep both memories mapped after sc.mu is released, even if the surfaces are
  // dropped meanwhile.
  std::shared_ptr<Surface::Impl> p, o;
  ScreenState st;
  {
    std::lock_guard lk(sc.mu);
    p = sc.primary.lock();
    o = sc.overlay.lock();
    st.src = sc.src;
    st.dst = sc.dst;
    st.key_on = sc.key.has_value();
    if (sc.key) st.key = *sc.key;
    // The primary's real size wins over the recorded screen size, so that composite does not read
    // past its rows.
    st.width = p ? p->width : sc.screen_w;
    st.height = p ? p->height : sc.screen_h;
  }
  // Declared out here so that the pixel locks last until composite has returned. The primary is
  // locked before the overlay, as in show_window_pixels; opposite orders could deadlock.
  std::unique_lock<std::mutex> lp, lo;
  if (p) {
    lp = std::unique_lock(p->pixel_mu);
    st.primary = p->base;
    st.primary_pitch = p->pitch;
    st.primary_format = p->format;
  }
  // The comparison keeps one mutex from being locked twice by the same thread.
  if (o && o != p) {
    lo = std::unique_lock(o->pixel_mu);
    st.overlay = o->base;
    st.overlay_width = o->width;
    st.overlay_height = o->height;
    st.overlay_pitch = o->pitch;
    st.overlay_format = o->format;
  }
  return composite(st);
}

// Paints a window's picture into the primary at (x0, y0) and returns the window as the screen
// would show it, with the overlay where the key lets it through. Without a primary the window
// comes back unchanged.
RgbImage show_window_pixels(int x0, int y0, const RgbImage& window) {
  auto& sc = screen();
  std::shared_ptr<Surface::Impl> p, o;
  Rect src, dst;
  std::optional<ColorKey> key;
  {
    std::lock_guard lk(sc.mu);
    p = sc.primary.lock();
    o = sc.overlay.lock();
    src = sc.src;
    dst = sc.dst;
    key = sc.key;
  }
  if (!p || p->kind != Surface::Kind::Primary) return window;
  // Starts as a copy, so parts of the window off the screen keep their own colours.
  RgbImage out = window;
  std::unique_lock lp(p->pixel_mu);
  std::unique_lock<std::mutex> lo;
  if (o && o != p) lo = std::unique_lock(o->pixel_mu);
  const bool ov = o && o != p && !dst.empty() && !src.empty() && src.left >= 0 && src.top >= 0 &&
                  src.right <= o->width && src.bottom <= o->height;
  for (int wy = 0; wy < window.height; ++wy) {
    const int y = y0 + wy;
    if (y < 0 || y >= p->height) continue;
    std::uint8_t* prow = p->base + static_cast<std::size_t>(y) * p->pitch;
    for (int wx = 0; wx < window.width; ++wx) {
      const int x = x0 + wx;
      if (x < 0 || x >= p->width) continue;
      const std::uint8_t* c = window.at(wx, wy);
      // The key is tested on this packed value, so colours that become equal in 16 bits count as
      // equal: magenta (255,0,255) is 0xF81F in RGB565.
      const std::uint16_t px = pack_rgb(p->format, c[0], c[1], c[2]);
      store16(prow + static_cast<std::size_t>(x) * 2, px);
      std::uint8_t* dest = &out.rgb[(static_cast<std::size_t>(wy) * out.width + wx) * 3];
      if (ov && dst.contains(x, y) && (!key || (px >= key->low && px <= key->high))) {
        const int sx = src.left + static_cast<int>(static_cast<std::int64_t>(x - dst.left) * src.width() / dst.width());
        const int sy = src.top + static_cast<int>(static_cast<std::int64_t>(y - dst.top) * src.height() / dst.height());
        get_pixel_rgb(o->format, o->base + static_cast<std::size_t>(sy) * o->pitch, sx, dest);
      } else {
        // Unpacked from the stored value and not copied from the window, so the result shows the
        // loss to 16 bits.
        unpack_rgb(p->format, px, dest);
      }
    }
  }
  return out;
}

std::string display_state_path() {
  auto& sc = screen();
  std::lock_guard lk(sc.mu);
  // Before the first surface the folder is worked out from the current root without being stored,
  // so asking for the path does not fix it.
  const fs::path dir = sc.dir.empty() ? plat::vql_root() / "simhw" / "surfaces" : sc.dir;
  return (dir / ("display-" + std::to_string(::getpid()) + ".state")).string();
}

namespace {

// A read-only mapping of a surface file.
struct FileMap {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  FileMap() = default;
  // A copy would unmap the same memory a second time.
  FileMap(const FileMap&) = delete;
  FileMap& operator=(const FileMap&) = delete;
  ~FileMap() {
    if (data) ::munmap(const_cast<std::uint8_t*>(data), size);
  }
  // Maps the first need bytes, not the whole file. Meant for one call per object, since a second
  // would lose the first mapping.
  bool open(const std::string& path, std::size_t need) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // A file shorter than need is refused, because reading mapped pages past its end raises
    // SIGBUS; a length of 0 cannot be mapped.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) < need || need == 0) {
      ::close(fd);
      return false;
    }
    void* m = ::mmap(nullptr, need, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (m == MAP_FAILED) return false;
    data = static_cast<const std::uint8_t*>(m);
    size = need;
    return true;
  }
};

// "1024x768" passes; a zero, negative or missing number, or a side above 8192, fails.
bool parse_size(const std::string& s, int* w, int* h) {
  return std::sscanf(s.c_str(), "%dx%d", w, h) == 2 && *w > 0 && *h > 0 && *w <= 8192 && *h <= 8192;
}
bool parse_rect(const std::string& s, Rect* r) {
  // Only the presence of four numbers is checked; composite decides whether they fit the surfaces.
  return std::sscanf(s.c_str(), "%d,%d,%d,%d", &r->left, &r->top, &r->right, &r->bottom) == 4;
}
}  // namespace

// Rebuilds the screen of another process from its state file and surface files. With pid 0 or less
// it takes the most recently written state of a process that is still running.
std::optional<RgbImage> composite_from_files(int pid, std::string* error) {
  auto fail = [&](const std::string& e) -> std::optional<RgbImage> {
    if (error) *error = e;
    return std::nullopt;
  };
  const fs::path dir = plat::vql_root() / "simhw" / "surfaces";
  fs::path state;
  if (pid > 0) {
    state = dir / ("display-" + std::to_string(pid) + ".state");
  } else {
    fs::file_time_type best{};
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      int p = 0;
      // sscanf does not check what follows the number, so the name is built again and compared;
      // "display-12.state.old" is passed over.
      if (std::sscanf(name.c_str(), "display-%d.state", &p) != 1 || name != "display-" + std::to_string(p) + ".state")
        continue;
      if (!pid_alive(p)) continue;
      const auto t = e.last_write_time(ec);
      if (state.empty() || t > best) {
        state = e.path();
        best = t;
      }
    }
    if (state.empty()) return fail("no display state under " + dir.string());
  }
  std::ifstream in(state, std::ios::binary);
  if (!in) return fail("cannot read " + state.string());
  std::map<std::string, std::string> kv;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    // Split at the first '=', so a path that contains one stays whole.
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  ScreenState st;
  // A missing key reads as an empty string, which parse_size refuses.
  if (!parse_size(kv["screen"], &st.width, &st.height)) return fail("bad state file " + state.string());
  // These own the mappings that st points into, so they must live until composite has returned.
  FileMap pm, om;
  if (kv.count("primary")) {
    int w = 0, h = 0;
    const auto f = parse_format(kv["primary_format"]);
    // atoi gives 0 for a missing or unreadable number, and the pitch test below then refuses it.
    st.primary_pitch = std::atoi(kv["primary_pitch"].c_str());
    if (!parse_size(kv["primary_size"], &w, &h) || !f || !is_rgb(*f) || st.primary_pitch < w * 2 ||
        !pm.open(kv["primary"], static_cast<std::size_t>(st.primary_pitch) * h))
      return fail("cannot map the primary surface " + kv["primary"]);
    // Limited to the primary's size, so composite does not read beyond the rows that were mapped.
    st.width = std::min(st.width, w);
    st.height = std::min(st.height, h);
    st.primary = pm.data;
    st.primary_format = *f;
  }
  if (kv.count("overlay")) {
    // Any known format will do for the overlay, while the primary must be RGB because its raw
    // pixels are compared with the key.
    const auto f = parse_format(kv["overlay_format"]);
    st.overlay_pitch = std::atoi(kv["overlay_pitch"].c_str());
    if (!parse_size(kv["overlay_size"], &st.overlay_width, &st.overlay_height) || !f ||
        st.overlay_pitch < st.overlay_width * 2 || !parse_rect(kv["src"], &st.src) || !parse_rect(kv["dst"], &st.dst) ||
        !om.open(kv["overlay"], static_cast<std::size_t>(st.overlay_pitch) * st.overlay_height))
      return fail("cannot map the overlay surface " + kv["overlay"]);
    st.overlay = om.data;
    st.overlay_format = *f;
    // No key line means an overlay without a colour key; one that does not hold two numbers is an
    // error.
    if (kv.count("key")) {
      unsigned long lo = 0, hi = 0;
      if (std::sscanf(kv["key"].c_str(), "%lu,%lu", &lo, &hi) != 2) return fail("bad colour key");
      st.key_on = true;
      st.key = ColorKey{static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)};
    }
  }
  return composite(st);
}

}  // namespace simhw
