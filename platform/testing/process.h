// Starting real child programs from tests: argv lists, never a shell.
#pragma once
#include <string>
#include <vector>

namespace vqltest {

struct ProgramResult {
  int exit_code = -1;   // -1 when it could not start or did not exit normally
  std::string output;   // standard output and standard error together
};

// Runs argv[0] (searched in PATH) with the arguments and waits for it.
ProgramResult run_program(const std::vector<std::string>& argv);
// True when a program of that name is on PATH.
bool have_program(const std::string& name);
// True when the process table holds the process no more, or holds it only
// as a zombie (ended, its parent gone or not yet reaping): it runs no more.
bool no_longer_running(int pid);

}  // namespace vqltest
