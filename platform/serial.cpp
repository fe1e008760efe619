/*
 * Opens host terminals under Windows COM names and moves bytes through them with time limits. A
 * port name becomes a number, then a device path: an entry in the process-wide map wins over the
 * platform setting, which wins over the ttyS default. Settings are checked before they are turned
 * into termios flags, and rates the termios table lacks take a second step through termios2. A
 * SerialPort owns its descriptor, with -1 meaning closed, and the other methods need a successful
 * open first. Failed opens are reported as Windows error codes.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

#include "platform/host_settings.h"

namespace plat {
namespace serial_detail {
// Called by configure only after tcsetattr has put the other settings in place, and only for a
// rate kSpeeds lacks.
bool set_custom_baud(int fd, uint32_t baud);
uint32_t custom_baud(int fd);
}  // namespace serial_detail

namespace {

// Rates outside the table go through termios2, within what a UART divides to.
constexpr uint32_t kMaxBaud = 4000000;

std::mutex g_map_mu;
// Keyed by port number, so "COM3" and "com3:" share one entry. Callers hold g_map_mu for as long
// as they use the reference.
std::map<int, std::string>& test_devices() {
  static std::map<int, std::string> m;
  return m;
}

// "COM3", "com3:", "\\.\COM3" -> 3; 0 when the name is no COM port.
int port_number(std::string_view port) {
  if (port.substr(0, 4) == "\\\\.\\") port.remove_prefix(4);
  if (!port.empty() && port.back() == ':') port.remove_suffix(1);
  // Leaves one to three characters after "COM", so n cannot overflow. "COM12:" is cut to "COM12"
  // and gives 12; "COM257" passes here but fails the range test at the end.
  if (port.size() < 4 || port.size() > 6) return 0;
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
  if (up(port[0]) != 'C' || up(port[1]) != 'O' || up(port[2]) != 'M') return 0;
  int n = 0;
  for (char c : port.substr(3)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 256 ? n : 0;
}

struct Speed {
  uint32_t baud;
  speed_t code;
};
// Searched in both directions, by rate and by code. A rate such as 250000 is missing here yet
// passes settings_valid, so it goes the termios2 way.
constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000},
};

std::optional<speed_t> speed_code(uint32_t baud) {
  for (auto& s : kSpeeds)
    if (s.baud == baud) return s.code;
  return std::nullopt;
}

// 0 means the code is not in the table, which makes settings() ask custom_baud instead.
uint32_t speed_baud(speed_t code) {
  for (auto& s : kSpeeds)
    if (s.code == code) return s.baud;
  return 0;
}

bool settings_valid(const SerialSettings& s) {
  if (s.baud == 0 || s.baud > kMaxBaud) return false;
  if (s.data_bits < 5 || s.data_bits > 8) return false;
  // The UART's rule, which the DCB checks too: 1.5 stop bits go only with 5
  // data bits, and 2 stop bits not with 5.
  if (s.stop_bits == StopBits::OneAndHalf && s.data_bits != 5) return false;
  if (s.stop_bits == StopBits::Two && s.data_bits == 5) return false;
  return true;
}

// Changes only the struct; configure hands it to the driver. Flags not named here keep the values
// tcgetattr read.
void apply(termios& t, const SerialSettings& s) {
  // Input must arrive byte for byte: ICRNL would turn 0x0D into 0x0A, ISTRIP would drop the eighth
  // bit, and IXON would swallow the flow control bytes.
  t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                         INPCK | IUCLC | IMAXBEL);
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  // CIBAUD cleared: the input runs at the output's rate (also after a rate
  // outside the table, which marks it there).
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CIBAUD);
  // CREAD turns the receiver on; CLOCAL ignores the carrier line, so a device that never raises it
  // can still be used.
  t.c_cflag |= CREAD | CLOCAL;
  switch (s.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  switch (s.parity) {
    case Parity::None: break;
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    // With CMSPAR the parity bit is constant, and PARODD then picks its value: set for mark, clear
    // for space.
    case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
  }
  // With 5 data bits the UART sends 1.5 stop bits when two are asked for.
  if (s.stop_bits != StopBits::One) t.c_cflag |= CSTOPB;
  if (s.rts_cts) t.c_cflag |= CRTSCTS;
  if (s.xon_xoff) t.c_iflag |= IXON | IXOFF;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  // With VMIN and VTIME both 0 the driver itself never waits for input; read() does its waiting in
  // poll.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  // A rate outside the table is set afterwards through termios2.
  speed_t code = speed_code(s.baud).value_or(B38400);
  cfsetispeed(&t, code);
  cfsetospeed(&t, code);
}

}  // namespace

// Gives nullopt only for a name that is no COM port; whether the device exists shows at open.
// Without an entry or a setting, COM1 becomes /dev/ttyS0, as ttyS counts from 0.
std::optional<std::string> serial_device(std::string_view port) {
  int n = port_number(port);
  if (n == 0) return std::nullopt;
  {
    std::lock_guard lk(g_map_mu);
    auto it = test_devices().find(n);
    if (it != test_devices().end()) return it->second;
  }
  std::string key = "COM" + std::to_string(n);
  std::string dev = platform_setting("Serial", key, "");
  if (!dev.empty()) return dev;
  return "/dev/ttyS" + std::to_string(n - 1);
}

// An empty device removes the entry, and a bad port name is ignored. Ports already open keep their
// descriptor.
void set_serial_device(std::string_view port, std::string_view host_device) {
  int n = port_number(port);
  if (n == 0) return;
  std::lock_guard lk(g_map_mu);
  if (host_device.empty()) test_devices().erase(n);
  else test_devices()[n] = std::string(host_device);
}

SerialPort::~SerialPort() { close(); }

SerialPort::SerialPort(SerialPort&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

SerialPort& SerialPort::operator=(SerialPort&& o) noexcept {
  // Without this test a self-assignment would close the very descriptor it is meant to keep.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void SerialPort::close() {
  if (fd_ < 0) return;
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // the flock goes with the descriptor
  fd_ = -1;
}

namespace {

// The code Windows gives for an open that failed with err.
uint32_t open_error_code(int err) {
  switch (err) {
    case ENOENT: case ENODEV: case ENXIO: case ENOTDIR: return kErrorFileNotFound;
    // EWOULDBLOCK comes from the flock in open when another holder has the port, so a busy port
    // reads as access denied.
    case EACCES: case EPERM: case EBUSY: case EWOULDBLOCK: case EROFS: return kErrorAccessDenied;
    default: return kErrorGenFailure;
  }
}

}  // namespace

// The name is checked before the settings, so when both are bad the caller gets file not found.
// The error pointer may be null; on success it receives 0.
std::optional<SerialPort> SerialPort::open(std::string_view port, const SerialSettings& s, uint32_t* error) {
  auto fail = [error](uint32_t code) -> std::optional<SerialPort> {
    if (error) *error = code;
    return std::nullopt;
  };
  auto dev = serial_device(port);
  if (!dev) return fail(kErrorFileNotFound);
  if (!settings_valid(s)) return fail(kErrorInvalidParameter);
  // O_NONBLOCK keeps the open from waiting for a carrier and lets write() keep its deadline;
  // O_NOCTTY stops the device from becoming the process's controlling terminal.
  int fd = ::open(dev->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(open_error_code(errno));
  SerialPort p;
  // From here p owns the descriptor, so each failure return below closes it through the
  // destructor.
  p.fd_ = fd;
  if (!::isatty(fd)) return fail(kErrorInvalidFunction);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(open_error_code(errno));
  ::ioctl(fd, TIOCEXCL);
  if (!p.configure(s)) return fail(kErrorInvalidParameter);
  if (error) *error = 0;
  return p;
}

bool SerialPort::configure(const SerialSettings& s) {
  if (fd_ < 0 || !settings_valid(s)) return false;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return false;
  const termios before = t;
  apply(t, s);
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return false;
  if (!speed_code(s.baud) && !serial_detail::set_custom_baud(fd_, s.baud)) {
    ::tcsetattr(fd_, TCSANOW, &before);  // nothing changed
    return false;
  }
  return true;
}

std::optional<SerialSettings> SerialPort::settings() const {
  termios t{};
  if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) return std::nullopt;
  SerialSettings s;
  s.baud = speed_baud(cfgetospeed(&t));
  if (s.baud == 0) s.baud = serial_detail::custom_baud(fd_);
  switch (t.c_cflag & CSIZE) {
    case CS5: s.data_bits = 5; break;
    case CS6: s.data_bits = 6; break;
    case CS7: s.data_bits = 7; break;
    default: s.data_bits = 8; break;
  }
  if (!(t.c_cflag & PARENB)) s.parity = Parity::None;
  else if (t.c_cflag & CMSPAR) s.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
  else s.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
  // CSTOPB alone does not tell 1.5 from 2 stop bits; the data bits decide, matching the rule in
  // settings_valid.
  if (t.c_cflag & CSTOPB) s.stop_bits = s.data_bits == 5 ? StopBits::OneAndHalf : StopBits::Two;
  s.rts_cts = (t.c_cflag & CRTSCTS) != 0;
  // True only when both directions are on, as apply sets them together.
  s.xon_xoff = (t.c_iflag & IXON) && (t.c_iflag & IXOFF);
  return s;
}

static bool modem_line(int fd, int bit, bool on) {
  if (fd < 0) return false;
  // TIOCMBIS and TIOCMBIC touch only the bits in the mask, so changing DTR leaves RTS as it was.
  return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

bool SerialPort::set_dtr(bool on) { return modem_line(fd_, TIOCM_DTR, on); }
bool SerialPort::set_rts(bool on) { return modem_line(fd_, TIOCM_RTS, on); }

// Discards bytes received but not yet read, bytes written but not yet sent, or both. Asking for
// neither succeeds without touching the port.
bool SerialPort::purge(bool input, bool output) {
  if (fd_ < 0) return false;
  if (!input && !output) return true;
  int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
  return ::tcflush(fd_, which) == 0;
}

// Returns as soon as some bytes are there, often fewer than n. 0 means none came in time, -1 a
// closed port, an error or a hang-up.
int64_t SerialPort::read(void* buf, size_t n, uint32_t timeout_ms) {
  if (fd_ < 0) return -1;
  if (n == 0) return 0;
  pollfd p{fd_, POLLIN, 0};
  int r;
  // poll takes a signed int and waits forever on a negative one, so larger timeouts are capped at
  // 0x7FFFFFFF ms, about 24.8 days.
  do r = ::poll(&p, 1, int(std::min<uint32_t>(timeout_ms, 0x7FFFFFFF)));
  while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (r == 0) return 0;
  ssize_t got;
  do got = ::read(fd_, buf, n);
  while (got < 0 && errno == EINTR);
  if (got < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  if (got == 0) return -1;  // the line is gone (hang-up)
  return got;
}

// Returns how many bytes the driver accepted, which may not have left the line yet; drain waits
// for that. If 60 of 100 bytes fit before time runs out, the result is 60.
int64_t SerialPort::write(const void* buf, size_t n, uint32_t timeout_ms) {
  if (fd_ < 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd_, p + done, n - done);
    if (w > 0) {
      done += size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    // An error after partial progress still returns the count, so the caller knows what was taken;
    // -1 means nothing was.
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return done ? int64_t(done) : -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Tested only after the driver refused bytes, so a timeout of 0 still writes whatever fits at
    // once.
    if (left.count() <= 0) break;
    pollfd pf{fd_, POLLOUT, 0};
    ::poll(&pf, 1, int(left.count()));
  }
  return int64_t(done);
}

int64_t SerialPort::available() const {
  int n = 0;
  if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0) return -1;
  return n;
}

// Waits without a limit until the output is sent; the overload below gives up after a time.
bool SerialPort::drain() { return fd_ >= 0 && ::tcdrain(fd_) == 0; }

// tcdrain takes no timeout, so the queue length is polled every millisecond and tcdrain is called
// only once it is empty. On a timeout the unsent bytes stay queued.
bool SerialPort::drain(uint32_t timeout_ms) {
  if (fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return false;
    if (queued <= 0) break;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(1000);
  }
  // What the driver's queue held has gone to the device; its last bytes
  // leave within a few characters' time.
  return ::tcdrain(fd_) == 0;
}

}  // namespace plat
