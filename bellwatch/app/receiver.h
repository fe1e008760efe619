// The alarm receiver's logic: the listening socket on port 9002 and one
// receive ring per connection, the current and history lists, the counts,
// the pending alarm with its sound and blinking bar, forwarding by window
// message and file, and the start of the remote client. Plain C++ over
// platform/: a platform window (class "TForm1") takes the socket
// notifications, the one-second timer and message $0D27; what the window
// shows is read from here; the program reaches its window through
// ReceiverHost. Everything runs on the thread that made the receiver.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bellwatch/app/alarm_record.h"
#include "bellwatch/app/options.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/net.h"

namespace bellwatch {

// The main window, as other programs find it.
constexpr const char* kWindowClass = "TForm1";
constexpr const char* kWindowTitle = "Alarm Recive V1.1";
constexpr uint32_t WM_ALARM_FORWARD = 1134;
// wParam 0 ends the program.
constexpr uint32_t WM_BELLWATCH_END = 0x0D27;
constexpr const char* kUserPassFile = "C:\\User_Pass.Dat";
constexpr const char* kRemoteClientProgram = "Remoteview.exe";
// The remote client's full-screen window, titled "<address> <channel - 1>".
constexpr const char* kRemoteFullClass = "KZ Video_Client FULL";

// Private messages and the timer of the receiver's window.
constexpr uint32_t WM_BW_LISTEN = plat::WM_USER + 401;  // the listening socket
constexpr uint32_t WM_BW_CLIENT = plat::WM_USER + 402;  // a connection's notifications
constexpr uint32_t WM_BW_SCAN = plat::WM_USER + 403;    // wParam a connection: scan on
constexpr uint32_t WM_BW_ADMIT = plat::WM_USER + 404;   // room may have come for the held connection
constexpr uint32_t kTimer1 = 1;
constexpr uint32_t kTimer1Interval = 1000;
constexpr uint32_t kTimerClosings = 2;

// Limits of this build (the scanner's passes are kScanPasses per event).
// A connection is never closed for being quiet while there is room (a sender
// may keep one open between alarms). Only when the limit is reached does a
// new connection need room, and then one gives way, in this order: one whose
// bytes begin no record (quiet the longest first); one that has sent nothing
// for kIdleHoldMs (held the longest first); one that has had
// kFirstRecordGraceMs for its first record (quiet the longest first); one
// whose last record was taken kFirstRecordGraceMs ago or more (the longest
// ago first); one that has sent nothing yet (the newest first: in a flood of
// new connections the flood's own give way, and those that came before it
// keep their place). Those past their time go before any still within it,
// so a flood of new connections never keeps them in place. What a
// connection has sent is read before it gives way: a whole record in it is
// taken, and then it stays. When none can give way,
// the new connection is held unread and no more are accepted until one can:
// the others wait in the system's queue, and once that is full the system
// turns new ones away before they can send anything. So no peer holds every
// place for longer than kFirstRecordGraceMs, and a sender's first bytes are
// read within a few seconds under any flood of connections.
constexpr size_t kMaxConnections = 1024;
constexpr uint32_t kFirstRecordGraceMs = 10000;
constexpr uint32_t kIdleHoldMs = 5000;
// The limit for a process that may hold `descriptors` open files: a quarter
// of them at most, so that files, window messages and started programs
// always find one.
constexpr size_t connection_limit_for(uint64_t descriptors) {
  return descriptors / 4 < kMaxConnections ? size_t(descriptors / 4) : kMaxConnections;
}
// Connections taken from the listening socket per notice, so that the reads
// of those taken before are not kept waiting by a flood of new ones.
constexpr int kAcceptBatch = 64;
// Connections the receiver closed or held, and records it could not forward,
// are said on standard error and in the log once per this interval, with
// their counts.
constexpr uint32_t kClosingReportMs = 10000;
// The history keeps this many rows, the oldest going first.
constexpr size_t kHistoryRows = 5000;
// A connection that brings this many bytes in a row that begin no record is closed.
constexpr size_t kGarbageLimit = kAlarmRingSize;
// A forwarded alarm waits this long for the receiving window; after a
// timeout, forwards are posted without waiting for kSlowReceiverPause.
constexpr uint32_t kForwardTimeoutMs = 1000;
constexpr uint32_t kSlowReceiverPause = 30000;
// An alarm brings the window out at most once until it is put away or the
// alarm accepted, and the window manager is asked at most this many times
// per second whatever arrives; a request over that is made on the next tick.
constexpr size_t kBringOutsPerSecond = 2;
// The remote client is started at most once per channel and address while
// the one started before still runs, and not again within this pause.
constexpr uint32_t kRelinkPauseMs = 10000;
constexpr size_t kMaxAutoClients = 16;

// The seven columns of both lists.
enum Column { kColChannel = 0, kColHost, kColState, kColDate, kColTime, kColMode, kColIp, kColumns };
using Row = std::array<std::string, kColumns>;
constexpr const char* kColumnTitles[kColumns] = {"Channel", "Alarm Host", "State", "Date", "Time", "Mode", "IP"};
constexpr int kColumnWidths[kColumns] = {30, 100, 30, 70, 60, 80, 100};

enum class BarColour { GreyText, Red };
enum class ListId { Current, History };

class ReceiverHost {
 public:
  virtual ~ReceiverHost() = default;
  // The bar or the counts changed.
  virtual void changed() = 0;
  // A list's data row (0 the first below the header) took new texts.
  virtual void row_changed(ListId list, size_t row) = 0;
  // A row was added at the end of a list.
  virtual void row_added(ListId list) = 0;
  // A list's row went; the rows below it moved up.
  virtual void row_removed(ListId list, size_t row) = 0;
  // Brings the application and the main window out of the tray (and in
  // front); nothing when they are out and in front already.
  virtual void bring_out_of_tray() = 0;
  // Ends the program (message $0D27 with wParam 0).
  virtual void end_program() = 0;
};

class AlarmReceiver {
 public:
  explicit AlarmReceiver(ReceiverHost& host);
  ~AlarmReceiver();
  AlarmReceiver(const AlarmReceiver&) = delete;
  AlarmReceiver& operator=(const AlarmReceiver&) = delete;

  // Main window creation: listen (on `port`; AlarmPort in the program),
  // read the options, read the "/S" switch. False when the port could not be
  // opened; the receiver runs on without listening.
  bool start(const std::vector<std::string>& args, uint16_t port = AlarmPort);
  uint16_t listening_port() const;
  plat::Hwnd window() const { return window_; }

  // Lists: data rows (the header row is the window's); each list starts
  // with one empty row. The history holds the last kHistoryRows records.
  const std::deque<Row>& current() const { return current_; }
  const std::deque<Row>& history() const { return history_; }
  const std::deque<Row>& list(ListId l) const { return l == ListId::Current ? current_ : history_; }
  bool pending_alarm() const { return pending_; }
  uint32_t start_count() const { return starts_; }
  uint32_t end_count() const { return ends_; }
  BarColour bar() const { return bar_; }
  bool sounding() const { return sounding_; }
  bool window_shown() const { return shown_; }
  bool popup_allowed() const { return popup_allowed_; }
  const AlarmOptions& options() const { return opts_; }
  // "Ok" of the options window: the new options, already written.
  void set_options(const AlarmOptions& o) { opts_ = o; }
  // "Ok" wrote the options file whole: what was said of its damage is over.
  void options_written() { options_damage_.clear(); }
  // What was wrong with the options file at start, and what the options fell
  // back to; empty when nothing was.
  const std::string& options_damage() const { return options_damage_; }
  // Lines about refused records and connections, newest last (at most 100).
  const std::deque<std::string>& log() const { return log_; }
  size_t connections() const { return conns_.size(); }
  // At most this many connections are open at once.
  size_t connection_limit() const { return limit_; }
  // Remote clients started for alarms (not by double clicks).
  int auto_links() const { return auto_links_; }

  // One record (the scanner's hand-over).
  void ProcessAlarmPacket(const AlarmPacket& p);
  // The one-second timer: sound and blinking.
  void Timer1Timer();
  // "Accept": the pending alarm is cleared, the counts stay.
  void accept();
  // "Close", the close box: hidden to the tray.
  void hidden_to_tray() {
    shown_ = false;
    brought_out_ = false;
  }
  // "Restore" of the tray menu.
  void restored() { shown_ = true; }
  // A double click on a list whose selection runs from row top to row
  // bottom (grid rows: 0 is the header).
  void grid_double_click(ListId list, int top, int bottom);

 private:
  struct Connection {
    plat::net::Socket sock;
    std::unique_ptr<AlarmRing> ring;  // while bytes wait in it
    size_t garbage = 0;       // bytes skipped since the last record
    bool read_waits = false;  // a read was left for want of room in the ring
    bool closing = false;     // the peer closed; what it sent is still scanned
    bool scan_posted = false;
    bool delivered = false;   // a record was taken from it
    bool heard = false;       // it has sent bytes
    plat::SteadyTime accepted{};
    plat::SteadyTime last_heard{};  // accepted or last bytes read
    plat::SteadyTime last_taken{};  // when its last record was taken
    int64_t serial = 0;             // the order connections were taken in
  };
  // Why the receiver closed connections, and how many new ones it held for
  // want of room, counted until the next report.
  struct Closings {
    uint64_t made_room = 0, garbage = 0, held = 0;
  };
  // Records taken but neither forwarded nor starting the remote client, by
  // reason, counted until the next report.
  struct Unsent {
    std::map<std::string, uint64_t> reasons;
    std::string last;  // the last one: channel 1, address "10.0.0.x"
  };
  struct Link {
    int pid = 0;
    plat::SteadyTime started{};
  };

  plat::LResult window_proc(const plat::Msg& m);
  void on_accept();
  // A connection taken from the listening socket, with room for it.
  void admit(plat::net::Socket s);
  // The held connection comes in when one can give way, and accepting goes on.
  void admit_held();
  // A connection went: the held one may come in.
  void room_freed();
  void on_client(uint32_t id, uint32_t event);
  void read_some(Connection& c);
  void scan(uint32_t id);
  // Closes a connection with a reset.
  void abort(uint32_t id);
  // At the limit: closes one connection that may give way; false when none may.
  bool make_room();
  bool begins_no_record(const Connection& c) const;
  // The connection that gives way first, conns_.end() when none may.
  std::map<uint32_t, std::unique_ptr<Connection>>::iterator room_victim(plat::SteadyTime now);
  // Brings the window out once per spell, within kBringOutsPerSecond.
  void bring_out();
  void report_closings();
  void report_unsent();
  void note(const std::string& line);
  bool forward(const AlarmView& v, uint32_t address);
  void update_current(const AlarmView& v, const Row& row);
  void append_row(ListId list, const Row& row);
  void auto_link(const AlarmView& v);

  ReceiverHost& host_;
  plat::Hwnd window_ = 0;
  std::optional<plat::net::Socket> listener_;
  std::map<uint32_t, std::unique_ptr<Connection>> conns_;
  size_t limit_ = kMaxConnections;
  uint64_t admitted_ = 0;
  bool accept_paused_ = false;  // the system had no room for a new connection
  // Accepted when none could give way: read only once it has room.
  std::optional<plat::net::Socket> held_;
  bool admit_posted_ = false;
  Closings closings_;
  Unsent unsent_;
  std::deque<Row> current_{Row{}}, history_{Row{}};
  AlarmOptions opts_;
  bool pending_ = false, sounding_ = false, shown_ = false, popup_allowed_ = true;
  // The window was brought out for this spell of alarms; a bring-out waits
  // for the next tick.
  bool brought_out_ = false, bring_out_due_ = false;
  std::deque<plat::SteadyTime> bring_outs_;  // within the last second
  std::string options_damage_;
  uint32_t starts_ = 0, ends_ = 0;
  BarColour bar_ = BarColour::GreyText;
  plat::SteadyTime slow_until_{};
  std::map<std::pair<std::string, int>, Link> links_;
  int auto_links_ = 0;
  std::deque<std::string> log_;
};

}  // namespace bellwatch
