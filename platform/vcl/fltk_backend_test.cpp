// The FLTK backend on a real X display: windows appear with their caption and client size,
// draw their controls (Japanese text, clipped labels, transparent pictures) and take real
// pointer input. Starts its own Xvfb when no display is set; screenshots are written to
// <build>/screenshots/ for a person to look at.
#include "platform/vcl/fltk_backend.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/vcl/comctrls.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "tests/xvfb.h"

namespace platform {
namespace {

// Runs `command` through the shell and collects everything it writes to standard output until
// fread returns 0. Standard error is not captured, and a failed popen gives an empty string.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    std::array<char, 4096> buf;
    while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    pclose(p);
  }
  return out;
}

// One Xvfb for the test process (each discovered test runs in a process of its own).
const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new tests::XvfbEnvironment);

// <build>/screenshots/<name>.png (the test program lives in <build>/tests).
std::string ScreenshotPath(const std::string& name) {
  // The program runs from <build>/tests/<program>, so two parent_path steps reach <build>. For
  // example, /w/build/tests/t becomes /w/build.
  std::filesystem::path base =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  std::filesystem::create_directories(base / "screenshots");
  return (base / "screenshots" / (name + ".png")).string();
}

// Handles messages for a while so that windows map and paint.
void Settle(int ms = 300) {
  // Polls instead of blocking so that pending paint and map events keep flowing. With the default
  // 300 ms and 10 ms sleeps this is about 30 rounds of ProcessMessages.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    Application.ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The screen as a picture.
TPicture Screenshot(const std::string& name) {
  const std::string path = ScreenshotPath(name);
  // Grabs the whole root window into the PNG and discards the tool's error output. Callers check
  // Empty() on the result to catch a failed grab.
  Shell("import -window root " + path + " 2>/dev/null");
  TPicture shot;
  shot.LoadFromFile(path);
  return shot;
}

// Treats Pixels() as row-major with 4 bytes per pixel and reads the first three bytes as red,
// green and blue. For example, x=3, y=2 at width 10 reads from byte (2*10+3)*4 = 92. The caller
// must keep x and y inside the picture.
TColor PixelAt(const TPicture& p, int x, int y) {
  const std::uint8_t* px = &p.Pixels()[(std::size_t(y) * p.Width() + x) * 4];
  return RGB(px[0], px[1], px[2]);
}

// True when some pixel of the rectangle is dark (text).
bool HasDarkPixel(const TPicture& p, const TRect& r) {
  // The rectangle is half-open, so Bottom and Right are excluded. All three channels must be below
  // 100, so the bevel grey 128 and pure blue do not count as dark.
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) {
      TColor c = PixelAt(p, x, y);
      if (GetRValue(c) < 100 && GetGValue(c) < 100 && GetBValue(c) < 100) return true;
    }
  return false;
}

// The forms' font must find the IPA font that has its metrics, not some fallback face.
TEST(FontAlias, WindowsJapaneseFontsResolveToTheIpaFonts) {
  // Loads the system configuration, then layers the backend's alias rules on top of it. FcTrue
  // makes a bad rule report failure, which fails the assertion.
  FcConfig* config = FcInitLoadConfigAndFonts();
  ASSERT_TRUE(FcConfigParseAndLoadFromMemory(
      config, reinterpret_cast<const FcChar8*>(FontAliasConfig()), FcTrue));
  const struct {
    const char* family;
    const char* expected;
  } cases[] = {{"ＭＳ Ｐゴシック", "IPAPGothic"}, {"ＭＳ ゴシック", "IPAGothic"}};
  for (const auto& c : cases) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(c.family));
    // FcConfigSubstitute and then FcDefaultSubstitute must both run before FcFontMatch. Without
    // them the pattern lacks the defaults that matching relies on.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* family = nullptr;
    ASSERT_TRUE(match);
    FcPatternGetString(match, FC_FAMILY, 0, &family);
    EXPECT_STREQ(reinterpret_cast<const char*>(family), c.expected) << c.family;
    // The caller owns both the match and the parsed pattern, so each loop iteration frees them.
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
}

TEST(FontAlias, FltkNamesCarryTheirStyleInTheFirstCharacter) {
  // The leading character encodes the style: a space for plain, B for bold, P for bold plus
  // italic.
  EXPECT_EQ(FltkFontName("IPAPGothic", 0), " IPAPGothic");
  EXPECT_EQ(FltkFontName("IPAPGothic", fsBold), "BIPAPGothic");
  EXPECT_EQ(FltkFontName("IPAPGothic", fsBold | fsItalic), "PIPAPGothic");
}

class FltkBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Initialize must run before Headless() can report whether a display was reached. Without one,
    // the test is skipped rather than failed.
    Application.Initialize(TBackendKind::Fltk);
    if (Application.Headless()) GTEST_SKIP() << "no X display (is Xvfb installed?)";
    Application.SetTitle("ぷこんぱ");
  }
};

// A progress-window-like form: dialog frame, no system menu, centred, 233x115.
struct SmallForm {
  // `form` is declared first, so it is constructed before the member initializers below take its
  // address.
  TForm form{nullptr};
  TLabel* name = new TLabel(&form);
  TLabel* heading = new TLabel(&form);
  TImage* picture = new TImage(&form);
  SmallForm() {
    form.SetBorderStyle(bsDialog);
    form.SetBorderIcons(0);
    form.SetPosition(poScreenCenter);
    form.SetClientWidth(233);
    form.SetClientHeight(115);
    form.SetCaption("解凍中");
    form.Font().SetHeight(12);
    name->SetParent(&form);
    // The name label covers client x 8 to 225 and y 96 to 113. The drawing test's rectangles are
    // built from these bounds.
    name->SetBounds(8, 96, 217, 17);
    name->SetTransparent(true);
    name->SetCaption("とても長いファイルの名前がラベルの幅を超えてもはみ出さないこと.txt");
    heading->SetParent(&form);
    heading->SetBounds(8, 80, 89, 12);
    heading->SetTransparent(true);
    heading->SetCaption("解凍中のファイル");
    picture->SetParent(&form);
    picture->SetBounds(8, 24, 32, 32);
    // The picture occupies client x 8 to 40 and y 24 to 56.
    picture->SetPicture(StopIcon());
  }
};

TEST_F(FltkBackendTest, FormAppearsWithItsCaptionAndClientSize) {
  SmallForm w;
  w.form.Show();
  Settle();
  const std::string info = Shell("xwininfo -name '解凍中'");
  EXPECT_NE(info.find("Width: 233"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 115"), std::string::npos) << info;
  // Expected left edge for a centred 233-wide client: (1024 - 233) / 2 = 395 with integer
  // division.
  EXPECT_NE(info.find("Absolute upper-left X:  " + std::to_string((1024 - 233) / 2)),
            std::string::npos)
      << info;
}

TEST_F(FltkBackendTest, ControlsAreDrawnAndLabelTextIsCutAtTheLabelsWidth) {
  SmallForm w;
  w.form.Show();
  Settle();
  TPicture shot = Screenshot("small_form");
  ASSERT_FALSE(shot.Empty());
  // The form's Left and Top are used as the screen position of client (0,0); each control's client
  // bounds are added to them.
  const int ox = w.form.Left(), oy = w.form.Top();
  EXPECT_EQ(PixelAt(shot, ox + 2, oy + 2), RGB(192, 192, 192)) << "the form's face";
  EXPECT_TRUE(HasDarkPixel(shot, Rect(ox + 8, oy + 80, ox + 97, oy + 92))) << "heading text";
  EXPECT_TRUE(HasDarkPixel(shot, Rect(ox + 8, oy + 96, ox + 225, oy + 113))) << "name text";
  // These columns start just past the name label's right edge (8 + 217 = 225) and run to the
  // client width of 233. Any dark pixel there means the text was not clipped.
  EXPECT_FALSE(HasDarkPixel(shot, Rect(ox + 226, oy + 96, ox + 233, oy + 113)))
      << "the long name must be cut at the label's right edge";
  // The picture's transparent corner shows the face; its middle is red.
  EXPECT_EQ(PixelAt(shot, ox + 8, oy + 24), RGB(192, 192, 192));
  // Samples 16 pixels right of the image's left edge and 8 pixels down from its top, where the
  // icon is expected to be red.
  EXPECT_GT(GetRValue(PixelAt(shot, ox + 8 + 16, oy + 24 + 8)), 180);
}

// The about window's layout, drawn for a person to look at (screenshots/about_like.png).
TEST_F(FltkBackendTest, PageControlGroupBoxBevelAndButtonAreDrawn) {
  TForm form(nullptr);
  form.SetBorderStyle(bsSingle);
  form.SetBorderIcons(biSystemMenu);
  form.SetClientWidth(393);
  form.SetClientHeight(325);
  form.SetPosition(poScreenCenter);
  form.SetCaption("ぷこんぱ");
  auto* pages = new TPageControl(&form);
  pages->SetParent(&form);
  pages->SetBounds(8, 8, 377, 281);
  auto* sheet = new TTabSheet(&form);
  sheet->SetPageControl(pages);
  sheet->SetCaption("バージョン情報");
  auto* group = new TGroupBox(&form);
  group->SetParent(sheet);
  group->SetBounds(8, 8, 353, 233);
  group->SetCaption("ぷこんぱ");
  auto* bevel = new TBevel(&form);
  bevel->SetParent(group);
  bevel->SetBounds(16, 56, 321, 9);
  bevel->SetShape(bsBottomLine);
  auto* title = new TLabel(&form);
  title->SetParent(group);
  title->SetBounds(72, 24, 245, 12);
  title->SetCaption("ぷこんぱ for Windows95/98");
  auto* link = new TLabel(&form);
  link->SetParent(group);
  link->SetBounds(80, 160, 201, 12);
  link->SetTransparent(true);
  link->Font().SetColor(clBlue);
  link->SetCaption("https://example.org/pukonpa/");
  auto* button = new TButton(&form);
  button->SetParent(&form);
  button->SetBounds(296, 296, 89, 22);
  button->SetCaption("閉じる");
  form.Show();
  Settle();
  TPicture shot = Screenshot("about_like");
  ASSERT_FALSE(shot.Empty());
  const int ox = form.Left(), oy = form.Top();
  // The bevel's rule: shadow line above a highlight line at its bottom.
  const TPoint rule = form.ScreenToClient(bevel->ClientToScreen({100, 7}));
  EXPECT_EQ(PixelAt(shot, ox + rule.X, oy + rule.Y), RGB(128, 128, 128));
  EXPECT_EQ(PixelAt(shot, ox + rule.X, oy + rule.Y + 1), RGB(255, 255, 255));
  // The rectangle is the button's bounds: 296 + 89 = 385 wide and 296 + 22 = 318 tall.
  EXPECT_TRUE(HasDarkPixel(shot, Rect(ox + 296, oy + 296, ox + 385, oy + 318))) << "button text";
}

TEST_F(FltkBackendTest, RealPointerInputReachesTheControls) {
  SmallForm w;
  w.form.Show();
  Settle();
  std::string log;
  // Handlers are installed after the form has settled, so only the xdotool actions below are
  // logged.
  w.heading->SetOnMouseEnter([&](TComponent*) { log += "enter "; });
  w.heading->SetOnMouseDown([&](TComponent*, TMouseButton b, TShiftState, int, int) {
    log += "down" + std::to_string(int(b)) + " ";
  });
  w.heading->SetOnMouseUp([&](TComponent*, TMouseButton, TShiftState, int, int) { log += "up "; });
  w.heading->SetOnClick([&](TComponent*) { log += "click "; });
  w.heading->SetOnMouseLeave([&](TComponent*) { log += "leave"; });
  // Point (10,5) lies inside the 89x12 heading, so the move produces an enter event.
  TPoint at = w.heading->ClientToScreen({10, 5});
  Shell("xdotool mousemove " + std::to_string(at.X) + " " + std::to_string(at.Y));
  Settle(150);
  // Right button first, then left. The expected log shows the right button as 1, the left as 0,
  // and OnClick only for the left button, firing before its OnMouseUp.
  Shell("xdotool click 3 click 1");
  Settle(150);
  // (5,5) is outside the centred form, so the heading receives leave.
  Shell("xdotool mousemove 5 5");
  Settle(150);
  EXPECT_EQ(log, "enter down1 up down0 click up leave");
  TPoint cursor = Mouse.CursorPos();
  EXPECT_EQ(cursor.X, 5);
}

TEST_F(FltkBackendTest, AMovedWindowKeepsItsControlsScreenCoordinatesTrue) {
  SmallForm w;
  w.form.Show();
  Settle();
  // Moves the window from outside, then checks that the form's Left and Top follow the window
  // manager's move.
  Shell("xdotool search --class pukonpa windowmove 40 60");
  Settle(200);
  EXPECT_EQ(w.form.Left(), 40);
  EXPECT_EQ(w.form.Top(), 60);
  TPoint at = w.heading->ClientToScreen({3, 4});
  Shell("xdotool mousemove " + std::to_string(at.X) + " " + std::to_string(at.Y));
  Settle(150);
  // A round trip through screen coordinates must return the same local point (3,4) after the move.
  // HotControl must also name the heading.
  TPoint local = w.heading->ScreenToClient(Mouse.CursorPos());
  EXPECT_EQ(local.X, 3);
  EXPECT_EQ(local.Y, 4);
  EXPECT_EQ(w.form.HotControl(), w.heading);
}

TEST_F(FltkBackendTest, ErrorDisplayIsAModalBoxThatTerminationCloses) {
  TForm main(nullptr);
  TPicture shot;
  std::string info;
  TTimer timer(nullptr);
  timer.SetInterval(400);
  // The timer fires while ShowException's modal loop is running.
  timer.SetOnTimer([&](TComponent*) {
    // The timer is disabled first so the callback runs only once.
    timer.SetEnabled(false);
    info = Shell("xwininfo -name 'ぷこんぱ'");
    shot = Screenshot("error_display");
    // Terminate is what ends the modal box. ShowException returns only after this, which the next
    // check confirms.
    Application.Terminate();
  });
  Application.ShowException(Exception("CAB32.DLL がありません。"));
  EXPECT_TRUE(Application.Terminated()) << "the box returned because the application ended";
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
  EXPECT_FALSE(shot.Empty());
}

TEST_F(FltkBackendTest, MessageBoxClosesWithEnterOrAClickOnOK) {
  // Each pass gets fresh timers, which are destroyed at the end of the iteration.
  for (const char* press : {"key Return", "click 1"}) {
    std::string info;
    TTimer timer(nullptr);
    timer.SetInterval(400);
    timer.SetOnTimer([&](TComponent*) {
      timer.SetEnabled(false);
      // The OK button sits centred near the bottom of the box.
      info = Shell("xwininfo -name 'caption'");
      // Returns 0 when the key is absent; atoi skips the spaces that follow the colon.
      auto number = [&](const std::string& key) {
        auto at = info.find(key);
        return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + key.size());
      };
      const int x = number("Absolute upper-left X:"), y = number("Absolute upper-left Y:");
      const int w = number("Width:"), h = number("Height:");
      // Targets the box's horizontal centre, 12 + 11 = 23 pixels above its bottom edge. For a box
      // at y 300 with height 100, that is y 377.
      Shell("xdotool mousemove " + std::to_string(x + w / 2) + " " +
            std::to_string(y + h - 12 - 11) + " " + press);
    });
    // If this timer fires, Terminated() becomes true, and the check after MessageBox fails for
    // that press.
    TTimer giveUp(nullptr);  // a box that does not close ends the test as a failure
    giveUp.SetInterval(3000);
    giveUp.SetOnTimer([](TComponent*) { Application.Terminate(); });
    // 1 is the value MessageBox returns for OK, the same IDOK that winapi.cpp's fallback returns.
    EXPECT_EQ(MessageBox(0, "text", "caption", MB_OK), 1) << press;
    EXPECT_FALSE(Application.Terminated()) << press;
  }
}

}  // namespace
}  // namespace platform
