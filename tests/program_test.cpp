// The built program run as a child process, headless, on real archives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tests::ChildProcess;
using tests::ReadFile;

const fs::path kProgram = PUKONPA_PROGRAM;
const fs::path kFixtures = PUKONPA_FIXTURES;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    root = fs::temp_directory_path() /
           ("program_test_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    fs::create_directories(root);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path Copy(const std::string& fixture, const std::string& rel) {
    fs::create_directories((root / rel).parent_path());
    fs::copy_file(kFixtures / fixture, root / rel);
    return root / rel;
  }
  // Runs `program` headless in `root` with `args`; false when it did not end within 20 s.
  bool Run(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, root.string(), {"DISPLAY", "WAYLAND_DISPLAY"},
                       (root / "stdout").string(), (root / "stderr").string());
    if (!child.Wait(20s)) return false;
    exitCode = child.ExitCode();
    err = ReadFile((root / "stderr").string());
    return true;
  }
  // The members of the common set, extracted into `folder`.
  void ExpectExtracted(const std::string& folder) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(ReadFile((root / folder / "readme.txt").string()).size(), 3031u);
    EXPECT_EQ(fs::file_size(root / folder / "表示.txt"), 68u);
    EXPECT_EQ(fs::file_size(root / folder / "ソフト" / "能力.txt"), 19u);
  }
  void ExpectUntouched(const std::string& folder) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / folder), fs::directory_iterator()), 1);
  }
  fs::path root;
  int exitCode = -1;
  std::string err;
};

TEST_F(ProgramTest, DroppedArchivesComeOutInTheirOwnFoldersAndTheProgramEnds) {
  Copy("lzh/lh5_level2.lzh", "lzh/pack.lzh");
  const fs::path zip = Copy("zip/cp932_deflate.zip", "zip/PACK.ZIP");
  const fs::path cab = Copy("cab/mszip_cp932.cab", "cab/pack.Cab");
  Copy("zip/cp932_deflate.zip", "sfx/pack.exe");
  fs::create_directories(root / "folder.zip");
  // A relative argument is taken against the folder the program starts in.
  ASSERT_TRUE(Run(kProgram, {"lzh/pack.lzh", (root / "missing.zip").string(),
                             (root / "folder.zip").string(), (root / "sfx/pack.exe").string(),
                             zip.string(), cab.string()}));
  EXPECT_EQ(exitCode, 0);
  // Skipped arguments are named, but they are no failures.
  EXPECT_EQ(err, "pukonpa: " + (root / "missing.zip").string() + ": ファイルがありません\n" +
                     "pukonpa: " + (root / "folder.zip").string() + ": フォルダは解凍しません\n" +
                     "pukonpa: " + (root / "sfx/pack.exe").string() +
                     ": 解凍するのは .lzh .zip .cab の書庫だけです\n");
  ExpectExtracted("lzh");
  ExpectExtracted("zip");
  ExpectExtracted("cab");
  ExpectUntouched("sfx");
  EXPECT_TRUE(fs::is_empty(root / "folder.zip"));
}

// Every kind of failure dropped beside good archives: each failed archive is named once with
// its reason, the good ones still come out, and the status says that something failed.
TEST_F(ProgramTest, EveryFailedArchiveIsNamedWithItsReasonAndTheGoodOnesStillComeOut) {
  const std::vector<std::pair<std::string, std::string>> failing{
      {"zip/password.zip", "暗号化されています"},
      {"hostile/truncated.zip", "書庫が途中で切れています"},
      {"hostile/crc_error.lzh", "CRC エラー"},
  };
  std::vector<std::string> args;
  std::string expected;
  args.push_back(Copy("lzh/lh5_level1.lzh", "good1/pack.lzh").string());
  for (std::size_t i = 0; i < failing.size(); ++i) {
    const fs::path file = Copy(failing[i].first, "bad" + std::to_string(i) + "/" +
                                                     fs::path(failing[i].first).filename().string());
    args.push_back(file.string());
    expected += "pukonpa: " + file.string() + ": " + failing[i].second + "\n";
  }
  fs::create_directories(root / "text");
  std::ofstream(root / "text/notes.zip") << "a text file, named as a ZIP\n";
  args.push_back((root / "text/notes.zip").string());
  expected += "pukonpa: " + (root / "text/notes.zip").string() + ": 書庫ではありません\n";
  args.push_back(Copy("cab/mszip_cp932.cab", "good2/pack.cab").string());

  ASSERT_TRUE(Run(kProgram, args));
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(err, expected);
  ExpectExtracted("good1");
  ExpectExtracted("good2");
  EXPECT_FALSE(fs::exists(root / "bad0/readme.txt"));  // nothing half-decrypted
}

// Another user drops archives in a folder they may not write, and one they may not read.
TEST_F(ProgramTest, AFolderThatCannotBeWrittenAndAFileThatCannotBeReadAreSaidSo) {
  const fs::path zip = Copy("zip/cp932_deflate.zip", "ro/pack.zip");
  const fs::path secret = Copy("zip/cp932_deflate.zip", "closed/secret.zip");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> args{zip.string(), secret.string()};
  if (getuid() == 0) {
    // Root may write anywhere: run as nobody, for whom both are closed. Nobody may not reach
    // the build tree, so the program runs from a copy in the open test folder.
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    for (const auto& entry : fs::directory_iterator(kProgram.parent_path()))
      fs::copy_file(entry.path(), bin / entry.path().filename());
    const auto open = fs::perms::all ^ fs::perms::group_write ^ fs::perms::others_write;
    for (const fs::path& p : {root, root / "ro", root / "closed", bin}) fs::permissions(p, open);
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups",
                               (bin / "pukonpa").string()});
    ASSERT_TRUE(Run("setpriv", args));
  } else {
    fs::permissions(root / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(secret, fs::perms::none);
    ASSERT_TRUE(Run(kProgram, args));
    fs::permissions(root / "ro", fs::perms::owner_all);
  }
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(err, "pukonpa: " + zip.string() + ": 書き込めません\n" + "pukonpa: " +
                     secret.string() + ": 読み込めません\n");
  ExpectUntouched("ro");
}

// Hostile archives dropped beside a file of the user's: nothing lands outside the archives'
// folder, no link is made, broken members leave nothing, and the user's file is untouched.
TEST_F(ProgramTest, HostileArchivesStayInsideAndLeaveNothingPartial) {
  const std::vector<std::string> hostile{
      "dotdot.zip",    "absolute.zip",  "backslash.zip", "symlink.zip",   "truncated.zip",
      "crc_error.zip", "crc_error.lzh", "dotdot.lzh",    "truncated.lzh", "size_beyond.zip"};
  std::vector<std::string> args;
  for (const auto& name : hostile)
    args.push_back(Copy("hostile/" + name, "in/drop/" + name).string());
  std::ofstream(root / "in" / "keep.txt") << "keep";
  std::ofstream(root / "in" / "drop" / "readme.txt") << "user's own";
  const bool tmpEvilBefore = fs::exists("/tmp/evil.txt");

  ASSERT_TRUE(Run(kProgram, args));
  // The damaged ones failed; items refused and files renamed are listed, not failed.
  EXPECT_EQ(exitCode, 1);
  const std::string drop = (root / "in/drop").string() + "/";
  for (const auto& [name, line] : std::vector<std::pair<std::string, std::string>>{
           {"truncated.zip", "書庫が途中で切れています"},
           {"crc_error.zip", "CRC エラー"},
           {"crc_error.lzh", "CRC エラー"},
           {"truncated.lzh", "書庫が途中で切れています"},
           {"size_beyond.zip", "書庫が途中で切れています"},
           {"dotdot.zip", "展開しませんでした: ../evil.txt (書庫の外を指す名前)"},
           {"symlink.zip", "展開しませんでした: up (書庫の外を指すリンク)"},
           {"truncated.zip", "別名で展開しました: readme.txt → readme (2).txt"}})
    EXPECT_NE(err.find("pukonpa: " + drop + name + ": " + line + "\n"), std::string::npos)
        << name << ": " << line << "\n" << err;
  EXPECT_EQ(err.find(drop + "absolute.zip"), std::string::npos) << err;  // taken as relative

  std::set<std::string> outside, inside;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    EXPECT_FALSE(e.is_symlink()) << rel;
    if (!e.is_regular_file()) continue;
    (rel.starts_with("in/drop/") ? inside : outside).insert(rel);
  }
  EXPECT_EQ(outside, (std::set<std::string>{"in/keep.txt", "stdout", "stderr"}));
  std::set<std::string> expected{"in/drop/ok.txt",         "in/drop/readme.txt",
                                 "in/drop/readme (2).txt", "in/drop/表示.txt",
                                 "in/drop/ソフト/能力.txt", "in/drop/tmp/evil.txt",
                                 "in/drop/up/evil.txt"};
  for (const auto& name : hostile) expected.insert("in/drop/" + name);
  EXPECT_EQ(inside, expected);
  EXPECT_EQ(ReadFile((root / "in/drop/readme.txt").string()), "user's own");
  // The one complete readme.txt (from the truncated ZIP) came out whole, beside the user's.
  EXPECT_EQ(fs::file_size(root / "in/drop/readme (2).txt"), 3031u);
  if (!tmpEvilBefore) {
    EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
  }
}

// A dropped name holding double quotes would have put a switch of its own (-c1, overwrite)
// and a member of its own on the library's line: evil.lzh's readme.txt over the user's.
// The name is refused instead, and the user's file is untouched.
TEST_F(ProgramTest, QuotesInADroppedNameInjectNothing) {
  const std::string evil = "evil.lzh\" -c1 \"readme.txt\" \".lzh";
  Copy("lzh/lh5_level2.lzh", "in/evil.lzh");
  Copy("lzh/lh5_level2.lzh", "in/" + evil);
  std::ofstream(root / "in" / "readme.txt") << "user's own";
  ASSERT_TRUE(Run(kProgram, {(root / "in" / evil).string()}));
  EXPECT_NE(err.find("」は名前に \" を含むため扱えません。"), std::string::npos) << err;
  EXPECT_EQ(ReadFile((root / "in/readme.txt").string()), "user's own");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(root / "in")) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"evil.lzh", evil, "readme.txt"}));
}

TEST_F(ProgramTest, NoExistingArgumentEndsAtOnce) {
  ASSERT_TRUE(Run(kProgram, {(root / "missing.lzh").string(), root.string()}));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(err, "pukonpa: " + (root / "missing.lzh").string() + ": ファイルがありません\n" +
                     "pukonpa: " + root.string() + ": フォルダは解凍しません\n");
}

// The about window cannot be shown or closed without a display: the program says so and ends.
TEST_F(ProgramTest, WithoutArgumentsOrDisplayItEndsAtOnce) {
  ASSERT_TRUE(Run(kProgram, {}));
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(err, "ぷこんぱ: 画面を開けないため、バージョン情報を表示できません。\n");
}

// A copy of the program whose folder lacks CAB32.DLL: the cabinet fails with the library's
// message, the arguments around it are still extracted.
TEST_F(ProgramTest, AMissingLibraryFailsItsArchiveAndTheBatchGoesOn) {
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  fs::copy_file(kProgram, bin / "pukonpa");
  for (const auto& entry : fs::directory_iterator(kProgram.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name != "pukonpa" && name != "CAB32.DLL") fs::create_symlink(entry.path(), bin / name);
  }
  const fs::path zip = Copy("zip/cp932_deflate.zip", "1/a.zip");
  const fs::path cab = Copy("cab/mszip_cp932.cab", "2/b.cab");
  const fs::path lzh = Copy("lzh/lh5_level1.lzh", "3/c.lzh");
  ASSERT_TRUE(Run(bin / "pukonpa", {zip.string(), cab.string(), lzh.string()}));
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(err, "pukonpa: " + cab.string() + ": CAB 形式書庫を扱うには CAB32.DLL が 必要です。\n");
  ExpectExtracted("1");
  ExpectUntouched("2");
  ExpectExtracted("3");
}

// `cmake --install BUILD --prefix P`, with DESTDIR when given; true when it succeeded.
bool Install(const fs::path& prefix, const fs::path& log, const std::string& destdir = "") {
  std::vector<std::string> env;
  if (!destdir.empty()) env.push_back("DESTDIR=" + destdir);
  ChildProcess install({"cmake", "--install", PUKONPA_BUILD_DIR, "--prefix", prefix.string()},
                       "", env, log.string(), log.string());
  return install.Wait(60s) && install.ExitCode() == 0;
}

// A staged install holds the program, the libraries, the desktop entry, the icons and the
// manual page, and the staged program runs from where it lies.
TEST_F(ProgramTest, InstallsIntoADestdir) {
  ASSERT_TRUE(Install("/usr", root / "install.log", (root / "stage").string()))
      << ReadFile((root / "install.log").string());
  const fs::path usr = root / "stage" / "usr";
  EXPECT_TRUE(fs::is_regular_file(usr / "bin" / "pukonpa"));
  for (const char* lib : {"UNLHA32.DLL", "UNZIP32.DLL", "CAB32.DLL", "ZIP32J.DLL", "LMZIP32.DLL",
                          "UNARJ32J.DLL", "tar32.dll", "UNRAR32.DLL"})
    EXPECT_TRUE(fs::is_regular_file(usr / PUKONPA_INSTALL_LIBDIR / lib)) << lib;

  const std::string entry = ReadFile((usr / "share/applications/pukonpa.desktop").string());
  EXPECT_NE(entry.find("\nExec=pukonpa %F\n"), std::string::npos);
  EXPECT_NE(entry.find("\nMimeType=application/x-lzh-compressed;application/x-lha;"
                       "application/zip;application/vnd.ms-cab-compressed;\n"),
            std::string::npos);
  EXPECT_NE(entry.find("\nIcon=pukonpa\n"), std::string::npos);
  EXPECT_NE(entry.find("\nComment=Extracts each LZH, ZIP or CAB archive dropped on it into the "
                       "folder that holds the archive\n"),
            std::string::npos);
  for (int size : {16, 32, 48, 64, 128}) {
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    const std::string png = ReadFile((usr / "share/icons/hicolor" / dim / "apps/pukonpa.png").string());
    ASSERT_GT(png.size(), 24u) << dim;
    // The PNG header's width and height, big-endian at offsets 16 and 20.
    EXPECT_EQ(static_cast<unsigned char>(png[19]), size);
    EXPECT_EQ(static_cast<unsigned char>(png[23]), size);
  }
  const std::string svg =
      ReadFile((usr / "share/icons/hicolor/scalable/apps/pukonpa.svg").string());
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_NE(ReadFile((usr / "share/man/man1/pukonpa.1").string()).find(".TH PUKONPA 1"),
            std::string::npos);
  const fs::path zip = Copy("zip/cp932_deflate.zip", "staged/pack.zip");
  ASSERT_TRUE(Run(usr / "bin" / "pukonpa", {zip.string()}));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(err, "");
  ExpectExtracted("staged");
}

// Two prefixes, neither the configured one: each installed program loads the libraries that
// lie beside it, not the other's nor the build's (without CAB32.DLL the first cannot open a
// cabinet that the second extracts).
TEST_F(ProgramTest, InstallsIntoAnyPrefixAndUsesItsOwnLibraries) {
  const fs::path one = root / "one", two = root / "two" / "deeper";
  ASSERT_TRUE(Install(one, root / "install.log")) << ReadFile((root / "install.log").string());
  ASSERT_TRUE(Install(two, root / "install.log")) << ReadFile((root / "install.log").string());
  ASSERT_TRUE(fs::remove(one / PUKONPA_INSTALL_LIBDIR / "CAB32.DLL"));

  const fs::path cab1 = Copy("cab/mszip_cp932.cab", "a/pack.cab");
  const fs::path lzh1 = Copy("lzh/lh5_level2.lzh", "b/pack.lzh");
  ASSERT_TRUE(Run(one / "bin/pukonpa", {cab1.string(), lzh1.string()}));
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(err, "pukonpa: " + cab1.string() + ": CAB 形式書庫を扱うには CAB32.DLL が 必要です。\n");
  ExpectUntouched("a");
  ExpectExtracted("b");

  const fs::path cab2 = Copy("cab/mszip_cp932.cab", "c/pack.cab");
  ASSERT_TRUE(Run(two / "bin/pukonpa", {cab2.string()}));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(err, "");
  ExpectExtracted("c");
}

}  // namespace
