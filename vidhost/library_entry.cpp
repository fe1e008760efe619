// Load and unload of the shared library. The server's start-up runs at the
// first call of an export, on the caller's thread (the thread whose message
// loop serves the server's sockets), rather than inside the loader, where the
// rest of the process may not be ready yet.
#include "vidhost/vidhost_app.h"

namespace {

__attribute__((constructor)) void vidhost_load() { vidhost::set_start_on_first_call(true); }
__attribute__((destructor)) void vidhost_unload() { vidhost::end_if_started(); }

}  // namespace
