// The requests of the system to end a program: SIGTERM (a service manager,
// kill) and SIGINT (Ctrl-C). A program that wants to close in order watches
// them: the two signals are blocked in the calling thread and in every thread
// it starts afterwards, and a watcher thread of the platform takes them and
// calls the handler (on the watcher thread; the handler typically posts a
// message to the main window). Call it first thing in main, before any thread
// exists, so that no other thread takes the signals with their default
// action.
#pragma once
#include <functional>
#include <stop_token>

namespace plat {

// Starts watching; false when a watch is running already. The handler gets
// the signal number and may run several times.
bool watch_termination_requests(std::function<void(int)> handler);
// Stops the watcher thread (joined) and unblocks the signals of the calling
// thread again.
void stop_watching_termination_requests();

// The program's stop as a token: stopped by the watcher when it takes a
// request, before the handler runs. A long wait of the program's start (a
// card library bringing its processors up) ends at once on it, so that a
// stop during the start ends the start at its next wait rather than after
// all of them. Each watch has its own: a token taken while no watch runs
// never stops.
std::stop_token termination_token();

}  // namespace plat
