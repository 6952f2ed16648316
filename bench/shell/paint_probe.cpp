// When a window's content first shows: watches one pixel of the X screen and prints the monotonic
// time (microseconds, CLOCK_MONOTONIC as Python's time.monotonic) at which it first takes the
// given grey level, then exits 0; exits 1 after the timeout. The start-up benchmark
// (bench/ui/measure.py) watches a pixel of the Sessions screen that only its first frame paints.
//
//     paint_probe X Y GREY TIMEOUT_MS    (the display from $DISPLAY; GREY 0-255, give or take 2)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000L + t.tv_nsec / 1000;
}

bool near(unsigned long pixel, int grey) {
  const int r = static_cast<int>((pixel >> 16) & 0xff);
  const int g = static_cast<int>((pixel >> 8) & 0xff);
  const int b = static_cast<int>(pixel & 0xff);
  return std::abs(r - grey) <= 2 && std::abs(g - grey) <= 2 && std::abs(b - grey) <= 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: paint_probe X Y GREY TIMEOUT_MS\n");
    return 2;
  }
  const int x = std::atoi(argv[1]);
  const int y = std::atoi(argv[2]);
  const int grey = std::atoi(argv[3]);
  const long deadline = now_us() + std::atol(argv[4]) * 1000L;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "paint_probe: cannot open the display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  const timespec pause{0, 1000000};  // 1 ms between looks
  while (now_us() < deadline) {
    XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image) {
      const bool shown = near(XGetPixel(image, 0, 0), grey);
      XDestroyImage(image);
      if (shown) {
        std::printf("%ld\n", now_us());
        return 0;
      }
    }
    nanosleep(&pause, nullptr);
  }
  return 1;
}
