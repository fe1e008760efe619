/*
 * Decides what the main window's clicks, keys and mouse moves mean, without drawing or touching
 * the recorder itself. Most functions here work out an answer from their arguments alone.
 * CellEditor and LabelGesture remember earlier mouse events, so their calls must arrive in the
 * order the mouse made them. The login and desktop buttons act through the host passed in, which
 * shows the dialogs and carries out the result.
 */
#include "recstation/app/main_commands.h"

#include <algorithm>
#include <cmath>

#include "recstation/state/resource_module.h"

namespace rec {

// The sum is made in int, so it cannot wrap at 16 bits: 62000 louder gives 68000, cut to 65535,
// and 5000 quieter gives -1000, raised to 4096.
std::optional<uint16_t> VolumeAfterStep(uint16_t volume, int tag) {
  if (tag == 1) return uint16_t(std::min(int(volume) + kVolumeStep, kVolumeMax));
  if (tag == 2) return uint16_t(std::max(int(volume) - kVolumeStep, kVolumeMin));
  return std::nullopt;
}

// A page outside 0..3 is clamped before the step: 7 with Tag 2 becomes 3 and then wraps to 0.
int PageAfterStep(int page, int tag) {
  page = std::clamp(page, 0, 3);
  if (tag == 1) return page == 0 ? 3 : page - 1;
  if (tag == 2) return page == 3 ? 0 : page + 1;
  return page;
}

// A release and an unknown Tag both give kNoTool, but only the release resets the cursor.
ToolChoice ChooseDisplayTool(int tag, bool down) {
  if (!down) return {kNoTool, PaneCursor::Default};
  switch (tag) {
    case 1: return {1, PaneCursor::Switch};
    case 2: return {2, PaneCursor::ZoomIn};
    case 3: return {3, PaneCursor::ZoomOut};
    case 4: return {4, PaneCursor::HandPoint};
    case 6: return {6, PaneCursor::NoDrop};
    case 8: return {8, PaneCursor::Capture};
    default: return {kNoTool, std::nullopt};
  }
}

const char* PaneCursorName(PaneCursor c) {
  switch (c) {
    case PaneCursor::Switch: return "SWITCH";
    case PaneCursor::ZoomIn: return "ZOOMIN";
    case PaneCursor::ZoomOut: return "ZOOMOUT";
    case PaneCursor::Capture: return "CAPTURE";
    default: return "";
  }
}

// With a picture 320 wide and 32 columns, a cell is 10 pixels wide, so x = left + 25 gives
// trunc(2.5) + 1 = column 3. The division is in floating point because the picture size need not
// be a multiple of the grid.
std::optional<Cell> CellAtPoint(const PictureRect& r, uint16_t eddy_angle, int x, int y, bool clamp) {
  if (r.width() <= 0 || r.height() <= 0) return std::nullopt;
  const bool turned = eddy_angle == 90;
  const int columns = turned ? kGridRows : kGridColumns;
  const int rows = turned ? kGridColumns : kGridRows;
  const bool inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
  if (!inside && !clamp) return std::nullopt;
  int column = 0, row = 0;
  if (x < r.left)
    column = 1;
  else if (x > r.right)
    column = columns;
  else
    column = int(std::trunc(double(x - r.left) / (double(r.width()) / columns))) + 1;
  if (y < r.top)
    row = 1;
  else if (y > r.bottom)
    row = rows;
  else
    row = int(std::trunc(double(y - r.top) / (double(r.height()) / rows))) + 1;
  // The far edges belong to the last cell.
  column = std::clamp(column, 1, columns);
  row = std::clamp(row, 1, rows);
  // Screen column 1 of a turned picture is grid row 24, and screen column 24 is grid row 1.
  if (turned) return Cell{kGridRows + 1 - column, row};
  return Cell{row, column};
}

std::optional<Cell> CellEditor::MouseDown(int camera, CellGrid& grid, const PictureRect& r, uint16_t eddy_angle, int x,
                                          int y) {
  const auto cell = CellAtPoint(r, eddy_angle, x, y, false);
  if (!cell) return std::nullopt;
  active_ = true;
  camera_ = camera;
  start_ = *cell;
  uint8_t& v = GridCell(grid, cell->row, cell->column);
  v = v == 1 ? 0 : 1;
  paint_ = v;
  // Copied after the toggle, so the kept grid already holds the start cell's new value.
  saved_ = grid;
  return cell;
}

// Cells are worked out from saved_, not from the last move, so a shrinking rectangle gives cells
// back. From (5,5) to (7,8) paints 12 cells; moving back to (5,6) leaves 2 painted and restores
// the other 10.
std::vector<Cell> CellEditor::MouseMove(int camera, CellGrid& grid, const PictureRect& r, uint16_t eddy_angle, int x,
                                        int y) {
  std::vector<Cell> changed;
  if (!active_ || camera != camera_) return changed;
  const auto cur = CellAtPoint(r, eddy_angle, x, y, true);
  if (!cur) return changed;
  const int r0 = std::min(start_.row, cur->row), r1 = std::max(start_.row, cur->row);
  const int c0 = std::min(start_.column, cur->column), c1 = std::max(start_.column, cur->column);
  for (int row = 1; row <= kGridRows; ++row)
    for (int column = 1; column <= kGridColumns; ++column) {
      const bool in = row >= r0 && row <= r1 && column >= c0 && column <= c1;
      const uint8_t want = in ? paint_ : GridCell(saved_, row, column);
      uint8_t& v = GridCell(grid, row, column);
      if (v != want) {
        v = want;
        changed.push_back({row, column});
      }
    }
  return changed;
}

// States: 0 rest, 1 label pressed, 2 label held 5 s and released, 5 pane pressed, 6 pane held 5 s
// and released. From 2, a pane press within 5 s gives kMoveHere; from 6, a label press within 5 s
// gives kPutBack.
LabelGesture::Action LabelGesture::CameraStatMouseDown(int64_t now) {
  if (state_ == 6 && now - stamp_ < 5) {
    state_ = 0;
    return kPutBack;
  }
  if (state_ == 0) {
    state_ = 1;
    stamp_ = now;
  } else {
    state_ = 0;
  }
  return kNone;
}

void LabelGesture::CameraStatMouseUp(int64_t now) {
  if (state_ == 1 && now - stamp_ >= 5) {
    state_ = 2;
    stamp_ = now;
  } else {
    state_ = 0;
  }
}

LabelGesture::Action LabelGesture::PaneMouseDown(int64_t now) {
  if (state_ == 2) {
    const bool in_time = now - stamp_ < 5;
    state_ = 0;
    if (in_time) {
      stamp_ = now;
      return kMoveHere;
    }
    return kNone;
  }
  if (state_ == 0 && now - stamp_ >= 10) {
    state_ = 5;
    stamp_ = now;
  } else {
    state_ = 0;
  }
  return kNone;
}

// A short hold clears only the stamp; state 5 stays until the next press returns it to 0.
void LabelGesture::PaneMouseUp(int64_t now) {
  if (state_ == 5 && stamp_ != 0 && now - stamp_ >= 5) {
    state_ = 6;
    stamp_ = now;
  } else {
    stamp_ = 0;
  }
}

bool SwallowKey(int code, uint32_t vk, bool ctrl_down, uint32_t flags) {
  if (code != 0) return false;
  const bool alt = (flags & kLlkhfAltDown) != 0;
  return (vk == kVkEscape && ctrl_down) || (vk == kVkTab && alt) || (vk == kVkEscape && alt) || vk == kVkLWin ||
         vk == kVkRWin;
}

// Disabled wins over selected, and selected over checked, so a checked item under the selection
// loses its bold caption.
MenuItemLook MenuItemAppearance(bool disabled, bool selected, bool checked) {
  MenuItemLook l;
  if (disabled) {
    l.fill = l.frame = 0xDEDEDE;
    l.frame_drawn = true;
    l.system_colours = true;
  } else if (selected) {
    l.fill = l.frame = 0xF0CAA6;
    l.frame_drawn = true;
    l.caption = 0xB4CDFF;
    l.raised = 0xFF0000;
  } else if (checked) {
    l.fill = 0xDEDEDE;
    l.caption = 0x0000FF;
    l.bold = true;
  } else {
    l.fill = 0xDEDEDE;
    l.caption = 0;
  }
  return l;
}

void LoginBtnClick(LoginHost& host) {
  if (!host.LoggedIn()) {
    if (host.ShowLoginForm() != kModalOk) return;
    host.LogIn(host.AcceptedName());
    host.SetLoginHint(TextByNumber(3));
  } else {
    host.LogOut();
    host.SetLoginHint(TextByNumber(2));
  }
}

// Locking needs no right. The password form appears only when an unlock is asked for without
// RightDesktop.
bool DesktopControlClick(DesktopHost& host, bool down) {
  if (!down) {
    host.Lock();
    return true;
  }
  if ((host.CurrentRights() & RightDesktop) == 0 && host.ShowPasswordForm() != kModalOk) return false;
  host.Unlock();
  return true;
}

}  // namespace rec
