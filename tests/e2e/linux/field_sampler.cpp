// field_sampler WINDOW DURATION_MS BOUND_MS NAME:WxH+X+Y:FROM_MS...
// Reads the pixels of each region of an X window every 2 ms for DURATION_MS
// and prints how long after each true second start of the PC clock each one
// changed; exits 1 unless every second from FROM_MS on (counted from the
// first look) brought exactly one change, at most BOUND_MS late.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "second_lags.h"

namespace {

struct Field {
  std::string name;
  int x, y;
  unsigned w, h;
  int64_t fromMs;
  std::vector<secondlags::Sample> samples;
};

int64_t RealtimeUs()
{
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

std::string PixelHash(XImage* image)
{
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the pixel values
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      hash ^= XGetPixel(image, x, y);
      hash *= 1099511628211ull;
    }
  return std::to_string(hash);
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 5) {
    std::fprintf(stderr, "usage: field_sampler WINDOW DURATION_MS BOUND_MS NAME:WxH+X+Y:FROM_MS...\n");
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const int64_t durationUs = std::atoll(argv[2]) * 1000, boundUs = std::atoll(argv[3]) * 1000;
  std::vector<Field> fields;
  for (int i = 4; i < argc; ++i) {
    char name[64];
    Field field;
    long long fromMs = 0;
    if (std::sscanf(argv[i], "%63[^:]:%ux%u+%d+%d:%lld", name, &field.w, &field.h, &field.x, &field.y, &fromMs) !=
        6) {
      std::fprintf(stderr, "bad region %s\n", argv[i]);
      return 2;
    }
    field.name = name;
    field.fromMs = fromMs;
    fields.push_back(field);
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }

  timespec due;
  clock_gettime(CLOCK_MONOTONIC, &due);
  const int64_t startUs = RealtimeUs();
  for (;;) {
    for (Field& field : fields) {
      const int64_t before = RealtimeUs();
      XImage* image = XGetImage(display, window, field.x, field.y, field.w, field.h, AllPlanes, ZPixmap);
      const int64_t after = RealtimeUs();
      if (image == nullptr) {
        std::printf("FAIL: the window could not be read\n");
        return 1;
      }
      field.samples.push_back({before, after, PixelHash(image)});
      XDestroyImage(image);
    }
    if (RealtimeUs() - startUs >= durationUs)
      break;
    due.tv_nsec += 2000000;
    if (due.tv_nsec >= 1000000000) {
      due.tv_nsec -= 1000000000;
      ++due.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
  }
  bool ok = true;
  for (const Field& field : fields) {
    const auto verdict = secondlags::Judge(field.name.c_str(), field.samples, startUs + field.fromMs * 1000, boundUs,
                                           [](size_t) { return int64_t{-1}; });
    ok = ok && verdict.ok;
  }
  std::printf("%s\n", ok ? "passed" : "FAIL");
  return ok ? 0 : 1;
}
