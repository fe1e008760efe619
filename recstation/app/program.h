// The recorder's program block: single instance, the wake of a running
// recorder, the resource module, the display check, the journal folder, the
// registry options, the main window's creation (all device start-up), the
// message loop, and the exit procedure. SIGTERM and SIGINT close the recorder
// in order, as the exit dialog's "close" does.
#pragma once
#include <functional>
#include <string>

namespace rec {

class TMainFrm;
class MainScreen;
class ChannelViewHooks;

inline constexpr const char* kInstanceMutex = "ORVN_TKX5100_Q24VT Mutex";

struct ProgramOptions {
  bool headless = true;
  // The screen of a windowed run; nullptr draws nothing.
  std::function<MainScreen*()> make_screen;
  // The channel display's view of the screen's panes; nullptr: none.
  ChannelViewHooks* view = nullptr;
  // Called with the main window once it exists, before its start-up.
  std::function<void(TMainFrm&)> form_made;
  // Called once the main window's start-up has succeeded, before it is
  // shown: the program's other forms are made then.
  std::function<void(TMainFrm&)> forms_made;
  // Runs the message loop until the main window ends it; returns its code.
  // Empty: the platform's own loop.
  std::function<int(TMainFrm&)> run_loop;
  // Serves the screen's own events (paints, timers; not the user's input)
  // from inside a controller bus wait, before the window messages waiting
  // then are served. Empty: only the window messages.
  std::function<void()> serve_events;
};

// Exit codes besides 0: 1 a part of the program is missing (resource module,
// capture-card library, window bus), 2 no card, 3 the cards did not start
// (text 78), 4 the display (text 208).
int RunRecstation(const ProgramOptions& options);

// "recording into ..." and "video server on TCP port ..." as printed at the
// start of a headless run.
std::string StartBanner(const TMainFrm& form);
// The video server's port: [VidHost] Port of VQLSystem.ini, default 1999.
int VideoServerPort();
// Says on standard error and in the error log which settings file exists but
// cannot be read, which lines of a settings file were passed over as binary
// garbage, and which operator record is damaged, once at start.
void ReportUnreadableSettings();

}  // namespace rec
