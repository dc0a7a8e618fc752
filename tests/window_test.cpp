// The program's windows on an X display (a private Xvfb unless DISPLAY is set): found by
// caption, measured, photographed into <build>/tests/screens/, and closed as a user would.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/xvfb.h"

// After the test framework: Xlib defines macros such as Bool and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tests::ChildProcess;
using tests::PollUntil;
using tests::ReadFile;
using tests::RunAndRead;

const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new tests::XvfbEnvironment);

const fs::path kProgram = PUKONPA_PROGRAM;
const fs::path kFixtures = PUKONPA_FIXTURES;
const fs::path kScreens = PUKONPA_SCREENS;

struct TopWindow {
  std::string id;  // empty when not found
  int width = 0, height = 0;
};

// The display's top-level windows, watched through X events: a window shown for a moment is
// seen however loaded the machine is, where a poll that starts xwininfo each time could miss
// it. The bounds are generous: on a loaded machine a window may take many seconds to appear.
constexpr auto kWindowWait = 60s;

class WindowWatch {
 public:
  WindowWatch() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    // A window may vanish between the event and our questions about it.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XFlush(display_);
  }
  ~WindowWatch() {
    if (display_) XCloseDisplay(display_);
  }
  bool Open() const { return display_ != nullptr; }
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  // The mapped top-level window captioned exactly `caption` now.
  TopWindow Find(const std::string& caption) {
    if (!display_) return {};
    ::Window rootWindow = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    TopWindow found;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &rootWindow, &parent, &children,
                    &count))
      return found;
    for (unsigned i = 0; i < count && found.id.empty(); ++i) {
      XWindowAttributes attr{};
      if (!XGetWindowAttributes(display_, children[i], &attr) || attr.map_state != IsViewable ||
          Caption(children[i]) != caption)
        continue;
      char id[32];
      std::snprintf(id, sizeof id, "0x%lx", children[i]);
      found = {id, attr.width, attr.height};
    }
    if (children) XFree(children);
    return found;
  }

  // Waits for such a window: looks again at every window event, and now and then for a
  // caption set after the window was mapped.
  TopWindow Wait(const std::string& caption) {
    const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
    for (;;) {
      TopWindow w = Find(caption);
      if (!w.id.empty() || !display_ || std::chrono::steady_clock::now() >= deadline) return w;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      if (XPending(display_) == 0) poll(&fd, 1, 200);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
      }
    }
  }

 private:
  std::string Caption(::Window w) {
    // FLTK sets the UTF-8 caption as _NET_WM_NAME; a plain Xlib program only WM_NAME.
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string caption;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024,
                           False, XInternAtom(display_, "UTF8_STRING", False), &type, &format,
                           &items, &after, &data) == Success &&
        data) {
      caption.assign(reinterpret_cast<char*>(data), items);
    }
    if (data) XFree(data);
    XTextProperty name{};
    if (caption.empty() && XGetWMName(display_, w, &name) && name.value) {
      char** list = nullptr;
      int count = 0;
      if (Xutf8TextPropertyToTextList(display_, &name, &list, &count) >= Success && count > 0)
        caption = list[0];
      if (list) XFreeStringList(list);
      XFree(name.value);
    }
    return caption;
  }
  ::Display* display_;
};

// Takes a picture of the window once it has been drawn (more than a few colours).
bool Screenshot(const TopWindow& w, const std::string& name) {
  fs::create_directories(kScreens);
  const std::string file = (kScreens / name).string();
  return PollUntil(
      [&] {
        bool ok = false;
        RunAndRead({"import", "-window", w.id, file}, ok);
        if (!ok) return false;
        std::string colours = RunAndRead({"convert", file, "-format", "%k", "info:"}, ok);
        return ok && std::atoi(colours.c_str()) > 16;
      },
      kWindowWait);
}

void Click(const TopWindow& w, int x, int y) {
  bool ok = false;
  RunAndRead({"xdotool", "mousemove", "--window", w.id, std::to_string(x), std::to_string(y),
              "click", "1"},
             ok);
  EXPECT_TRUE(ok);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (is Xvfb installed?)";
    root = fs::temp_directory_path() / ("window_test_" + std::to_string(getpid()));
    fs::create_directories(root);
    watch = std::make_unique<WindowWatch>();  // before any program starts
    ASSERT_TRUE(watch->Open()) << "cannot open the display " << std::getenv("DISPLAY");
  }
  void TearDown() override {
    if (HasFailure()) {
      std::fprintf(stderr, "program's standard error:\n%s\n",
                   ReadFile((root / "stderr").string()).c_str());
    }
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
  std::unique_ptr<ChildProcess> Start(const fs::path& program, std::vector<std::string> args) {
    args.insert(args.begin(), program.string());
    return std::make_unique<ChildProcess>(args, root.string(), std::vector<std::string>{},
                                          (root / "stdout").string(), (root / "stderr").string());
  }
  fs::path root;
  std::unique_ptr<WindowWatch> watch;
};

TEST_F(WindowTest, AboutWindowShowsAndItsCloseButtonEndsTheProgram) {
  auto program = Start(kProgram, {});
  TopWindow about = watch->Wait("ぷこんぱ");
  ASSERT_FALSE(about.id.empty());
  EXPECT_EQ(about.width, 393);
  EXPECT_EQ(about.height, 325);
  EXPECT_TRUE(Screenshot(about, "about.png"));
  Click(about, 296 + 89 / 2, 296 + 22 / 2);  // 閉じる
  ASSERT_TRUE(program->Wait(kWindowWait));
  EXPECT_EQ(program->ExitCode(), 0);
}

TEST_F(WindowTest, ProgressWindowShowsDuringTheBatchAndGoesWithTheProgram) {
  // Enough archives to keep the window up while it is looked at: the batch slows down with
  // the machine, as the looking does.
  std::vector<std::string> args;
  for (int i = 0; i < 50; ++i) {
    const fs::path folder = root / std::to_string(i);
    fs::create_directories(folder);
    fs::copy_file(kFixtures / "zip/cp932_deflate.zip", folder / "pack.zip");
    args.push_back((folder / "pack.zip").string());
  }
  auto program = Start(kProgram, args);
  TopWindow progress = watch->Wait("解凍中");
  ASSERT_FALSE(progress.id.empty());
  EXPECT_EQ(progress.width, 233);
  EXPECT_EQ(progress.height, 115);
  EXPECT_TRUE(Screenshot(progress, "progress.png"));
  ASSERT_TRUE(program->Wait(kWindowWait));
  EXPECT_EQ(program->ExitCode(), 0);
  EXPECT_TRUE(fs::is_regular_file(root / "49/readme.txt"));
}

// A failed archive is told in one box after the progress window has gone; the box waits for
// the user, and the status says that something failed. The archives around it come out.
TEST_F(WindowTest, AFailedArchiveIsToldInABoxAfterTheProgressWindowCloses) {
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  fs::copy_file(kProgram, bin / "pukonpa");
  for (const auto& entry : fs::directory_iterator(kProgram.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name != "pukonpa" && name != "CAB32.DLL") fs::create_symlink(entry.path(), bin / name);
  }
  fs::copy_file(kFixtures / "cab/mszip_cp932.cab", root / "pack.cab");
  fs::copy_file(kFixtures / "hostile/crc_error.lzh", root / "broken.lzh");
  fs::copy_file(kFixtures / "zip/cp932_deflate.zip", root / "pack.zip");
  auto program = Start(bin / "pukonpa", {(root / "pack.cab").string(),
                                         (root / "broken.lzh").string(),
                                         (root / "pack.zip").string()});
  TopWindow box = watch->Wait("ぷこんぱ");
  ASSERT_FALSE(box.id.empty());
  EXPECT_TRUE(watch->Find("解凍中").id.empty());
  EXPECT_TRUE(fs::is_regular_file(root / "readme.txt"));
  EXPECT_TRUE(Screenshot(box, "failed.png"));
  EXPECT_TRUE(program->Running());  // the box waits for its OK
  Click(box, box.width / 2, box.height - 12 - 23 / 2);
  ASSERT_TRUE(program->Wait(kWindowWait));
  EXPECT_EQ(program->ExitCode(), 1);
}

// The windowed self-extractor shows why it failed until its button is pressed, then ends with
// a non-zero status and nothing extracted.
TEST_F(WindowTest, SelfExtractorWindowTellsTheFailureUntilClosed) {
  const std::string stub = ReadFile((kProgram.parent_path() / "sfx32gui.dat").string());
  ASSERT_FALSE(stub.empty());
  const fs::path exe = root / "壊れた.EXE";
  std::ofstream(exe, std::ios::binary)
      << stub << ReadFile((kFixtures / "hostile/truncated.tar.gz").string());
  fs::permissions(exe, fs::perms::owner_all);
  auto program = Start(exe, {});
  TopWindow window = watch->Wait("壊れた.EXE - ぷこんぱ");
  ASSERT_FALSE(window.id.empty()) << (program->Wait(0s) ? "the program ended with status " +
                                                             std::to_string(program->ExitCode())
                                                       : std::string("the program still runs"));
  EXPECT_TRUE(Screenshot(window, "sfx_failure.png"));
  Click(window, 320 + 84 / 2, 72 + 26 / 2);  // 閉じる
  ASSERT_TRUE(program->Wait(kWindowWait));
  EXPECT_EQ(program->ExitCode(), 1);
  for (const auto& e : fs::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == exe.filename() || name == "stdout" || name == "stderr") << name;
  }
}

}  // namespace
