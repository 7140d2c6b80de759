// Finds a top-level window by its title on the X display and, on request, asks it to close the way
// a window manager does (WM_DELETE_WINDOW), so the smoke test needs no window manager.
//   x11_window_tool wait TITLE SECONDS   exit 0 once a viewable window has that title
//   x11_window_tool close TITLE          exit 0 once the request is sent
//   x11_window_tool shot WINDOW FILE [SCALE]
//                                        the window (an id as xdotool prints it, or "root") as it
//                                        stands on the screen, into a binary PPM, each pixel
//                                        SCALE times in both directions (for OCR of small text)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Tries the UTF-8 name first, then the older WM_NAME; a window with neither gives an empty string.
std::string TitleOf(Display* display, Window window) {
  const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // Success also comes back for a window that lacks the property, with data left null; that null
  // leads on to WM_NAME. The length 1024 counts 32-bit units, so at most 4096 bytes of a title are
  // read.
  if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Searches depth-first below parent, which is not tested itself; 0 means no match. Going to every
// depth also finds a window that sits inside another one, as in a window manager's frame.
Window Find(Display* display, Window parent, const std::string& title) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    // IsViewable means that the window and all its ancestors are mapped. A window with the right
    // title that is not viewable is still searched for a child that matches.
    if (TitleOf(display, children[i]) == title &&
        XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      found = children[i];
    } else {
      found = Find(display, children[i], title);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The lowest bit a channel's mask covers, and its width.
int Shift(unsigned long mask) {
  int shift = 0;
  // Only the position of the lowest set bit is returned: 0xFF00 gives 8. Without the test for 0 an
  // empty mask would loop forever.
  while (mask != 0 && (mask & 1UL) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

int Shot(Display* display, const std::string& which, const char* file, int scale) {
  // Base 0 takes decimal and 0x ids alike, so the id that wait prints can be passed on as it is.
  // Text that is no number becomes 0 and is turned away below.
  const Window window = which == "root"
                            ? DefaultRootWindow(display)
                            : static_cast<Window>(std::strtoul(which.c_str(), nullptr, 0));
  XWindowAttributes attributes;
  if (window == 0 || !XGetWindowAttributes(display, window, &attributes)) {
    std::fprintf(stderr, "no window %s\n", which.c_str());
    return 1;
  }
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "the window's pixels cannot be read\n");
    return 1;
  }
  // Opened only once the pixels are in hand, so a failed read leaves an earlier file untouched.
  std::FILE* out = std::fopen(file, "wb");
  if (out == nullptr) {
    XDestroyImage(image);
    std::perror(file);
    return 1;
  }
  const int width = attributes.width * scale;
  const int height = attributes.height * scale;
  std::fprintf(out, "P6\n%d %d\n255\n", width, height);
  const unsigned long masks[] = {image->red_mask, image->green_mask, image->blue_mask};
  std::string row(static_cast<std::size_t>(width) * 3, '\0');
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      for (int c = 0; c < 3; ++c) {
        const unsigned long mask = masks[c];
        // The channel's largest value, used to stretch it to 0..255: mask 0xF800 gives 31, and a
        // value of 16 becomes 16 * 255 / 31 = 131. An empty mask gives 0 instead of a division by
        // zero.
        const unsigned long top = mask >> Shift(mask);
        const unsigned long value = (pixel & mask) >> Shift(mask);
        const char byte = static_cast<char>(top == 0 ? 0 : value * 255 / top);
        for (int k = 0; k < scale; ++k) {
          // With scale 3, x = 2 fills the output pixels 6, 7 and 8.
          row[(static_cast<std::size_t>(x * scale + k)) * 3 + static_cast<std::size_t>(c)] = byte;
        }
      }
    }
    for (int k = 0; k < scale; ++k) std::fwrite(row.data(), 1, row.size(), out);
  }
  XDestroyImage(image);
  // fclose writes what is still buffered, so a failure there also gives exit code 1.
  return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s wait TITLE SECONDS | close TITLE | shot WINDOW FILE [SCALE]\n",
                 argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the X display\n");
    return 2;
  }
  const std::string command = argv[1];
  const std::string title = argv[2];
  int result = 1;
  if (command == "wait" && argc == 4) {
    // The steady clock keeps the wait independent of changes to the system time. SECONDS that is
    // no number reads as 0, and the loop then never looks.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    while (std::chrono::steady_clock::now() < deadline) {
      if (Window window = Find(display, DefaultRootWindow(display), title)) {
        std::printf("0x%lx\n", window);
        result = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (result != 0) std::fprintf(stderr, "no window titled \"%s\" appeared\n", title.c_str());
  } else if (command == "close") {
    if (Window window = Find(display, DefaultRootWindow(display), title)) {
      XEvent event;
      std::memset(&event, 0, sizeof event);
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      // With an empty event mask the message goes to the client that created the window, whatever
      // events it selected.
      XSendEvent(display, window, False, NoEventMask, &event);
      // Nothing waits for the window to go: exit code 0 means asked, not closed.
      XFlush(display);
      result = 0;
    } else {
      std::fprintf(stderr, "no window titled \"%s\"\n", title.c_str());
    }
  } else if (command == "shot" && argc >= 4) {
    // Here title holds the WINDOW argument. A SCALE below 1 or not a number counts as 1, because
    // Shot sizes its output by it.
    result = Shot(display, title, argv[3], argc > 4 ? std::max(1, std::atoi(argv[4])) : 1);
  } else {
    result = 2;
  }
  XCloseDisplay(display);
  return result;
}
