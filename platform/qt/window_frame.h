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
class QString;

namespace plat::qt {

enum class FrameButtons {
  None,       // a title bar without buttons: the window can be moved, not closed, minimised or maximised from it
  NoneFixed,  // a title bar without buttons, and the window cannot be moved by it either
  CloseOnly,  // a title bar with the window menu and the close button
};

// Asks for the frame every time the window is shown (before the window
// manager takes it on). Does nothing where the program does not run on X.
void ask_frame_buttons(QWidget* window, FrameButtons buttons);

// Brings back, in front, every window of the program that asked for no
// minimise button (see ask_frame_buttons; a dialog, or a window naming its
// title-bar buttons without it) when a window manager minimises it all the
// same. Once per program, on X only.
void install_minimise_guard();

// The Motif hints' words that ask for it: flags, functions, decorations.
struct MotifHints {
  unsigned long flags, functions, decorations;
};
MotifHints motif_hints(FrameButtons buttons);

// A running program's answer to a second start: the window back on the
// screen as it was before it was minimised (a maximised one stays
// maximised), in front, with the keyboard.
void bring_to_front(QWidget* window);

// Another program's window (the first the window manager lists of process
// `pid`) back on the screen in front, as a user's pick of it from a task
// bar would: the window manager is asked to activate it. False when the
// process shows no window (yet), or the program does not run on X.
bool bring_program_to_front(int pid);

// Puts a window in the window manager's stay-on-top layer or takes it out,
// shown or not (a shown window's state is asked of the window manager).
void keep_above(QWidget* window, bool on);

// The width a window needs for the window manager to show its title whole
// on the title bar, beside the window's icon and three buttons: the title
// in a bold face of the window's font (window managers draw titles bold, at
// most that large) and room for four squares of the title bar's height.
// An empty title is shown as the program's name, and measured so.
int title_room(const QWidget* window, const QString& title);
// Makes the window at least that wide for its title (its minimum width).
void widen_for_title(QWidget* window);

}  // namespace plat::qt
