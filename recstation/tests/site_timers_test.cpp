// The main window's two timers under the viewers' load: while four loopback
// viewers watch the four recording cameras, the 300 ms alarm pass and the
// 1 s main timer keep the pace they keep with no viewer, and so does the
// feeding of the card's watchdog. Each viewed picture costs the main thread
// its stream read and its recompression for the viewer; a stream read that
// waited for the processor's next picture kept the main thread from its
// timers for as long as anyone watched.
//
// The clock runs twice as fast (as fast as real time under the sanitizers):
// the pictures and their recompression come faster with it, and the main
// thread must keep up with them as on a site.
#include "recstation/tests/site_viewer_support.h"

namespace {

using namespace siterun;

class SiteTimers : public SiteFaults {
 protected:
  struct Counts {
    uint64_t alarm_passes = 0, main_ticks = 0, feeds = 0;
  };
  Counts counts() {
    Counts c;
    rec::TMainFrm* f = form_.load();
    c.alarm_passes = f->alarm_passes();
    c.main_ticks = f->main_timer_ticks();
    c.feeds = simhw::card_controller(1).state().feeds;
    return c;
  }
  // What the timers did over `seconds` of the recorder's clock.
  Counts over(int seconds) {
    const Counts a = counts();
    const double from = clock_seconds();
    while (clock_seconds() < from + seconds) std::this_thread::sleep_for(5ms);
    const Counts b = counts();
    return {b.alarm_passes - a.alarm_passes, b.main_ticks - a.main_ticks, b.feeds - a.feeds};
  }
};

TEST_F(SiteTimers, FourViewersLeaveTheAlarmPassTheMainTimerAndTheWatchdogTheirPace) {
  write_schedule_site();
  // The card's watchdog on, with a minute to run out, as the set-up tool
  // writes it.
  for (auto [name, value] : {std::pair{"Enable", 1}, {"ResponseTime", 60}}) {
    auto r = vqltest::run_program({WREG, "set", "HKEY_USERS\\.Default\\Software\\Orvn\\TKX5100-8Q\\WatchDog",
                                   name, "dword", std::to_string(value)});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  start(vqltest::kSlowdown > 1 ? 1 : 2, "2026-12-14 11:00:00");
  wait_all_recording();
  constexpr int kWindow = 15;  // seconds of the recorder's clock
  const Counts quiet = over(kWindow);
  std::vector<std::unique_ptr<Watcher>> viewers;
  for (int camera = 1; camera <= 4; ++camera) viewers.push_back(std::make_unique<Watcher>(port_, camera));
  // The window opens once every viewer is served.
  const auto by = std::chrono::steady_clock::now() + 30s;
  auto all_served = [&] {
    for (auto& v : viewers)
      if (v->bytes() == 0) return false;
    return true;
  };
  while (!all_served() && std::chrono::steady_clock::now() < by) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(all_served()) << "a viewer received nothing";
  const Counts watched = over(kWindow);
  viewers.clear();
  ASSERT_EQ(stop(), 0);
  std::printf("quiet: %llu alarm passes, %llu main ticks, %llu feeds; watched: %llu, %llu, %llu\n",
              (unsigned long long)quiet.alarm_passes, (unsigned long long)quiet.main_ticks,
              (unsigned long long)quiet.feeds, (unsigned long long)watched.alarm_passes,
              (unsigned long long)watched.main_ticks, (unsigned long long)watched.feeds);
  // A pass every 300 ms and a tick a second, less what the passes take; the
  // same with viewers, within what a shared machine's scheduling moves them
  // (half: starved timers fired at most a tenth as often).
  EXPECT_GE(quiet.alarm_passes, uint64_t(kWindow * 2));
  EXPECT_GE(quiet.main_ticks, uint64_t(kWindow / 2));
  EXPECT_GE(watched.alarm_passes * 2, quiet.alarm_passes) << "the alarm pass lost its pace to the viewers";
  EXPECT_GE(watched.main_ticks * 2, quiet.main_ticks) << "the main timer lost its pace to the viewers";
  // The watchdog is fed every 4 s while the passes run: 3 or 4 times a window.
  EXPECT_GE(quiet.feeds, 3u);
  EXPECT_GE(watched.feeds + 1, quiet.feeds) << "the watchdog went hungry while the viewers watched";
}

}  // namespace
