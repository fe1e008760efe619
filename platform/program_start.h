// What every program of the system does first in main.
//
// A write to a pipe or socket whose reader went away (`recstation --headless
// | head`, a viewer that vanished) would end the program with SIGPIPE: files
// it records keep their working names and nothing says why it ended. Every
// program sets that signal aside, so such a write fails with EPIPE and is
// handled where it happens, like any other failed write. Programs the
// launcher starts get the signal's default back (platform/launch.h).
//
// A program started with standard input, output or error closed
// (`recstation --headless >&-`) gets /dev/null in its place, so that no file
// it opens later takes that descriptor and receives its output.
#pragma once
#include <cstdio>
#include <string_view>

namespace plat {

// Call first thing in main.
void start_program();

// Writes text to a standard stream and flushes it: false when it could not
// be written (the reader went away, the disk is full), the stream's error
// cleared so that a later write is tried afresh.
bool write_output(std::FILE* stream, std::string_view text);

// The end of a tool whose output is its result: `code` when everything it
// printed reached standard output, else a line on standard error ("who:
// standard output could not be written: why", the why a plain "write error"
// when the stream no longer knows it) and 1 (or `code` when it is not 0).
int finish_output(std::string_view who, int code);

}  // namespace plat
