// Packing, removing, updating and self-extractors through the drivers with our own libraries
// and stubs: archives read back by the tools people use, and each self-extractor run in a
// fresh folder of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/drivers/arj32.h"
#include "archive/drivers/cab32.h"
#include "archive/drivers/lha32.h"
#include "archive/drivers/tar32.h"
#include "archive/drivers/zip32.h"
#include "archive/libapi.h"
#include "platform/winapi.h"
#include "tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using archive::TArchiver;
using archive::TArchiverOptions;
using archive::TStrings;
using tests::ChildProcess;
using tests::ReadFile;

const fs::path kFixtures = PUKONPA_FIXTURES;
const std::string kBin = PUKONPA_BIN_DIR;

void WriteFile(const fs::path& path, const std::string& data, std::time_t mtime) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Files below `dir` (folders only as the places of their files): relative name -> bytes.
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[e.path().lexically_relative(dir).string()] = ReadFile(e.path());
  }
  return out;
}

int Sh(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

constexpr std::time_t kTime = 1704164646;  // 2024-01-02 03:04:06 UTC, even for DOS times

class Writers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::SetTrustedLibraryFolders({kBin});
    // The drivers and the libraries look for the self-extractor programs on the search path.
    setenv("PATH", (kBin + ":" + std::getenv("PATH")).c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void SetUp() override {
    static int n = 0;
    root = fs::temp_directory_path() /
           ("writers_test_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    fs::create_directories(root);
    src = root / "src";
    fs::create_directories(root / "sfx");
    WriteFile(src / "readme.txt", std::string(3000, 'r') + "\n", kTime);
    WriteFile(src / "表示.txt", "表示\n", kTime);
    WriteFile(src / "ソフト" / "能力.txt", "能力\n", kTime);
    WriteFile(src / "x[1].txt", "bracket\n", kTime);
    expected = Files(src);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Runs the self-extractor `exe` copied alone into a fresh folder, headless; its status.
  int RunSfx(const fs::path& exe, const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(exe, folder / exe.filename());
    ChildProcess child({(folder / exe.filename()).string()}, folder.string(),
                       {"DISPLAY", "WAYLAND_DISPLAY"}, (root / "sfx.out").string(),
                       (root / "sfx.err").string());
    EXPECT_TRUE(child.Wait(60s));
    fs::remove(folder / exe.filename());
    return child.ExitCode();
  }

  fs::path root, src;
  std::map<std::string, std::string> expected;
  TArchiverOptions options;
  std::string output = std::string(4096, '\0');
  const TStrings names{"readme.txt", "表示.txt", "ソフト", "x[1].txt"};
};

TEST_F(Writers, ZipPackUpdateRemoveAndSelfExtractor) {
  archive::TZip32 zip;
  const fs::path archive = root / "out.zip";
  options.r = 1;
  ASSERT_EQ(zip.Pack(0, archive, options, src.string(), &names, false, output), 0) << output;
  ASSERT_EQ(Sh("unzip -q " + Q(archive) + " -d " + Q(root / "unzip")), 0);
  EXPECT_EQ(Files(root / "unzip"), expected);

  // Update replaces a member whose file is newer; RemoveItem takes one out.
  WriteFile(src / "表示.txt", "新しい\n", kTime + 60);
  const TStrings changed{"表示.txt"};
  ASSERT_EQ(zip.Update(0, archive, options, src.string(), &changed, false, output), 0) << output;
  const TStrings gone{"x[1].txt"};
  ASSERT_EQ(zip.RemoveItem(0, archive, options, "", &gone, false, output), 0) << output;
  expected = Files(src);
  expected.erase("x[1].txt");
  ASSERT_EQ(Sh("mkdir " + Q(root / "bsdtar") + " && bsdtar -xf " + Q(archive) + " -C " +
               Q(root / "bsdtar")),
            0);
  EXPECT_EQ(Files(root / "bsdtar"), expected);

  // The self-extractor: the stub, the archive, and offsets that readers accept.
  ASSERT_EQ(zip.MakeSFX(0, archive, options, (root / "sfx").string(), output), 0) << output;
  const fs::path exe = root / "sfx" / "out.EXE";
  EXPECT_EQ(Sh("unzip -qqt " + Q(exe)), 0);
  EXPECT_EQ(RunSfx(exe, root / "run"), 0) << ReadFile(root / "sfx.err");
  EXPECT_EQ(Files(root / "run"), expected);
}

TEST_F(Writers, ZipPackingReportsEachMemberToTheOwnerWindowAndStopsWhenAsked) {
  const platform::UINT message = platform::RegisterWindowMessage(libapi::kArcExtractMessage);
  std::vector<std::string> begun;
  bool stop = false;
  const platform::HWND wnd = platform::AllocateHWnd(
      [&](platform::UINT msg, platform::WPARAM state, platform::LPARAM info) -> platform::LRESULT {
        if (msg != message || state != libapi::kStateBegin) return 0;
        begun.emplace_back(reinterpret_cast<const char*>(info) + 8);
        return stop ? 1 : 0;
      });
  archive::TZip32 zip;
  ASSERT_TRUE(zip.SetOwnerWindow(wnd, nullptr));  // registered with UNZIP32.DLL alone
  options.r = 1;
  const fs::path archive = root / "out.zip";
  ASSERT_EQ(zip.Pack(0, archive, options, src.string(), &names, false, output), 0) << output;
  EXPECT_EQ(begun, (std::vector<std::string>{"readme.txt", "表示.txt", "ソフト/能力.txt", "x[1].txt"}));

  const std::string before = ReadFile(archive);
  WriteFile(src / "new.txt", "new", kTime);
  const TStrings more{"new.txt"};
  stop = true;
  EXPECT_EQ(zip.Pack(0, archive, options, src.string(), &more, false, output), 0x8040);
  EXPECT_EQ(ReadFile(archive), before);
  zip.KillOwnerWindow(wnd);
  platform::DeallocateHWnd(wnd);
}

// A driver of each family that packs, and the tool people read its archives with
// ("%A": the archive, "%D": an empty folder to extract into).
struct PackingFamily {
  const char* name;
  const char* archive;
  std::function<std::unique_ptr<TArchiver>()> make;
  const char* reader;
};

std::vector<PackingFamily> PackingFamilies() {
  return {
      {"ZIP", "out.zip", [] { return std::make_unique<archive::TZip32>(); }, "unzip -q %A -d %D"},
      {"CAB", "out.cab", [] { return std::make_unique<archive::TCab32>(); },
       "cabextract -q -e CP932 -d %D %A"},
      {"tar.gz", "out.tgz", [] { return std::make_unique<archive::TTgz32>(); }, "tar -xzf %A -C %D"},
      {"LHA", "out.lzh", [] { return std::make_unique<archive::TLha32>(); },
       "cd %D && jlha xqy %A"},
  };
}

// Extracts `archive` with `family`'s reader into the new folder `out`; its status.
int ReadBack(const PackingFamily& family, const fs::path& archive, const fs::path& out) {
  fs::create_directories(out);
  std::string command = family.reader;
  command.replace(command.find("%A"), 2, Q(archive));
  command.replace(command.find("%D"), 2, Q(out));
  return Sh(command + " >/dev/null");
}

TEST_F(Writers, EveryFamilyTellsItsOwnerWindowOfEachMemberAndStopsWhenAsked) {
  const platform::UINT message = platform::RegisterWindowMessage(libapi::kArcExtractMessage);
  std::vector<std::string> begun;
  int stopAt = 0;  // answer non-zero at this member's state 0 (1-based; 0: never)
  const platform::HWND wnd = platform::AllocateHWnd(
      [&](platform::UINT msg, platform::WPARAM state, platform::LPARAM info) -> platform::LRESULT {
        if (msg != message || state != libapi::kStateBegin) return 0;
        begun.emplace_back(reinterpret_cast<const char*>(info) + 8);
        return static_cast<int>(begun.size()) == stopAt ? 1 : 0;
      });
  options.r = 1;
  for (const PackingFamily& family : PackingFamilies()) {
    SCOPED_TRACE(family.name);
    const std::unique_ptr<TArchiver> driver = family.make();
    driver->SetOwnerWindow(wnd, nullptr);
    const fs::path archive = root / family.archive;
    begun.clear();
    stopAt = 0;
    ASSERT_EQ(driver->Pack(0, archive, options, src.string(), &names, false, output), 0) << output;
    std::sort(begun.begin(), begun.end());
    begun.erase(std::remove(begun.begin(), begun.end(), "ソフト/"), begun.end());
    begun.erase(std::remove(begun.begin(), begun.end(), "ソフト"), begun.end());
    EXPECT_EQ(begun, (std::vector<std::string>{"readme.txt", "x[1].txt", "ソフト/能力.txt",
                                               "表示.txt"}));

    // Stopped at its first member: the archive as it was, and nothing left beside it.
    WriteFile(src / "new.txt", "new\n", kTime);
    const TStrings more{"new.txt", "readme.txt"};
    const std::string before = ReadFile(archive);
    const auto folder = Files(root);
    begun.clear();
    stopAt = 1;
    EXPECT_EQ(driver->Pack(0, archive, options, src.string(), &more, false, output), 0x8040)
        << output;
    EXPECT_EQ(begun.size(), 1u);
    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_EQ(Files(root), folder);
    fs::remove(src / "new.txt");
    driver->KillOwnerWindow(wnd);
  }
  platform::DeallocateHWnd(wnd);
}

TEST_F(Writers, EveryFamilyNamesAMissingSourceAndSkipsSpecialFiles) {
  ASSERT_EQ(mkfifo((src / "pipe").c_str(), 0644), 0);
  for (const PackingFamily& family : PackingFamilies()) {
    SCOPED_TRACE(family.name);
    const std::unique_ptr<TArchiver> driver = family.make();
    const fs::path archive = root / family.archive;
    // A name that is not there: a non-zero answer naming it, and no archive.
    const TStrings missing{"readme.txt", "nowhere.txt"};
    std::fill(output.begin(), output.end(), '\0');
    EXPECT_NE(driver->Pack(0, archive, options, src.string(), &missing, false, output), 0);
    EXPECT_NE(output.find("nowhere.txt"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(archive));

    // A FIFO is left out (packing it would block or store nothing real) and named.
    const TStrings withPipe{"readme.txt", "pipe"};
    std::fill(output.begin(), output.end(), '\0');
    driver->Pack(0, archive, options, src.string(), &withPipe, false, output);
    EXPECT_NE(output.find("skipped"), std::string::npos) << output;
    EXPECT_NE(output.find("pipe"), std::string::npos) << output;
    const fs::path out = root / ("read_" + std::string(family.name));
    ASSERT_EQ(ReadBack(family, archive, out), 0);
    EXPECT_EQ(Files(out), (std::map<std::string, std::string>{{"readme.txt", expected["readme.txt"]}}));
  }
}

// Names through a response file, as the component sends them when asked to: the ZIP driver's
// filter writes "x[[]1].txt" there too, and each family reads its own list back exactly.
TEST_F(Writers, EveryFamilyPacksTheNamesOfAResponseFile) {
  options.r = 1;
  options.ResFileName = (root / "names.txt").string();
  for (const PackingFamily& family : PackingFamilies()) {
    SCOPED_TRACE(family.name);
    const std::unique_ptr<TArchiver> driver = family.make();
    const fs::path archive = root / family.archive;
    ASSERT_EQ(driver->Pack(0, archive, options, src.string(), &names, true, output), 0) << output;
    EXPECT_NE(driver->CommandLine.find("@"), std::string::npos) << driver->CommandLine;
    const fs::path out = root / ("read_" + std::string(family.name));
    ASSERT_EQ(ReadBack(family, archive, out), 0);
    EXPECT_EQ(Files(out), expected);
  }
}

TEST_F(Writers, CabPackAndSelfExtractor) {
  archive::TCab32 cab;
  const fs::path archive = root / "out.cab";
  options.r = 1;
  ASSERT_EQ(cab.Pack(0, archive, options, src.string(), &names, false, output), 0) << output;
  ASSERT_EQ(Sh("cabextract -q -e CP932 -d " + Q(root / "cabextract") + " " + Q(archive)), 0);
  EXPECT_EQ(Files(root / "cabextract"), expected);
  ASSERT_EQ(cab.MakeSFX(0, archive, options, "", output), 0) << output;
  EXPECT_EQ(RunSfx(root / "out.EXE", root / "run"), 0) << ReadFile(root / "sfx.err");
  EXPECT_EQ(Files(root / "run"), expected);
}

TEST_F(Writers, TarFamilyPackAndSelfExtractor) {
  const struct {
    std::unique_ptr<archive::TTar32> driver;
    const char* archive;
    const char* reader;
  } cases[] = {
      {std::make_unique<archive::TTar32>(), "out.tar", "tar -xf"},
      {std::make_unique<archive::TTgz32>(), "out.tgz", "tar -xzf"},
      {std::make_unique<archive::TBZ232>(), "out.tar.bz2", "bsdtar -xf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path archive = root / c.archive;
    const fs::path read = root / (std::string("read_") + c.archive);
    ASSERT_EQ(c.driver->Pack(0, archive, options, src.string(), &names, false, output), 0)
        << output;
    ASSERT_EQ(Sh("mkdir " + Q(read) + " && " + c.reader + " " + Q(archive) + " -C " + Q(read)), 0);
    EXPECT_EQ(Files(read), expected);
  }
  // A self-extractor from the plain and the gzip archive (the driver refuses bzip2's).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    if (dynamic_cast<archive::TBZ232*>(c.driver.get())) continue;
    const fs::path dir = root / (std::string("sfx_") + c.archive);
    fs::create_directories(dir);
    ASSERT_EQ(c.driver->MakeSFX(0, root / c.archive, options, dir.string(), output), 0) << output;
    const fs::path exe = dir / (fs::path(c.archive).stem().string() + ".EXE");
    const fs::path run = root / (std::string("run_") + c.archive);
    EXPECT_EQ(RunSfx(exe, run), 0) << ReadFile(root / "sfx.err");
    EXPECT_EQ(Files(run), expected);
  }
}

// The LHA driver's Pack ("u"), Update ("f") and RemoveItem ("d") with UNLHA32.DLL's own
// codec: read back by jlha (which reads CP932 names), tested by lhasa, and unpacked by us.
TEST_F(Writers, LhaPackUpdateAndRemoveThroughTheDriver) {
  for (const std::int8_t method : {std::int8_t{-1}, std::int8_t{7}}) {
    SCOPED_TRACE("o " + std::to_string(method));
    archive::TLha32 lha;
    const fs::path archive = root / ("out" + std::to_string(method) + ".lzh");
    options.r = 1;
    options.o = method;
    ASSERT_EQ(lha.Pack(0, archive, options, src.string(), &names, false, output), 0) << output;
    EXPECT_EQ(Sh("lhasa t " + Q(archive) + " >/dev/null"), 0);
    const fs::path jlha = root / ("jlha" + std::to_string(method));
    ASSERT_EQ(Sh("mkdir " + Q(jlha) + " && cd " + Q(jlha) + " && jlha xy " + Q(archive) + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(Files(jlha), expected);
    // libarchive (bsdtar, and the desktop's archive tools through it) reads the folders too.
    const fs::path bsdtar = root / ("bsdtar" + std::to_string(method));
    ASSERT_EQ(Sh("mkdir " + Q(bsdtar) + " && bsdtar -xf " + Q(archive) + " -C " + Q(bsdtar)), 0);
    EXPECT_EQ(Files(bsdtar), expected);

    // Update replaces a member whose file is newer and leaves the others; RemoveItem takes
    // one out.
    WriteFile(src / "表示.txt", "新しい\n", kTime + 60);
    WriteFile(src / "readme.txt", "older\n", kTime - 60);
    const TStrings changed{"表示.txt", "readme.txt"};
    ASSERT_EQ(lha.Update(0, archive, options, src.string(), &changed, false, output), 0) << output;
    const TStrings gone{"x[1].txt"};
    ASSERT_EQ(lha.RemoveItem(0, archive, options, "", &gone, false, output), 0) << output;
    std::map<std::string, std::string> now = expected;
    now["表示.txt"] = "新しい\n";
    now.erase("x[1].txt");
    const fs::path ours = root / ("ours" + std::to_string(method));
    TArchiverOptions unpack;
    unpack.x = 1;
    ASSERT_EQ(lha.Unpack(0, archive, unpack, ours.string() + "/", nullptr, false, output), 0) << output;
    EXPECT_EQ(Files(ours), now);
    WriteFile(src / "表示.txt", "表示\n", kTime);
    WriteFile(src / "readme.txt", std::string(3000, 'r') + "\n", kTime);
  }
}

// The LHA driver's packing switches as UNLHA32.DLL reads them: -x1 keeps folders, -x0 stores
// last names only, -jx leaves files out, -w names a work folder left as it was found. Read
// back by jlha, which makes the folders the members name.
TEST_F(Writers, LhaPackingSwitchesChooseWhatIsStoredAndHow) {
  WriteFile(src / "ソフト" / "old.bak", "old\n", kTime);
  WriteFile(src / "backup.BAK", "backup\n", kTime);
  std::map<std::string, std::string> withoutBackups = expected;
  const struct {
    const char* what;
    std::int8_t x;
    std::vector<std::string> jx;
    bool work;
    std::map<std::string, std::string> files;
  } cases[] = {
      {"-x1 -r2 -jx*.bak: folders kept, backups left out", 1, {"*.bak"}, false, withoutBackups},
      {"-x0: last names only", 0, {"*.bak"}, false,
       {{"readme.txt", expected.at("readme.txt")}, {"表示.txt", "表示\n"}, {"能力.txt", "能力\n"},
        {"x[1].txt", "bracket\n"}}},
      {"-w: a work folder", 1, {"*.bak"}, true, withoutBackups},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    archive::TLha32 lha;
    options.r = 2;
    options.x = c.x;
    options.jx = c.jx;
    const fs::path work = root / "work";
    fs::create_directories(work);
    options.w = c.work ? work.string() + "/" : std::string(1, '\0');
    const fs::path archive = root / "switches.lzh";
    fs::remove(archive);
    ASSERT_EQ(lha.Pack(0, archive, options, src.string(), &names, false, output), 0) << output.c_str();
    EXPECT_TRUE(fs::is_empty(work));
    const fs::path out = root / "jlha_switches";
    fs::remove_all(out);
    ASSERT_EQ(Sh("mkdir " + Q(out) + " && cd " + Q(out) + " && jlha xy " + Q(archive) + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(Files(out), c.files);
  }
}

// The ARJ driver sends its packing lines to UNLHA32.DLL with the ARJ archive's name: LHA data
// never goes under that name. Each line is refused with a text naming ARJ, whether the
// archive is there or not, and nothing on disk changes.
TEST_F(Writers, ArjPackingIsRefusedAndWritesNothing) {
  constexpr int kNotSupported = 0x8011;
  const struct {
    const char* what;
    const char* name;
    bool exists;
    int (*run)(archive::TArj32&, const fs::path&, const TArchiverOptions&, const std::string&,
               const TStrings&, std::string&);
  } cases[] = {
      {"Pack, no archive yet", "new.arj", false,
       [](archive::TArj32& a, const fs::path& arc, const TArchiverOptions& o, const std::string& dir,
          const TStrings& files, std::string& out) { return a.Pack(0, arc, o, dir, &files, false, out); }},
      {"Pack onto an ARJ archive", "method1.arj", true,
       [](archive::TArj32& a, const fs::path& arc, const TArchiverOptions& o, const std::string& dir,
          const TStrings& files, std::string& out) { return a.Pack(0, arc, o, dir, &files, false, out); }},
      {"Update of an ARJ archive", "method1.ARJ", true,
       [](archive::TArj32& a, const fs::path& arc, const TArchiverOptions& o, const std::string& dir,
          const TStrings& files, std::string& out) { return a.Update(0, arc, o, dir, &files, false, out); }},
      {"RemoveItem from an ARJ archive", "method1.arj", true,
       [](archive::TArj32& a, const fs::path& arc, const TArchiverOptions& o, const std::string&,
          const TStrings&, std::string& out) {
         const TStrings member{"readme.txt"};
         return a.RemoveItem(0, arc, o, "", &member, false, out);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    archive::TArj32 arj;
    const fs::path dir = root / "arj";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path arc = dir / c.name;
    if (c.exists) fs::copy_file(kFixtures / "arj/method1.arj", arc);
    output.assign(4096, '\0');
    EXPECT_EQ(c.run(arj, arc, options, src.string(), names, output), kNotSupported);
    EXPECT_NE(output.find("ARJ"), std::string::npos) << output.c_str();
    // The archive as it was (or still absent), nothing beside it.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, c.exists ? std::vector<std::string>{c.name} : std::vector<std::string>{});
    if (c.exists) {
      EXPECT_EQ(ReadFile(arc), ReadFile(kFixtures / "arj/method1.arj"));
    }
  }
}

TEST_F(Writers, LhaAndArjSelfExtractorsHoldTheirOwnFormat) {
  const struct {
    std::unique_ptr<archive::TLha32> driver;
    const char* fixture;
    int gw;
    const char* stub;
  } cases[] = {
      {std::make_unique<archive::TLha32>(), "lzh/lh5_level2.lzh", -1, "sfx16.dat"},
      {std::make_unique<archive::TLha32>(), "lzh/lh7_level2.lzh", 1, "sfx32gui.dat"},
      {std::make_unique<archive::TArj32>(), "arj/method1.arj", -1, "sfx16.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path archive = root / fs::path(c.fixture).filename();
    fs::copy_file(kFixtures / c.fixture, archive, fs::copy_options::overwrite_existing);
    options.gw = static_cast<std::int8_t>(c.gw);
    const fs::path dir = root / ("sfx_" + archive.stem().string());
    fs::create_directories(dir);
    ASSERT_EQ(c.driver->MakeSFX(0, archive.string(), options, dir.string(), output), 0) << output;
    const fs::path exe = dir / (archive.stem().string() + ".EXE");
    // The stub chosen, then the archive itself, byte for byte.
    EXPECT_EQ(ReadFile(exe), ReadFile(fs::path(kBin) / c.stub) + ReadFile(archive));
    const fs::path run = root / ("run_" + archive.stem().string());
    EXPECT_EQ(RunSfx(exe, run), 0) << ReadFile(root / "sfx.err");
    EXPECT_EQ(ReadFile(run / "readme.txt").size(), 3031u);
    EXPECT_EQ(fs::file_size(run / "ソフト" / "能力.txt"), 19u);
  }
}

// A self-extractor is sent to machines where nothing of ours is installed: besides the C
// library (and its loader) it may need nothing (a shared library it needed would be
// missing there).
TEST_F(Writers, TheSelfExtractorProgramsNeedOnlyTheCLibrary) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
  GTEST_SKIP() << "a sanitizer build links its run-time libraries into every program";
#endif
  for (const char* stub : {"sfx16.dat", "sfx32gui.dat", "pxselfex.exe"}) {
    SCOPED_TRACE(stub);
    const fs::path needed = root / "needed.txt";
    ASSERT_EQ(Sh("readelf -d " + Q(fs::path(kBin) / stub) +
                 " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p' | grep -v '^ld-linux' > " +
                 Q(needed)),
              0);
    EXPECT_EQ(ReadFile(needed), "libc.so.6\n");
  }
}

TEST_F(Writers, ASelfExtractorNeverLeavesItsFolderNorReplacesAFile) {
  archive::TTgz32 tar;
  fs::copy_file(kFixtures / "hostile/dotdot.tar", root / "hostile.tar");
  ASSERT_EQ(tar.MakeSFX(0, root / "hostile.tar", options, (root / "sfx").string(), output), 0);
  WriteFile(root / "run" / "readme.txt", "mine", kTime);
  // Everything outside the folder it runs in, before and after.
  auto outside = [&] {
    auto all = Files(root);
    std::erase_if(all, [](const auto& f) { return f.first.rfind("run/inner/", 0) == 0 ||
                                                  f.first.rfind("sfx.", 0) == 0; });
    return all;
  };
  const auto before = outside();
  EXPECT_NE(RunSfx(root / "sfx" / "hostile.EXE", root / "run" / "inner"), 0);
  EXPECT_EQ(outside(), before);

  // A broken archive: non-zero, and nothing half-written.
  WriteFile(root / "broken.tgz", ReadFile(kFixtures / "hostile/truncated.tar.gz"), kTime);
  ASSERT_EQ(tar.MakeSFX(0, root / "broken.tgz", options, (root / "sfx").string(), output), 0);
  EXPECT_NE(RunSfx(root / "sfx" / "broken.EXE", root / "run2"), 0);
  EXPECT_TRUE(Files(root / "run2").empty());
}

}  // namespace
