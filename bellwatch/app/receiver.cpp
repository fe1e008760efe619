#include "bellwatch/app/receiver.h"

#include <cstdio>
#include <tuple>
#include <utility>

#include "platform/files.h"
#include "platform/launch.h"
#include "platform/sound.h"
#include "platform/text.h"

namespace bellwatch {

namespace {

Row row_of(const AlarmView& v) { return Row{v.channel, v.host, v.state, v.date, v.time, v.mode, v.address}; }

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

}  // namespace

AlarmReceiver::AlarmReceiver(ReceiverHost& host) : host_(host) {
  window_ = plat::create_window(kWindowClass, kWindowTitle, [this](const plat::Msg& m) { return window_proc(m); });
}

AlarmReceiver::~AlarmReceiver() {
  if (window_) {
    plat::kill_timer(window_, kTimer1);
    plat::kill_timer(window_, kTimerClosings);
    plat::destroy_window(window_);
  }
  conns_.clear();
  listener_.reset();
  if (sounding_) plat::stop_sound();
}

bool AlarmReceiver::start(const std::vector<std::string>& args, uint16_t port) {
  limit_ = connection_limit_for(plat::raise_descriptor_limit());
  bool listening = false;
  if (auto s = plat::net::Socket::tcp()) {
    s->set_reuse_address(true);
    if (s->async_select(window_, WM_BW_LISTEN, plat::net::FD_ACCEPT) && s->bind("", port) &&
        s->listen(plat::net::kMaxListenBacklog)) {
      listener_ = std::move(*s);
      listening = true;
    } else {
      note("port " + std::to_string(port) + " cannot be opened (error " + std::to_string(s->last_error()) +
           "); alarms are not received");
    }
  }
  opts_ = LoadAlarmOptions();
  if (auto damage = AlarmOptionsDamage()) {
    options_damage_ = *damage;
    note(*damage);
  }
  if (!args.empty() && args[0].size() >= 2 && args[0][0] == '/' && (args[0][1] == 'S' || args[0][1] == 's'))
    popup_allowed_ = false;
  plat::set_timer(window_, kTimer1, kTimer1Interval);
  plat::set_timer(window_, kTimerClosings, kClosingReportMs);
  return listening;
}

uint16_t AlarmReceiver::listening_port() const { return listener_ ? listener_->local_port() : 0; }

plat::LResult AlarmReceiver::window_proc(const plat::Msg& m) {
  switch (m.message) {
    case WM_BW_LISTEN:
      if (plat::net::select_event(m.lparam) == plat::net::FD_ACCEPT) on_accept();
      return 0;
    case WM_BW_CLIENT:
      on_client(uint32_t(m.wparam), plat::net::select_event(m.lparam));
      return 0;
    case WM_BW_SCAN:
      scan(uint32_t(m.wparam));
      return 0;
    case WM_BW_ADMIT:
      admit_posted_ = false;
      admit_held();
      return 0;
    case plat::WM_TIMER:
      if (m.wparam == kTimer1) {
        Timer1Timer();
        if (bring_out_due_) bring_out();
        // Connections the system had no room for are taken again.
        if (accept_paused_) {
          accept_paused_ = false;
          on_accept();
        }
        // Time may have let a connection give way to the held one.
        admit_held();
      }
      if (m.wparam == kTimerClosings) {
        report_closings();
        report_unsent();
      }
      return 0;
    case WM_BELLWATCH_END:
      if (m.wparam == 0) host_.end_program();
      return 0;
    default:
      return 0;
  }
}

void AlarmReceiver::on_accept() {
  if (!listener_ || accept_paused_ || held_) return;
  for (int taken = 0; taken < kAcceptBatch; ++taken) {
    auto s = listener_->accept();
    if (!s) {
      // No descriptor or memory for it: the connections wait in the
      // system's queue until the next tick, rather than the notice coming
      // back at once for ever.
      if (listener_->last_error() != plat::net::WSAEWOULDBLOCK) accept_paused_ = true;
      return;
    }
    if (conns_.size() >= limit_ && !make_room()) {
      // None can give way. Closing this one could drop what its sender has
      // sent already: it is held unread, and no more are accepted, until a
      // connection goes or one may give way.
      held_ = std::move(*s);
      ++closings_.held;
      return;
    }
    admit(std::move(*s));
  }
  // More may wait: the next notice comes behind the reads of these.
}

void AlarmReceiver::admit(plat::net::Socket s) {
  auto owned = std::unique_ptr<Connection>(new Connection);
  Connection& c = *owned;
  c.sock = std::move(s);
  c.accepted = c.last_heard = plat::clock().monotonic();
  c.serial = int64_t(++admitted_);
  const uint32_t id = c.sock.id();
  if (!c.sock.async_select(window_, WM_BW_CLIENT, plat::net::FD_READ | plat::net::FD_CLOSE)) {
    c.sock.abort();
    return;
  }
  conns_[id] = std::move(owned);
  // What came with the connection is read and scanned now, so that bytes
  // that begin no record show at once.
  read_some(c);
  scan(id);
}

void AlarmReceiver::admit_held() {
  if (!held_) return;
  if (conns_.size() >= limit_ && !make_room()) return;
  plat::net::Socket s = std::move(*held_);
  held_.reset();
  admit(std::move(s));
  on_accept();
}

void AlarmReceiver::room_freed() {
  if (held_ && !admit_posted_) admit_posted_ = plat::post_message(window_, WM_BW_ADMIT, 0, 0);
}

void AlarmReceiver::on_client(uint32_t id, uint32_t event) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Connection& c = *it->second;
  if (event == plat::net::FD_CLOSE) c.closing = true;
  if (event == plat::net::FD_READ) read_some(c);
  scan(id);
}

void AlarmReceiver::read_some(Connection& c) {
  // Never more than the ring has room for: what the ring holds is never
  // overwritten, and what stays in the socket is read once the scan made room.
  const size_t room = c.ring ? c.ring->room() : kAlarmRingSize - 1;
  const size_t want = std::min(kReceiveChunk, room);
  if (want == 0) {
    c.read_waits = true;
    return;
  }
  c.read_waits = false;
  uint8_t buf[kReceiveChunk];
  const int n = c.sock.recv(buf, int(want));
  if (n > 0) {
    if (!c.ring) c.ring.reset(new AlarmRing);
    c.ring->put(buf, size_t(n));
    c.heard = true;
    c.last_heard = plat::clock().monotonic();
  } else if (n == 0 || c.sock.last_error() != plat::net::WSAEWOULDBLOCK) {
    // The peer ended it, or it failed (a sender that reset it while it
    // waited to be accepted brings no notice of its own): what was read is
    // still scanned, and then it goes, making room.
    c.closing = true;
  }
}

void AlarmReceiver::scan(uint32_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Connection& c = *it->second;
  c.scan_posted = false;
  AlarmRing::ScanResult r;
  if (c.ring) r = c.ring->scan(kScanPasses, [this](const AlarmPacket& p) { ProcessAlarmPacket(p); });
  // The record's handling may not end this connection, but look it up again.
  it = conns_.find(id);
  if (it == conns_.end()) return;
  if (r.records > 0) c.garbage = 0;
  // Only a record that was taken protects the connection: one of another
  // code leaves no trace, and so holds no place.
  if (r.taken > 0) {
    c.delivered = true;
    c.last_taken = plat::clock().monotonic();
  }
  c.garbage += r.skipped;
  if (c.garbage >= kGarbageLimit) {
    ++closings_.garbage;
    abort(id);
    return;
  }
  const size_t room = c.ring ? c.ring->room() : kAlarmRingSize - 1;
  bool read_now = false;
  if (room > 0 && (c.read_waits || (c.closing && c.sock.available() > 0))) {
    read_some(c);
    read_now = true;
  }
  const bool more = r.more || read_now || c.read_waits || (c.closing && c.sock.available() > 0);
  if (more) {
    // The rest is scanned on a later turn of the window's loop, so that one
    // sender cannot hold the window for longer than one bounded scan.
    if (!c.scan_posted) c.scan_posted = plat::post_message(window_, WM_BW_SCAN, id, 0);
    return;
  }
  if (c.closing) {
    // Everything the peer sent was read: closing now ends the connection
    // in order. A partial record of a closed connection goes with it.
    conns_.erase(id);
    room_freed();
    return;
  }
  // A ring with nothing in it is given back until bytes come again.
  if (c.ring && c.ring->pending() == 0) c.ring.reset();
}

void AlarmReceiver::abort(uint32_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  it->second->sock.abort();
  conns_.erase(it);
  room_freed();
}

bool AlarmReceiver::begins_no_record(const Connection& c) const {
  return !c.delivered && (c.garbage > 0 || (c.ring && !c.ring->may_begin_record()));
}

std::map<uint32_t, std::unique_ptr<AlarmReceiver::Connection>>::iterator AlarmReceiver::room_victim(
    plat::SteadyTime now) {
  const auto grace = plat::Millis(kFirstRecordGraceMs);
  const auto idle_hold = plat::Millis(kIdleHoldMs);
  // The order of giving way (see kMaxConnections): a class, then a time that
  // is smaller for the one that goes first within it, then the order they
  // came in (connections taken in one turn share their time).
  using Key = std::tuple<int, plat::SteadyTime::rep, int64_t>;
  auto victim = conns_.end();
  Key best{};
  for (auto it = conns_.begin(); it != conns_.end(); ++it) {
    const Connection& c = *it->second;
    std::optional<Key> key;
    if (c.delivered) {
      if (now - c.last_taken >= grace) key = Key{3, c.last_taken.time_since_epoch().count(), c.serial};
    } else if (begins_no_record(c)) {
      key = Key{0, c.last_heard.time_since_epoch().count(), c.serial};
    } else if (!c.heard) {
      if (now - c.accepted >= idle_hold) key = Key{1, c.accepted.time_since_epoch().count(), c.serial};
      else key = Key{4, -c.accepted.time_since_epoch().count(), -c.serial};
    } else if (now - c.accepted >= grace) {
      key = Key{2, c.last_heard.time_since_epoch().count(), c.serial};
    }
    if (key && (victim == conns_.end() || *key < best)) {
      victim = it;
      best = *key;
    }
  }
  return victim;
}

bool AlarmReceiver::make_room() {
  const auto now = plat::clock().monotonic();
  // A few tries: a connection chosen may turn out to have delivered a record
  // in what it sent last, and then it stays.
  for (int tries = 0; tries < 8; ++tries) {
    const auto victim = room_victim(now);
    if (victim == conns_.end()) return false;
    const uint32_t vid = victim->first;
    Connection& v = *victim->second;
    const bool was_idle = !v.heard;
    bool took = false;
    // What it has sent already is read first: a whole record in it is
    // taken, and then the connection has just delivered and stays.
    for (int reads = 0; reads < 16 && v.sock.available() > 0 && (!v.ring || v.ring->room() > 0); ++reads) {
      read_some(v);
      if (!v.ring) break;
      const auto r = v.ring->scan(int(kAlarmRingSize), [this](const AlarmPacket& p) { ProcessAlarmPacket(p); });
      if (!conns_.count(vid)) break;
      if (r.taken > 0) {
        took = true;
        v.delivered = true;
        v.last_taken = plat::clock().monotonic();
      }
    }
    if (!conns_.count(vid)) return true;  // gone while its records were handled
    if (took) continue;
    // One that was idle and has just begun a record is a sender, not idle.
    if (was_idle && v.heard && !begins_no_record(v)) continue;
    ++closings_.made_room;
    abort(vid);
    return true;
  }
  return false;
}

void AlarmReceiver::report_closings() {
  const Closings c = std::exchange(closings_, Closings{});
  const std::string open =
      " (" + std::to_string(conns_.size()) + " of at most " + std::to_string(limit_) + " open)";
  if (c.held > 0)
    note("new connections held in the last " + std::to_string(kClosingReportMs / 1000) +
         " s until one could give way: " + std::to_string(c.held) + open);
  if (c.made_room == 0 && c.garbage == 0) return;
  std::string line = "connections closed in the last " + std::to_string(kClosingReportMs / 1000) + " s:";
  std::string sep = " ";
  auto part = [&](uint64_t n, const std::string& what) {
    if (n == 0) return;
    line += sep + std::to_string(n) + " " + what;
    sep = ", ";
  };
  part(c.made_room, "to make room for a new one");
  part(c.garbage, "after " + std::to_string(kGarbageLimit) + " bytes without a record");
  note(line + open);
}

void AlarmReceiver::report_unsent() {
  const Unsent u = std::exchange(unsent_, Unsent{});
  if (u.reasons.empty()) return;
  std::string line = "records not forwarded and no client started in the last " +
                     std::to_string(kClosingReportMs / 1000) + " s:";
  std::string sep = " ";
  for (const auto& [why, n] : u.reasons) {
    line += sep + std::to_string(n) + " (" + why + ")";
    sep = ", ";
  }
  note(line + "; the last: " + u.last);
}

void AlarmReceiver::note(const std::string& line) {
  const plat::LocalTime t = plat::local_time();
  log_.push_back(plat::format_time(t) + " " + line);
  std::fprintf(stderr, "bellwatch: %s\n", line.c_str());
  while (log_.size() > 100) log_.pop_front();
}

void AlarmReceiver::ProcessAlarmPacket(const AlarmPacket& p) {
  const AlarmView v = take_alarm_view(p);
  // A record whose address or channel is not sound is listed, counted and
  // sounded like any other; only what needs a sound address and channel
  // (forwarding, the remote client) is left out.
  const auto fault = alarm_view_fault(v);
  // Counted, and said once per interval: a peer sending such records as
  // fast as it can would otherwise fill standard error and the log.
  if (fault && (opts_.CAN_SEND || (opts_.Auto_Link && v.started))) {
    ++unsent_.reasons[*fault];
    unsent_.last = "channel " + v.channel + ", address \"" + v.address + "\"";
  }
  if (v.started) {
    pending_ = true;
    ++starts_;
    bar_ = BarColour::Red;
    if (popup_allowed_ && !shown_ && !brought_out_) {
      brought_out_ = true;
      bring_out();
    }
  } else {
    pending_ = false;
    ++ends_;
    bar_ = BarColour::GreyText;
    if (starts_ > ends_) pending_ = true;
  }
  if (opts_.CAN_SEND && !fault) forward(v, *parse_dotted_ipv4(v.address));
  const Row row = row_of(v);
  update_current(v, row);
  if (history_.size() >= kHistoryRows && !history_.back()[kColChannel].empty()) {
    history_.pop_front();
    host_.row_removed(ListId::History, 0);
  }
  append_row(ListId::History, row);
  if (opts_.Auto_Link && v.started && !fault) auto_link(v);
  host_.changed();
}

void AlarmReceiver::update_current(const AlarmView& v, const Row& row) {
  size_t found = current_.size();
  for (size_t i = 0; i < current_.size(); ++i) {
    if (current_[i][kColChannel] == v.channel && current_[i][kColIp] == v.address) {
      found = i;
      break;
    }
  }
  if (v.started) {
    if (found < current_.size()) {
      current_[found] = row;
      host_.row_changed(ListId::Current, found);
    } else {
      append_row(ListId::Current, row);
    }
    return;
  }
  if (found == current_.size()) return;
  if (current_.size() == 1) {
    current_[0] = Row{};
    host_.row_changed(ListId::Current, 0);
  } else {
    current_.erase(current_.begin() + long(found));
    host_.row_removed(ListId::Current, found);
  }
}

void AlarmReceiver::append_row(ListId list, const Row& row) {
  auto& rows = list == ListId::Current ? current_ : history_;
  if (!rows.back()[kColChannel].empty()) {
    rows.push_back(row);
    host_.row_added(list);
  } else {
    rows.back() = row;
    host_.row_changed(list, rows.size() - 1);
  }
}

bool AlarmReceiver::forward(const AlarmView& v, uint32_t address) {
  const uint32_t code = uint32_t(v.channel_number) | (v.started ? 0x10000u : 0u);
  const std::string lines = "1:[" + hex8(code) + "]\r\n2:[" + hex8(address) + "]\r\n3:[" + v.user +
                            "]\r\n4:[" + v.password + "]\r\n";
  // The file holds passwords: it is written only when it is this user's own,
  // and it is its owner's alone before anything is written to it. The file
  // layer refuses a link in its place, a second name or another user's file
  // (said once); the alarm is still handled and sent on.
  if (!plat::file_exists(kUserPassFile)) plat::create_directories(plat::path_parent(kUserPassFile));
  if (auto f = plat::File::open(kUserPassFile, plat::File::Mode::AppendSecret)) f->write(lines.data(), lines.size());
  // An empty title would match any window.
  if (opts_.SEND_WINS.empty()) return true;
  const plat::Hwnd h = plat::find_window("", opts_.SEND_WINS);
  if (h == 0) return true;
  const auto now = plat::clock().monotonic();
  if (now < slow_until_) return plat::post_message(h, WM_ALARM_FORWARD, code, plat::LParam(address));
  if (plat::send_message(h, WM_ALARM_FORWARD, code, plat::LParam(address), kForwardTimeoutMs)) return true;
  // A receiver that does not answer in time gets the next alarms posted, so
  // that it cannot hold up the reception of records.
  slow_until_ = plat::clock().monotonic() + plat::Millis(kSlowReceiverPause);
  note("window \"" + opts_.SEND_WINS + "\" did not take an alarm within " + std::to_string(kForwardTimeoutMs) +
       " ms; alarms are posted to it for a while");
  return false;
}

void AlarmReceiver::auto_link(const AlarmView& v) {
  const std::string camera = std::to_string(v.channel_number - 1);
  if (plat::find_window(kRemoteFullClass, v.address + " " + camera) != 0) return;
  const auto key = std::make_pair(v.address, v.channel_number);
  const auto now = plat::clock().monotonic();
  auto it = links_.find(key);
  if (it != links_.end()) {
    if (plat::child_running(it->second.pid)) return;
    if (now - it->second.started < plat::Millis(kRelinkPauseMs)) return;
  }
  // Clients that ended and whose pause is over are forgotten, so the table
  // holds no more than the clients of the last pause.
  size_t running = 0;
  for (auto l = links_.begin(); l != links_.end();) {
    const bool alive = plat::child_running(l->second.pid);
    running += alive ? 1 : 0;
    if (!alive && now - l->second.started >= plat::Millis(kRelinkPauseMs)) l = links_.erase(l);
    else ++l;
  }
  if (running >= kMaxAutoClients) {
    note("remote client for channel " + v.channel + " of " + v.address + " not started: " +
         std::to_string(running) + " are running");
    return;
  }
  // The record's texts are code page 936; a started program's command line
  // and standard input carry UTF-8, as every program reads them.
  std::vector<std::string> args{v.address, camera};
  if (!v.user.empty()) args.push_back("/U" + plat::cp936_to_utf8(v.user));
  std::optional<std::string> secret;
  if (!v.password.empty()) secret = plat::cp936_to_utf8(v.password);
  const auto pid = plat::exec_program(kRemoteClientProgram, args, "", secret);
  links_[key] = Link{pid.value_or(0), now};
  if (pid) ++auto_links_;
}

void AlarmReceiver::Timer1Timer() {
  const BarColour before = bar_;
  if (pending_) {
    if (!opts_.Play_Alarm_Audio) {
      plat::message_beep();
    } else if (!sounding_) {
      if (plat::file_exists(opts_.Alarm_Audio_File) && plat::play_sound_file(opts_.Alarm_Audio_File, plat::PlayMode::Once))
        sounding_ = true;
      else
        plat::message_beep();
    } else if (!plat::sound_playing()) {
      // Played to its end: again.
      plat::play_sound_file(opts_.Alarm_Audio_File, plat::PlayMode::Once);
    }
    bar_ = bar_ == BarColour::GreyText ? BarColour::Red : BarColour::GreyText;
  } else {
    if (sounding_) {
      plat::stop_sound();
      sounding_ = false;
    }
    bar_ = BarColour::GreyText;
  }
  if (bar_ != before) host_.changed();
}

void AlarmReceiver::accept() {
  pending_ = false;
  // The next alarm begins a new spell: it may bring the window out again.
  brought_out_ = false;
}

void AlarmReceiver::bring_out() {
  // Each bring-out asks the window manager to show, raise and activate the
  // window: a flood of alarms must not become a flood of such requests.
  const auto now = plat::clock().monotonic();
  while (!bring_outs_.empty() && now - bring_outs_.front() >= plat::Millis(1000)) bring_outs_.pop_front();
  if (bring_outs_.size() >= kBringOutsPerSecond) {
    bring_out_due_ = true;
    return;
  }
  bring_out_due_ = false;
  // Put away again, or told not to pop up, before its turn came: nothing to do.
  if (!popup_allowed_ || shown_ || !brought_out_) return;
  bring_outs_.push_back(now);
  host_.bring_out_of_tray();
}

void AlarmReceiver::grid_double_click(ListId list, int top, int bottom) {
  const auto& rows = this->list(list);
  if (top < 1 || bottom < 1 || size_t(top) > rows.size()) return;
  const Row& r = rows[size_t(top - 1)];
  if (r[kColChannel].empty()) return;
  std::string camera;
  bool digits = true;
  for (char ch : r[kColChannel]) digits = digits && ch >= '0' && ch <= '9';
  if (digits && r[kColChannel].size() <= 9) camera = std::to_string(std::stoi(r[kColChannel]) - 1);
  plat::exec_program(kRemoteClientProgram, {r[kColIp], camera});
}

}  // namespace bellwatch
