/* wm-hold: loaded into openbox (LD_PRELOAD) by the desktop helper's own
 * tests, it holds openbox in its start-up: at its theme load, after it has
 * named itself on the root window (_NET_SUPPORTING_WM_CHECK, WM_S0,
 * _NET_SUPPORTED) and before it takes over the windows on the screen and
 * runs its event loop. It sleeps there $VQL_WM_HOLD_SECONDS seconds (3 by
 * default) and first makes the file $VQL_WM_HOLD_MARK, so a test knows the
 * hold took place. Built without sanitizers: openbox is not built with them.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

/* The theme loader of openbox's render library. Its arguments are passed on
 * as they came: more words than it takes are harmless to pass on, in
 * registers and on the stack alike. */
typedef void* (*ThemeNew)(void*, void*, long, void*, void*, void*, void*, void*, void*, void*);

void* RrThemeNew(void* a, void* b, long c, void* d, void* e, void* f, void* g, void* h, void* i, void* j) {
  static int held = 0;
  if (!held) {
    held = 1;
    const char* mark = getenv("VQL_WM_HOLD_MARK");
    if (mark && *mark) {
      int fd = open(mark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
    }
    const char* s = getenv("VQL_WM_HOLD_SECONDS");
    struct timespec t = {s && *s ? atoi(s) : 3, 0};
    while (nanosleep(&t, &t) != 0) {
    }
  }
  ThemeNew real = (ThemeNew)dlsym(RTLD_NEXT, "RrThemeNew");
  return real ? real(a, b, c, d, e, f, g, h, i, j) : NULL;
}
