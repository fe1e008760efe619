/*
 * Holds the app bar's fixed button table and works out places, rights, menus and click actions
 * from it and from the services passed in. Nothing is kept between calls: menus are built afresh
 * from the cards, window slots and options of the moment. A window list item carries the handle
 * found at that time, so the click checks the window again before using it. Programs and help go
 * through the services' functions, with the platform's own calls as the fallback.
 */
#include "recstation/app/app_bar.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "recstation/state/resource_module.h"

namespace rec {
namespace {

using C = AppBarCommand;
// The row order is the order on the bar, and AppBarLayout expects its widths in the same order. A
// missing row would still compile and leave a zero-filled ZoomIn button at the end. The five
// buttons of group 500 exclude one another; groups 501 and 502 hold one toggle each.
constexpr std::array<AppBarButton, kAppBarButtons> kButtons = {{
    {C::ZoomIn, 14, 2, 45, 500, 2},
    {C::ZoomOut, 15, 2, 44, 500, 3},
    {C::RestoreZoom, 16, 2, 46, 500, 6},
    {C::Select, 19, 1, 47, 500, 1},
    {C::Snapshot, 17, 1, 203, 500, 8},
    {C::Listen, 20, 2, 49, 0, 0},
    {C::Volume, 21, 1, 50, 0, 0},
    {C::Quality, 22, 2, 51, 0, 0},
    {C::Journal, 24, 2, 52, 0, 0},
    {C::MaskToggle, 26, 1, 109, 501, 0},
    {C::Desktop, 27, 1, 129, 502, 0},
    {C::ConfigApplet, 29, 2, 115, 0, 0},
    {C::PhotoManager, 25, 2, 204, 0, 0},
    {C::Map, 23, 2, 202, 0, 0},
    {C::WindowList, 28, 2, 116, 0, 0},
    {C::Help, 30, 1, 201, 0, 0},
}};

std::string title_of(plat::Hwnd h) {
  std::string t = plat::window_title(h).value_or("");
  if (t.size() > 256) t.resize(256);
  return t;
}

bool live(plat::Hwnd h) { return h != 0 && plat::is_window(h); }

// Hides a window, waits 10 ms and shows it again: brings it to the front.
void bring_to_front(plat::Hwnd h) {
  plat::request_show(h, plat::kShowHide);
  plat::sleep_ms(10);
  plat::request_show(h, plat::kShowNormal);
}

}  // namespace

const std::array<AppBarButton, kAppBarButtons>& AppBarButtons() { return kButtons; }

AppBarGeometry AppBarLayout(const std::array<int, kAppBarButtons>& widths) {
  AppBarGeometry g;
  int left = kAppBarFirstLeft;
  for (int i = 0; i < kAppBarButtons; ++i) {
    g.left[size_t(i)] = left;
    left += widths[size_t(i)];
  }
  // Help, the last button, counts as 32 wide whatever its entry in widths says. With all widths 30
  // its left is 400 + 15 * 30 = 850 and the form is 882 wide.
  g.width = g.left[kAppBarButtons - 1] + 32;
  return g;
}

// A command without a case here needs no right, so a new restricted command must be added. Desktop
// is left out because desktop_control decides about the unlock itself.
uint32_t AppBarRight(AppBarCommand command) {
  switch (command) {
    case C::Listen: return RightListen;
    case C::Quality: return RightQuality;
    case C::Journal: return RightJournal;
    case C::MaskToggle: return RightVideoMask;
    case C::ConfigApplet: return RightConfigApplet;
    case C::WindowList: return RightWindowList;
    default: return 0;
  }
}

bool AppBarAllows(AppBarCommand command, uint32_t rights) {
  const uint32_t need = AppBarRight(command);
  // The zero test is needed, since masking with 0 would refuse the commands that need no right.
  return need == 0 || (rights & need) != 0;
}

std::vector<ListenMenuItem> ListenMenuItems(const CardList& cards) {
  std::vector<ListenMenuItem> items;
  // Cards are numbered from 1 and index present directly, so the loop is also bounded by
  // kCaptureCards.
  for (int k = 1; k <= cards.count && k <= kCaptureCards; ++k) {
    ListenMenuItem it;
    it.caption = TextByNumber(42) + " " + std::to_string(k);
    it.enabled = cards.present[size_t(k)];
    // An absent card gets Tag 0, the value that means sound off, so its number never reaches the
    // listen handler.
    it.tag = it.enabled ? k : 0;
    items.push_back(it);
  }
  items.push_back({TextByNumber(53), 0, true, true});
  return items;
}

std::vector<WindowListItem> AppBarWindowList(const RecorderServices& s) {
  std::vector<WindowListItem> items;
  items.push_back({WindowListItem::VidHost, TextByNumber(210), 0, 0});
  // An unset window_slot counts as an empty slot, and live then drops the item.
  auto slot = [&](int n) { return s.window_slot ? s.window_slot(n) : plat::Hwnd(0); };
  if (const plat::Hwnd cfg = slot(kSlotConfigForm); live(cfg))
    items.push_back({WindowListItem::DvrCfg, title_of(cfg), cfg, 2});
  const bool alarm_alert = s.options ? s.options().AlarmAlert : false;
  if (const plat::Hwnd alarm = slot(kSlotAlarmCaller); alarm_alert && live(alarm))
    items.push_back({WindowListItem::AlarmCall, title_of(alarm), alarm, 1});
  return items;
}

void WindowListItemClick(const RecorderServices& s, const WindowListItem& item) {
  switch (item.kind) {
    case WindowListItem::VidHost: {
      // This item carries no handle, so the status window is looked up at the click.
      const plat::Hwnd h = s.window_slot ? s.window_slot(kSlotVidhostStatus) : 0;
      if (live(h)) plat::post_message(h, kWmVidhostControl, 1, 0);
      break;
    }
    case WindowListItem::DvrCfg:
      if (live(item.window)) bring_to_front(item.window);
      break;
    case WindowListItem::AlarmCall:
      if (live(item.window)) {
        plat::post_message(item.window, kWmAlarmCaller, 1, 1);
        bring_to_front(item.window);
      }
      break;
  }
}

void StartConfigApplet(const RecorderServices& s) { s.run(kAppBarConfigApplet); }

void StartPhotoManager(const RecorderServices& s) {
  if (s.shell_open)
    s.shell_open(kAppBarPhotoManager, "", plat::program_dir());
  else
    plat::shell_execute(kAppBarPhotoManager, "", plat::program_dir());
}

void OpenHelpFile(const RecorderServices& s) {
  // The services' own help function comes first, then their shell_open, then the platform's shell.
  if (s.open_help) {
    s.open_help();
    return;
  }
  if (s.shell_open)
    s.shell_open(kAppBarHelpFile, "", plat::program_dir());
  else
    plat::shell_execute(kAppBarHelpFile, "", plat::program_dir());
}

}  // namespace rec
