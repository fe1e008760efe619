// The geometry probe: what a desktop test reads of a program's windows. It
// does nothing unless the program runs on X with $VQL_GEOMETRY_DIR set (the
// desktop test helper sets it for the programs it starts), and then only
// answers a test's request: a client message "_VQL_DESCRIBE_CONTROLS" sent
// to one of the program's top-level windows makes it write every visible
// widget of that window, with its class, object name, place and text, to
// "$VQL_GEOMETRY_DIR/<window id>.txt". The test reads the file and checks the
// layout (controls under one another, controls cut by their container) as
// the program really shows it.
//
// File format, one widget per line, fields separated by tabs:
//   serial <n> <width> <height>                  (first line: the request's
//                                                 number, the window's size)
//   <id> <parent id> <class> <name> <internal> <x> <y> <w> <h> <text>
// Places are in the window's own coordinates; the window itself is id 0
// with parent -1. <internal> is 1 for a widget that Qt makes as part of a
// control (a scroll area's scroll bars, a tab widget's page stack, a spin
// box's line edit), whose layout is Qt's, not the program's; the widgets a
// program puts in a tab page, a scroll area, a tool bar, a menu bar or a
// combo box are its own (0). Tabs, newlines and backslashes in
// texts are written as \t, \n and \\.
#pragma once

namespace plat::qt {

// Installs the probe once per process, where it applies (see above); the
// message pump and the message box host call it, so every program with
// windows has it.
void install_geometry_probe();

}  // namespace plat::qt
