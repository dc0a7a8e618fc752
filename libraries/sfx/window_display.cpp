// The windowed self-extractor (sfx32gui.dat): while it works, a small window shows the name
// of the file being extracted and a button to stop; when extraction fails it shows why until
// closed. The X libraries are loaded when a display is there, not linked: a machine without
// them (a server) runs the program all the same, on its terminal.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "display.h"

namespace sfx {

namespace {

// The few Xft types we use, as the library lays them out.
struct XftFontView {
  int ascent, descent, height, max_advance_width;
};
// Field order and types must match the library's XftColor, since XftColorAllocName fills this
// struct through a pointer.
struct XftColorView {
  unsigned long pixel;
  unsigned short red, green, blue, alpha;
};

// The X entries we call, looked up by name.
struct Xlib {
  // Handles from dlopen; xft is null when libXft or any of its entries is missing, and the window
  // then draws with core X alone.
  void* x11 = nullptr;
  void* xft = nullptr;
  ::Display* (*OpenDisplay)(const char*) = nullptr;
  int (*CloseDisplay)(::Display*) = nullptr;
  Window (*CreateSimpleWindow)(::Display*, Window, int, int, unsigned, unsigned, unsigned,
                               unsigned long, unsigned long) = nullptr;
  int (*SelectInput)(::Display*, Window, long) = nullptr;
  int (*MapWindow)(::Display*, Window) = nullptr;
  Atom (*InternAtom)(::Display*, const char*, Bool) = nullptr;
  Status (*SetWMProtocols)(::Display*, Window, Atom*, int) = nullptr;
  int (*ChangeProperty)(::Display*, Window, Atom, Atom, int, int, const unsigned char*, int) = nullptr;
  int (*Pending)(::Display*) = nullptr;
  int (*NextEvent)(::Display*, XEvent*) = nullptr;
  GC (*CreateGC)(::Display*, Drawable, unsigned long, XGCValues*) = nullptr;
  int (*FreeGC)(::Display*, GC) = nullptr;
  int (*SetForeground)(::Display*, GC, unsigned long) = nullptr;
  int (*FillRectangle)(::Display*, Drawable, GC, int, int, unsigned, unsigned) = nullptr;
  int (*DrawRectangle)(::Display*, Drawable, GC, int, int, unsigned, unsigned) = nullptr;
  int (*DrawString)(::Display*, Drawable, GC, int, int, const char*, int) = nullptr;
  int (*Flush)(::Display*) = nullptr;
  int (*DestroyWindow)(::Display*, Window) = nullptr;
  void* (*XftDrawCreate)(::Display*, Drawable, Visual*, Colormap) = nullptr;
  void (*XftDrawDestroy)(void*) = nullptr;
  void* (*XftFontOpenName)(::Display*, int, const char*) = nullptr;
  void (*XftFontClose)(::Display*, void*) = nullptr;
  Bool (*XftColorAllocName)(::Display*, const Visual*, Colormap, const char*, XftColorView*) = nullptr;
  void (*XftDrawStringUtf8)(void*, const XftColorView*, void*, int, int, const unsigned char*, int) = nullptr;

  template <typename F>
  bool Get(void* lib, F& f, const char* name) {
    // Stores the looked-up address even when it is null, and reports whether the name was found.
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
  }

  bool Load() {
    // Every X11 entry is required: one missing name makes Load fail and OpenDisplay fall back to
    // the terminal.
    x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) return false;
    bool ok = Get(x11, OpenDisplay, "XOpenDisplay") && Get(x11, CloseDisplay, "XCloseDisplay") &&
              Get(x11, CreateSimpleWindow, "XCreateSimpleWindow") &&
              Get(x11, SelectInput, "XSelectInput") && Get(x11, MapWindow, "XMapWindow") &&
              Get(x11, InternAtom, "XInternAtom") && Get(x11, SetWMProtocols, "XSetWMProtocols") &&
              Get(x11, ChangeProperty, "XChangeProperty") && Get(x11, Pending, "XPending") &&
              Get(x11, NextEvent, "XNextEvent") && Get(x11, CreateGC, "XCreateGC") &&
              Get(x11, FreeGC, "XFreeGC") && Get(x11, SetForeground, "XSetForeground") &&
              Get(x11, FillRectangle, "XFillRectangle") &&
              Get(x11, DrawRectangle, "XDrawRectangle") && Get(x11, DrawString, "XDrawString") &&
              Get(x11, Flush, "XFlush") && Get(x11, DestroyWindow, "XDestroyWindow");
    if (!ok) return false;
    // Text through Xft where it is there (Japanese names need its fonts); plain X otherwise.
    xft = dlopen("libXft.so.2", RTLD_NOW | RTLD_LOCAL);
    // All six Xft entries or none: if any is missing xft is set to null, so the constructor never
    // uses a half-loaded set.
    if (xft && !(Get(xft, XftDrawCreate, "XftDrawCreate") &&
                 Get(xft, XftDrawDestroy, "XftDrawDestroy") &&
                 Get(xft, XftFontOpenName, "XftFontOpenName") &&
                 Get(xft, XftFontClose, "XftFontClose") &&
                 Get(xft, XftColorAllocName, "XftColorAllocName") &&
                 Get(xft, XftDrawStringUtf8, "XftDrawStringUtf8"))) {
      xft = nullptr;
    }
    return true;
  }
};

constexpr int kWidth = 420, kHeight = 110;
// The button rectangle is used both to draw in Paint and to hit-test clicks in Handle, so moving
// it changes both.
constexpr int kButtonX = 320, kButtonY = 72, kButtonW = 84, kButtonH = 26;
constexpr auto kRedraw = std::chrono::milliseconds(40);  // coalesces floods of small files

class Window_ : public Display {
 public:
  // Takes over the display connection, which the destructor closes.
  Window_(Xlib x, ::Display* dpy, const std::string& title) : x_(x), dpy_(dpy), title_(title) {
    const int screen = DefaultScreen(dpy_);
    win_ = x_.CreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, kWidth, kHeight, 1,
                                 BlackPixel(dpy_, screen), WhitePixel(dpy_, screen));
    // Only exposures, clicks and key presses are delivered to Handle.
    x_.SelectInput(dpy_, win_, ExposureMask | ButtonPressMask | KeyPressMask);
    const std::string name = title + " - ぷこんぱ";
    // The title is set twice with the same bytes: as UTF-8 in _NET_WM_NAME, and as WM_NAME of type
    // STRING for window managers that read only that.
    x_.ChangeProperty(dpy_, win_, x_.InternAtom(dpy_, "_NET_WM_NAME", False),
                      x_.InternAtom(dpy_, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(name.data()),
                      static_cast<int>(name.size()));
    x_.ChangeProperty(dpy_, win_, XA_WM_NAME_, XA_STRING_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(name.data()),
                      static_cast<int>(name.size()));
    // Registering WM_DELETE_WINDOW makes the window manager's close box arrive as a ClientMessage,
    // which Handle treats as a stop, instead of ending the connection.
    close_ = x_.InternAtom(dpy_, "WM_DELETE_WINDOW", False);
    x_.SetWMProtocols(dpy_, win_, &close_, 1);
    gc_ = x_.CreateGC(dpy_, win_, 0, nullptr);
    // Each Xft step needs the one before: no font means no draw object, and without a draw object
    // Text falls back to core X.
    if (x_.xft) {
      font_ = x_.XftFontOpenName(dpy_, screen, "sans-11:lang=ja");
      draw_ = font_ ? x_.XftDrawCreate(dpy_, win_, DefaultVisual(dpy_, screen),
                                       DefaultColormap(dpy_, screen))
                    : nullptr;
      if (draw_) {
        x_.XftColorAllocName(dpy_, DefaultVisual(dpy_, screen), DefaultColormap(dpy_, screen),
                             "black", &black_);
      }
    }
    x_.MapWindow(dpy_, win_);
    text_ = "展開しています";
    Paint();
  }

  // Xft objects and the GC go first, then the window, then the connection they all belong to.
  ~Window_() override {
    if (draw_) x_.XftDrawDestroy(draw_);
    if (font_) x_.XftFontClose(dpy_, font_);
    x_.FreeGC(dpy_, gc_);
    x_.DestroyWindow(dpy_, win_);
    x_.CloseDisplay(dpy_);
  }

  // The terminal hears every name, but the window shows one only when kRedraw has passed since the
  // last paint; with files 10 ms apart, about every fourth name is shown. Events are drained on
  // each call, so a stop becomes a false return at the next item.
  bool Begin(const std::string& name) override {
    terminal_->Begin(name);
    const auto now = std::chrono::steady_clock::now();
    if (now - painted_ >= kRedraw) {
      detail_ = name;
      Paint();
    }
    Events();
    return !stopped_;
  }

  void Finish(const engine::Result& result, bool ok) override {
    terminal_->Finish(result, ok);
    // On success, or after a user stop, the window only waits for its destructor.
    if (ok || stopped_) return;
    // Tell why, until the window is closed or its button pressed.
    text_ = "展開できませんでした";
    // Only the report's first line fits the window.
    detail_ = result.text.substr(0, result.text.find('\n'));
    // The program's own path is long and says nothing here: its name alone.
    const std::size_t at = detail_.find("/" + title_);
    if (at != std::string::npos) {
      // rfind finds the blank before the path; with none, npos plus one wraps to zero and erasing
      // starts at the line's beginning. E.g. "cannot open /w/a/setup.exe" with title setup.exe
      // becomes "cannot open setup.exe".
      const std::size_t start = detail_.rfind(' ', at) + 1;
      detail_.erase(start, at + 1 - start);
    }
    button_ = "閉じる";
    Paint();
    // NextEvent blocks, so this loop waits without spinning until the close box, the button or
    // Escape sets stopped_.
    while (!stopped_) {
      XEvent e;
      x_.NextEvent(dpy_, &e);
      Handle(e);
    }
  }

 private:
  void Events() {
    // Handles only events already queued, so Begin never waits on the user.
    while (x_.Pending(dpy_) > 0) {
      XEvent e;
      x_.NextEvent(dpy_, &e);
      Handle(e);
    }
  }

  void Handle(const XEvent& e) {
    if (e.type == Expose) {
      Paint();
    } else if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == close_) {
      stopped_ = true;
    } else if (e.type == ButtonPress && e.xbutton.x >= kButtonX &&
               e.xbutton.x < kButtonX + kButtonW && e.xbutton.y >= kButtonY &&
               e.xbutton.y < kButtonY + kButtonH) {
      stopped_ = true;
    } else if (e.type == KeyPress && e.xkey.keycode == 9) {  // Escape
      stopped_ = true;  // any other key after a stop must not undo it
    }
  }

  // With Xft the bytes are drawn as UTF-8 in the chosen font and colour; otherwise they go as they
  // are to the core-font call, in the GC's foreground.
  void Text(int x, int y, const std::string& s) {
    if (draw_) {
      x_.XftDrawStringUtf8(draw_, &black_, font_, x, y,
                           reinterpret_cast<const unsigned char*>(s.data()),
                           static_cast<int>(s.size()));
    } else {
      x_.DrawString(dpy_, win_, gc_, x, y, s.data(), static_cast<int>(s.size()));
    }
  }

  // Every paint clears the whole window and redraws both texts and the button, so no partial
  // redraw is ever needed.
  void Paint() {
    const int screen = DefaultScreen(dpy_);
    x_.SetForeground(dpy_, gc_, WhitePixel(dpy_, screen));
    x_.FillRectangle(dpy_, win_, gc_, 0, 0, kWidth, kHeight);
    x_.SetForeground(dpy_, gc_, BlackPixel(dpy_, screen));
    Text(16, 28, text_);
    Text(16, 54, detail_);
    x_.DrawRectangle(dpy_, win_, gc_, kButtonX, kButtonY, kButtonW, kButtonH);
    Text(kButtonX + 24, kButtonY + 18, button_);
    x_.Flush(dpy_);
    // Recorded on every paint, Expose repaints included; Begin measures kRedraw from here.
    painted_ = std::chrono::steady_clock::now();
  }

  static constexpr Atom XA_WM_NAME_ = 39, XA_STRING_ = 31;  // predefined atoms
  Xlib x_;
  ::Display* dpy_;
  std::string title_;
  ::Window win_;
  Atom close_;
  GC gc_;
  void* font_ = nullptr;
  void* draw_ = nullptr;
  XftColorView black_{};
  // text_ is the heading, detail_ the current name or failure line; Finish replaces button_'s
  // initial label with a closing one.
  std::string text_, detail_, button_ = "中止";
  // Set by any of the three stop gestures and never cleared.
  bool stopped_ = false;
  std::chrono::steady_clock::time_point painted_{};
  // Every Begin and Finish are passed on to this terminal display too.
  std::unique_ptr<Display> terminal_ = TerminalDisplay();
};

}  // namespace

// Falls back to the terminal when libX11 or one of its entries is missing, or when no X display
// can be opened (XOpenDisplay(nullptr) reads the DISPLAY variable).
std::unique_ptr<Display> OpenDisplay(const std::string& title) {
  Xlib x;
  ::Display* dpy = nullptr;
  if (x.Load()) dpy = x.OpenDisplay(nullptr);
  if (!dpy) return TerminalDisplay();
  return std::make_unique<Window_>(x, dpy, title);
}

}  // namespace sfx
