// What a window's frame offers, asked of the window manager. Qt's window
// flags can take buttons away only by leaving the window manager free to
// show them all (a window that names none of minimise, maximise and close
// gets every one), so a dialog that must have no buttons, or a close button
// alone, asks for it here: its title bar and border, and only the functions
// it allows (the Motif hints that X window managers read). A window manager
// that draws its buttons whatever a window asks keeps drawing them; the
// window's own close handling stays what a close request does.
#pragma once

class QWidget;

namespace plat::qt {

enum class FrameButtons {
  None,       // a title bar without buttons: the window can be moved, not closed, minimised or maximised from it
  NoneFixed,  // a title bar without buttons, and the window cannot be moved by it either
  CloseOnly,  // a title bar with the window menu and the close button
};

// Asks for the frame every time the window is shown (before the window
// manager takes it on). Does nothing where the program does not run on X.
void ask_frame_buttons(QWidget* window, FrameButtons buttons);

// The Motif hints' words that ask for it: flags, functions, decorations.
struct MotifHints {
  unsigned long flags, functions, decorations;
};
MotifHints motif_hints(FrameButtons buttons);

}  // namespace plat::qt
