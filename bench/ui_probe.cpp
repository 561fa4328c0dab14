// ui_probe: times keystrokes in the phone book's real window, from the key
// sent until its echo is on the screen. bench/ui-latency drives it.
//
//   ui_probe keymap
//       Gives spare keycodes the letters of the search text, once per X
//       server, before the program starts: a keymap changed while the
//       program runs races with its keys (what makes xdotool drop letters).
//   ui_probe run --keys N [--search TEXT] [--timeout SECONDS] [--find TEXT]
//       Waits for the window "ТЕЛЕФОННАЯ КНИЖКА", then measures N keystrokes
//       typed into the name box (Edit1) at three moments: right after the
//       window shows; right after TEXT is typed into the search box and
//       "поиск" is clicked; right after the grid's scroll bar is dragged
//       from the top to the middle. With --find, then opens the find window
//       (Ctrl+F) and times each key of the find TEXT typed into its box,
//       each key a new find of the store. Prints one JSON line per moment:
//       {"moment": "show", "keys_ms": [...]}.
//
// A key's echo is the first screen read of the box that differs from the
// read just before the key in at least kEchoColumns pixel columns: a glyph
// and the caret's move change several, a caret blink one.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const kTitle = "ТЕЛЕФОННАЯ КНИЖКА";
const char* const kDefaultSearch = "Иванов*";
constexpr int kEchoColumns = 3;

// The window's layout, in client coordinates (src/Unit1.ui).
struct Box {
  int x, y, width, height;
  int cx() const { return x + width / 2; }
  int cy() const { return y + height / 2; }
};
constexpr Box kEdit1{112, 32, 121, 21};
constexpr Box kEdit3{464, 272, 121, 21};
constexpr Box kButton3{584, 272, 75, 25};
constexpr Box kGrid{256, 32, 401, 225};
// The find window's box, in its client coordinates (src/FindWindow.cpp:
// the box first, inside the layout's margins); wide enough for the text.
const char* const kFindTitle = "Найти";
constexpr Box kFindBox{8, 8, 200, 22};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void pause(double ms) { std::this_thread::sleep_for(std::chrono::microseconds(long(ms * 1000))); }

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// UTF-8 to code points.
std::vector<unsigned> codePoints(const std::string& text) {
  std::vector<unsigned> out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned cp = length == 1 ? c : c & (0x3F >> (length - 1));
    for (int k = 1; k < length && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

KeySym keysymOf(unsigned cp) { return cp < 0x100 ? KeySym(cp) : KeySym(0x01000000 | cp); }

class Probe {
 public:
  Probe() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the display");
    int event, error, major, minor;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
      throw std::runtime_error("the X server lacks the XTEST extension");
    XSetErrorHandler(ignoreErrors);
    root_ = DefaultRootWindow(display_);
  }
  ~Probe() { XCloseDisplay(display_); }

  // Every letter of `text` on a keycode of its own that had no keysym.
  void mapLetters(const std::string& text) {
    int minCode, maxCode, perCode;
    XDisplayKeycodes(display_, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(display_, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    int code = maxCode;
    std::vector<unsigned> done;
    for (const unsigned cp : codePoints(text)) {
      const KeySym sym = keysymOf(cp);
      // This connection's view of the map is the one it began with.
      if (std::find(done.begin(), done.end(), cp) != done.end() || XKeysymToKeycode(display_, sym)) continue;
      done.push_back(cp);
      while (code >= minCode) {
        bool empty = true;
        for (int k = 0; k < perCode; ++k) empty = empty && map[(code - minCode) * perCode + k] == NoSymbol;
        if (empty) break;
        --code;
      }
      if (code < minCode) throw std::runtime_error("no spare keycode for the search text");
      KeySym syms[2] = {sym, sym};
      XChangeKeyboardMapping(display_, code, 2, syms, 1);
      map[(code - minCode) * perCode] = sym;
      --code;
    }
    XFree(map);
    XSync(display_, False);
  }

  // Waits for the main window to be viewable (mapped, as the user first
  // sees it); its name box may be unpainted yet.
  void findWindow(double timeoutSeconds) {
    const Clock::time_point start = Clock::now();
    while (msSince(start) < timeoutSeconds * 1000) {
      window_ = findByName(kTitle);
      if (window_) return;
      pause(0.5);
    }
    throw std::runtime_error("the main window did not show");
  }

  // The keyboard goes to the window (no window manager runs to give it).
  void focus() {
    Window child;
    XTranslateCoordinates(display_, window_, root_, 0, 0, &originX_, &originY_, &child);
    XTestFakeMotionEvent(display_, -1, originX_ + 5, originY_ + 5, CurrentTime);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XFlush(display_);
  }

  // Types `count` letters into the name box, each once the one before is
  // on the screen; returns each one's milliseconds. With `fromBlank` the
  // first key goes to a window that may not be painted yet: its echo is
  // the painted box holding a glyph (it was empty).
  std::vector<double> timeKeys(int count, double timeoutSeconds, bool fromBlank = false) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym("m"));
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      const std::vector<unsigned long> before = grab(kEdit1);
      const Clock::time_point sent = Clock::now();
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      XFlush(display_);
      const auto echoed = [&] {
        const std::vector<unsigned long> now = grab(kEdit1);
        if (fromBlank && i == 0) return painted(now) && inkedColumns(now, kEdit1) >= kEchoColumns;
        return changedColumns(before, now, kEdit1) >= kEchoColumns;
      };
      while (!echoed()) {
        if (msSince(sent) > timeoutSeconds * 1000) throw std::runtime_error("a keystroke never showed");
        pause(0.2);
      }
      times.push_back(msSince(sent));
    }
    return times;
  }

  // Opens the find window with Ctrl+F from the main window and waits for
  // it; the keyboard then goes to it.
  void openFind(double timeoutSeconds) {
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    const KeyCode f = XKeysymToKeycode(display_, XStringToKeysym("f"));
    XTestFakeKeyEvent(display_, control, True, CurrentTime);
    XTestFakeKeyEvent(display_, f, True, CurrentTime);
    XTestFakeKeyEvent(display_, f, False, CurrentTime);
    XTestFakeKeyEvent(display_, control, False, CurrentTime);
    XFlush(display_);
    const Clock::time_point start = Clock::now();
    while (!(find_ = findByName(kFindTitle))) {
      if (msSince(start) > timeoutSeconds * 1000) throw std::runtime_error("the find window did not show");
      pause(1);
    }
    // Painted: its box shows its white field.
    while (!painted(grab(kFindBox, find_))) {
      if (msSince(start) > timeoutSeconds * 1000) throw std::runtime_error("the find window was not painted");
      pause(1);
    }
    XSetInputFocus(display_, find_, RevertToParent, CurrentTime);
    XFlush(display_);
    pause(50);
  }

  // Types `text` into the find window's box (every letter mapped by
  // mapLetters), each key once the one before is on the screen; returns
  // each one's milliseconds.
  std::vector<double> timeFindKeys(const std::string& text, double timeoutSeconds) {
    std::vector<double> times;
    for (const unsigned cp : codePoints(text)) {
      const KeyCode code = XKeysymToKeycode(display_, keysymOf(cp));
      if (!code) throw std::runtime_error("a letter of the find text has no key");
      const std::vector<unsigned long> before = grab(kFindBox, find_);
      const Clock::time_point sent = Clock::now();
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      XFlush(display_);
      // A space only moves the caret: two columns change.
      while (changedColumns(before, grab(kFindBox, find_), kFindBox) < (cp == ' ' ? 2 : kEchoColumns)) {
        if (msSince(sent) > timeoutSeconds * 1000) throw std::runtime_error("a key of the find never showed");
        pause(0.2);
      }
      times.push_back(msSince(sent));
    }
    return times;
  }

  void click(const Box& box, int dx = 0) {
    XTestFakeMotionEvent(display_, -1, originX_ + box.cx() + dx, originY_ + box.cy(), CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }

  // Clicks the right end of the name box, so that the caret goes to the
  // end of its text.
  void clickNameBox() { click(kEdit1, kEdit1.width / 2 - 4); }

  // Types `text` (every letter mapped by mapLetters) with a pause after
  // each key, waiting for the box to change after each.
  void typeSlowly(const Box& box, const std::string& text, double timeoutSeconds) {
    for (const unsigned cp : codePoints(text)) {
      const KeySym sym = keysymOf(cp);
      const KeyCode code = XKeysymToKeycode(display_, sym);
      if (!code) throw std::runtime_error("a letter of the search text has no key");
      const bool shifted = XkbKeycodeToKeysymShim(code, 0) != sym;
      const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
      const std::vector<unsigned long> before = grab(box);
      if (shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
      XFlush(display_);
      const Clock::time_point sent = Clock::now();
      while (changedColumns(before, grab(box), box) < 2) {
        if (msSince(sent) > timeoutSeconds * 1000) throw std::runtime_error("the search text did not show");
        pause(1);
      }
    }
  }

  // Drags the grid's scroll bar handle from the top of its groove to the
  // groove's middle, in one motion, with no pause: the key that follows
  // waits for everything the drag made the window do.
  void dragScrollBar() {
    const ScrollBar bar = findScrollBar();
    const int x = originX_ + bar.x;
    XTestFakeMotionEvent(display_, -1, x, originY_ + bar.grip, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeMotionEvent(display_, -1, x, originY_ + bar.dropAt, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }

  Box edit3() const { return kEdit3; }
  Box button3() const { return kButton3; }

 private:
  struct ScrollBar {
    int x, grip, dropAt;  // the handle is taken at grip and let go at dropAt
  };

  KeySym XkbKeycodeToKeysymShim(KeyCode code, int index) {
    int per;
    KeySym* syms = XGetKeyboardMapping(display_, code, 1, &per);
    const KeySym sym = index < per ? syms[index] : NoSymbol;
    XFree(syms);
    return sym;
  }

  Window findByName(const char* title) {
    Window rootReturn, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root_, &rootReturn, &parent, &children, &count)) return 0;
    const Atom netName = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* name = nullptr;
      if (XGetWindowProperty(display_, children[i], netName, 0, 256, False, utf8, &type, &format, &items, &after,
                             &name) == Success &&
          name) {
        if (std::strcmp(reinterpret_cast<char*>(name), title) == 0) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  // The name box shows its white field: the window has been painted.
  static bool painted(const std::vector<unsigned long>& pixels) {
    if (pixels.empty()) return false;
    std::size_t white = 0;
    for (const unsigned long p : pixels) white += (p & 0xFFFFFF) == 0xFFFFFF;
    return white * 2 > pixels.size();
  }

  // Columns holding a dark pixel (text, or the caret's one column).
  static int inkedColumns(const std::vector<unsigned long>& pixels, const Box& box) {
    const int width = box.width - 4;
    if (pixels.empty()) return 0;
    const int height = int(pixels.size()) / width;
    int columns = 0;
    for (int x = 0; x < width; ++x)
      for (int y = 0; y < height; ++y) {
        const unsigned long p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
        if (((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) < 3 * 128) {
          ++columns;
          break;
        }
      }
    return columns;
  }

  // The pixels inside the box's frame, row by row (empty when unreadable),
  // of the main window or of `of`.
  std::vector<unsigned long> grab(const Box& box, Window of = 0) {
    const Box inner{box.x + 2, box.y + 2, box.width - 4, box.height - 4};
    XImage* image = XGetImage(display_, of ? of : window_, inner.x, inner.y, unsigned(inner.width),
                              unsigned(inner.height), AllPlanes, ZPixmap);
    std::vector<unsigned long> pixels;
    if (!image) return pixels;
    pixels.reserve(std::size_t(inner.width) * std::size_t(inner.height));
    for (int y = 0; y < inner.height; ++y)
      for (int x = 0; x < inner.width; ++x) pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
  }

  static int changedColumns(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b, const Box& box) {
    if (a.size() != b.size() || a.empty()) return 0;
    const int width = box.width - 4;
    const int height = int(a.size()) / width;
    int columns = 0;
    for (int x = 0; x < width; ++x)
      for (int y = 0; y < height; ++y)
        if (const std::size_t at = std::size_t(y) * std::size_t(width) + std::size_t(x); a[at] != b[at]) {
          ++columns;
          break;
        }
    return columns;
  }

  // The vertical scroll bar, 8 pixels inside the grid's right edge (the
  // frame and half a bar's width). Near its bottom, above the down arrow,
  // lies the groove; going up from there the groove's colour ends at the
  // handle, going down at the arrow, and the up arrow is as long as the
  // down one. The handle is at the top of the groove after a search.
  ScrollBar findScrollBar() {
    XImage* image = XGetImage(display_, window_, kGrid.x, kGrid.y, unsigned(kGrid.width), unsigned(kGrid.height),
                              AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("cannot read the grid");
    const int x = kGrid.width - 9;
    const int sample = kGrid.height - 24;
    const unsigned long groove = XGetPixel(image, x, sample);
    int below = sample, above = sample;
    while (below + 1 < kGrid.height && XGetPixel(image, x, below + 1) == groove) ++below;
    while (above > 0 && XGetPixel(image, x, above - 1) == groove) --above;
    XDestroyImage(image);
    const int grooveBottom = below;                  // the last groove row
    const int grooveTop = kGrid.height - 1 - below;  // below the up arrow
    const int handleBottom = above - 1;
    if (handleBottom <= grooveTop) throw std::runtime_error("no scroll bar handle at the top of the grid");
    const int handleLength = handleBottom - grooveTop + 1;
    // Where the handle's top stands when the view is at its middle.
    const int middleTop = grooveTop + (grooveBottom + 1 - handleLength - grooveTop) / 2;
    const int grip = (grooveTop + handleBottom) / 2;
    return {kGrid.x + x, kGrid.y + grip, kGrid.y + grip + (middleTop - grooveTop)};
  }

  Display* display_;
  Window root_ = 0;
  Window window_ = 0;
  Window find_ = 0;
  int originX_ = 0, originY_ = 0;
};

void printMoment(const char* moment, const std::vector<double>& times) {
  std::printf("{\"moment\": \"%s\", \"keys_ms\": [", moment);
  for (std::size_t i = 0; i < times.size(); ++i) std::printf("%s%.2f", i ? ", " : "", times[i]);
  std::printf("]}\n");
  std::fflush(stdout);
}

std::string option(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 2; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: ui_probe keymap [--search TEXT] [--find TEXT] | run --keys N [--search TEXT] [--timeout S] "
                 "[--drag no] [--find TEXT]\n");
    return 2;
  }
  try {
    Probe probe;
    const std::string command = argv[1];
    const std::string search = option(argc, argv, "--search", kDefaultSearch);
    const std::string find = option(argc, argv, "--find", "");
    if (command == "keymap") {
      probe.mapLetters(search + find);
      return 0;
    }
    if (command != "run") throw std::runtime_error("unknown command " + command);
    const int keys = std::atoi(option(argc, argv, "--keys", "5").c_str());
    const double timeout = std::atof(option(argc, argv, "--timeout", "60").c_str());
    probe.findWindow(timeout);
    probe.focus();
    printMoment("show", probe.timeKeys(keys, timeout, true));

    probe.click(probe.edit3());
    pause(50);
    probe.typeSlowly(probe.edit3(), search, timeout);
    probe.click(probe.button3());
    probe.clickNameBox();
    printMoment("search", probe.timeKeys(keys, timeout));
    // A view of a few rows has no scroll bar to drag.
    if (option(argc, argv, "--drag", "yes") != "no") {
      // The window is idle again before the drag starts.
      pause(300);
      probe.dragScrollBar();
      probe.clickNameBox();
      printMoment("drag", probe.timeKeys(keys, timeout));
    }
    if (!find.empty()) {
      pause(300);
      probe.focus();
      probe.openFind(timeout);
      printMoment("find", probe.timeFindKeys(find, timeout));
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ui_probe: %s\n", error.what());
    return 1;
  }
}
