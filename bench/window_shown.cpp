// Benchmark helper (Linux, X11): starts a command and reports how long it
// took, on the monotonic clock, until a top-level window with the given name
// was mapped. Prints "<pid> <milliseconds>"; the command is left running,
// its standard streams on /dev/null.
//
//   kelvor_bench_window_shown NAME TIMEOUT_MS COMMAND [ARGS...]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

bool HasName(Display* display, Window window, const char* name)
{
  char* fetched = nullptr;
  const bool same = XFetchName(display, window, &fetched) != 0 && fetched != nullptr &&
                    std::strcmp(fetched, name) == 0;
  if (fetched != nullptr)
    XFree(fetched);
  return same;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s NAME TIMEOUT_MS COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  const char* name = argv[1];
  const int timeoutMs = std::atoi(argv[2]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "window_shown: no display\n");
    return 2;
  }
  // Listen before starting, so no map can be missed.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    close(ConnectionNumber(display));
    // The command outlives this helper: it must not hold the caller's pipes.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2)
        close(null);
    }
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  if (child < 0)
    return 2;

  pollfd events{ConnectionNumber(display), POLLIN, 0};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // Names can be set after the map; check both moments.
      Window window = 0;
      if (event.type == MapNotify)
        window = event.xmap.window;
      else if (event.type == PropertyNotify)
        window = event.xproperty.window;
      else if (event.type == CreateNotify)
        XSelectInput(display, event.xcreatewindow.window, PropertyChangeMask | StructureNotifyMask);
      if (window == 0)
        continue;
      XWindowAttributes attributes;
      if (HasName(display, window, name) && XGetWindowAttributes(display, window, &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%d %.1f\n", static_cast<int>(child), ms);
        return 0;
      }
    }
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > timeoutMs) {
      std::printf("%d timeout\n", static_cast<int>(child));
      return 1;
    }
    poll(&events, 1, 50);
  }
}
