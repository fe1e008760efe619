// Starting programs (WinExec, ShellExecute). The system names its programs as
// Windows does ("C:\Vql-Video\Reeldesk.exe 123 1325 4 SUPER"); a table maps
// each program name (without regard to case, folder or ".exe") to one of our
// binaries, the command line is split into argv by the Windows rules, and the
// binary is started directly with that argv: never through a shell. Children
// are reaped by a thread of the launcher, which waits only for the processes
// it started, so other code's waitpid of its own children is undisturbed.
//
// Where a binary is looked for, in order: $VQL_BIN_DIR, the running program's
// folder, the build tree (its top folder and the folder of the owning
// subsystem). Entries of $VQL_ROOT/platform.ini [Programs] ("Reeldesk.exe=
// /opt/vql/bin/reeldesk") override the built-in table with host paths.
//
// The started program sees $VQL_PROGRAM_DIR set to the Windows folder its
// command line named (so that its program_dir() is where the caller said it
// lives), keeps the caller's other environment, and inherits no descriptor but
// standard input, output and error.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Splits a command line by the Windows rules (those of CommandLineToArgvW):
// - the first word (the program) ends at the first blank (space or tab), or
//   when it begins with a quote, at the next quote; backslashes in it are
//   plain characters;
// - every later word ends at a blank outside quotes; quotes group and are
//   removed; 2n backslashes before a quote give n backslashes and the quote
//   groups, 2n+1 give n backslashes and a literal quote; backslashes not
//   before a quote are plain; inside quotes "" gives a literal quote.
// An empty line gives an empty list.
std::vector<std::string> split_command_line(std::string_view command_line);
// The same rules for a line of arguments only (no program word).
std::vector<std::string> split_arguments(std::string_view args);

// The host binary that a program name maps to ("C:\Vql-Video\Reeldesk.exe",
// "reeldesk", "REELSOLO.EXE"), or nullopt when the name is not in the table or
// its binary is not found.
std::optional<std::string> resolve_program(std::string_view program);

// Adds or replaces a mapping (tests): name as the system spells it (any case,
// with or without ".exe"), binary a host path or a bare binary name looked for
// as above. An empty binary removes the test mapping again.
void register_program(std::string_view name, std::string_view binary);

// WinExec: splits the line, maps the program, starts it. Returns the child's
// process id, or nullopt when the line is empty, the program is unknown or
// its binary cannot be started.
std::optional<int> win_exec(std::string_view command_line);

// ShellExecute with the verb "open": program as above, params split as
// arguments, dir the Windows folder to start it in ("" keeps the caller's).
std::optional<int> shell_execute(std::string_view program, std::string_view params,
                                 std::string_view dir);

// Starts a program (mapped as above) with an argument list taken as it
// stands: no argument is split or unquoted, so blanks and quotes in one reach
// the program whole. dir as for shell_execute. A secret (a password) goes to
// the program on its standard input, a pipe that holds only the secret and
// then ends, never on its command line, in its environment or in a file; the
// program takes it with take_launch_secret(). When it starts nothing,
// *error (when given) holds the code WinExec gives for why
// (platform/error_codes.h): kErrorFileNotFound for an unknown program or a
// binary that is not there, kErrorPathNotFound for a folder that is not
// there, kErrorAccessDenied for a binary that may not be run,
// kErrorNotEnoughMemory, kErrorBadFormat for a file that is no program,
// kErrorGenFailure for anything else; 0 after a start.
std::optional<int> exec_program(std::string_view program, const std::vector<std::string>& args,
                                std::string_view dir = "",
                                const std::optional<std::string>& secret = std::nullopt,
                                uint32_t* error = nullptr);
// In a program started so: the secret its starter handed it (at most 4,096
// bytes), read once; nullopt when it was started without one. Programs it
// starts in turn get none of it.
std::optional<std::string> take_launch_secret();

// Raises this process's soft limit of open descriptors to its hard limit, so
// that a long-running program has all the room the system grants it. The
// limit reached (0 when it cannot be read).
uint64_t raise_descriptor_limit();

// A host program started with an explicit argv (platform use: power commands,
// tools). argv[0] is searched on $PATH when it has no '/'.
struct SpawnOptions {
  std::string host_cwd;                    // "" keeps the caller's
  std::vector<std::string> extra_env;      // "NAME=value", override the caller's
  std::string stdout_path;                 // host file for standard output ("" keeps the caller's)
  std::string stderr_path;                 // likewise for standard error
  std::optional<std::string> stdin_bytes;  // standard input: a pipe holding these bytes, then its end
  bool own_process_group = false;          // the child leads a process group of its own (see end_child)
};
std::optional<int> spawn_process(const std::vector<std::string>& argv,
                                 const SpawnOptions& options = {});

// Children started here. wait_for_exit returns the exit code (128 + signal
// for a child killed by a signal) once the child has ended, or nullopt when it
// is still running after timeout_ms or pid was not started here. Waiting is
// in real time: it waits for another process.
std::optional<int> wait_for_exit(int pid, uint32_t timeout_ms);
bool child_running(int pid);
// Asks a child started here that is still running to end (SIGTERM); false
// when it has ended already or was not started here. A child started with
// own_process_group is asked with every process of its group (what a
// wrapper such as "sh -c" started goes with it).
bool end_child(int pid);
// Kills a child started here that is still running (SIGKILL), with its
// group as end_child does: for one that ignored the request to end. False
// when it has ended already or was not started here.
bool kill_child(int pid);

// The same for a child and what it started, also once the child itself has
// ended: for a child started with own_process_group, every process left in
// its group (its workers and their children), else the child alone.
// group_running: whether any of it still runs; end_group asks it to end
// (SIGTERM) and kill_group kills it (SIGKILL), false when nothing of it is
// left. The group keeps its number while a process of it is left, so the
// number names no stranger's group then.
bool group_running(int pid);
bool end_group(int pid);
bool kill_group(int pid);
// Ends children started here with everything they started: each is asked to
// end, and what is left of any after the grace (real time: other processes)
// is killed. Returns once it is done.
void end_groups(const std::vector<int>& pids, uint32_t grace_ms);

}  // namespace plat
