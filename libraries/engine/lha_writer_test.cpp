// The LHA writer end to end through the engine: trees packed with every method read back by
// our reader, by lhasa and by jlha (names, bytes, times); updating, freshening, adding and
// removing keep untouched members byte for byte; failures leave the archive as it was.
#include "lha_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "lha_reader.h"

namespace fs = std::filesystem;

namespace {

using engine::Command;
using engine::PackMode;
using engine::Request;
using engine::Result;

// Each Scratch gets its own folder under the temp directory, named by process id and a counter. It
// removes that folder and everything in it when destroyed.
struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("lha_writer_test." + std::to_string(::getpid()) + "." +
                                               std::to_string(++serial));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() { fs::remove_all(dir); }
  fs::path operator/(const std::string& rel) const { return dir / rel; }
  // One counter is shared by every Scratch, so two of them in one process never share a folder.
  static inline int serial = 0;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// After writing the data, sets the permissions and sets both access and modification times to
// mtime in whole seconds, so that packing sees a known time.
void Put(const fs::path& p, const std::string& data, std::int64_t mtime, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
  fs::permissions(p, perms);
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Files below `dir` (relative name -> content), folders as "name/" -> "".
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    // Folders are keyed with a trailing slash and empty content, so two trees compare equal only
    // if their folders match too.
    out[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : Slurp(e.path());
  }
  return out;
}

std::int64_t MTime(const fs::path& p) {
  struct stat st {};
  // A failed stat leaves st zeroed, so a missing file reads as time 0.
  stat(p.c_str(), &st);
  return st.st_mtime;
}

// Names are taken relative to base, with recursion on. The default Add mode and empty method leave
// the writer's defaults in force.
Result Pack(const fs::path& archive, const fs::path& base, std::vector<std::string> names,
            PackMode mode = PackMode::Add, const std::string& method = "",
            const engine::ProgressFn& progress = {}) {
  Request r;
  r.command = Command::Pack;
  r.archive = archive.string();
  r.format = engine::Format::Lha;
  r.select.patterns = std::move(names);
  r.pack.baseDir = base.string();
  r.pack.mode = mode;
  r.pack.method = method;
  r.pack.recurse = true;
  return engine::Run(r, progress);
}

Result Extract(const fs::path& archive, const fs::path& dest) {
  Request r;
  r.archive = archive.string();
  r.destDir = dest.string();
  return engine::Run(r);
}

// Each member of `archive`: header and raw bytes (header and packed data) by name.
struct Stored {
  lha::Header header;
  std::string raw;
};
// Walks the archive's bytes in memory with a reader given only a read callback. Each member's raw
// bytes are its header plus packed data, cut from the header offset. Keys are the stored byte
// names, so CP932 names appear here as CP932.
std::map<std::string, Stored> Members(const fs::path& archive) {
  const std::string bytes = Slurp(archive);
  std::size_t pos = 0;
  lha::Reader reader([&](void* buf, std::size_t len) {
    // Copies whatever is left, which drops to 0 at the end.
    const std::size_t n = std::min(len, bytes.size() - pos);
    std::memcpy(buf, bytes.data() + pos, n);
    pos += n;
    return n;
  });
  std::map<std::string, Stored> out;
  for (;;) {
    lha::Header h;
    std::string error;
    // Any status other than Ok, the end included, stops the walk.
    if (reader.Next(h, error) != lha::Status::Ok) break;
    const std::uint64_t at = reader.HeaderOffset();
    out[h.rawName] = {h, bytes.substr(at, h.headerSize + h.packedSize)};
  }
  return out;
}

bool Have(const char* tool) {
  // command -v exits 0 only when the tool is found; otherwise the checks that need it are left
  // out.
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int Shell(const std::string& line) { return std::system(line.c_str()); }

// CP932 bytes of a UTF-8 name, as lhasa writes it to disk.
std::string Cp932(const std::string& utf8) {
  std::string out;
  // iconv turns the UTF-8 name into CP932 bytes. The name is placed inside single quotes, so it
  // must not contain one itself.
  FILE* p = popen(("printf '%s' '" + utf8 + "' | iconv -f UTF-8 -t CP932").c_str(), "r");
  for (int c; (c = fgetc(p)) != EOF;) out += static_cast<char>(c);
  pclose(p);
  return out;
}

constexpr std::int64_t kTime = 1614834367;  // 2021-03-04 05:06:07 UTC

// A tree with the shapes a packer must get right.
std::map<std::string, std::string> MakeTree(const fs::path& dir) {
  // A fixed seed keeps noise and text the same on every run. The random bytes do not compress, so
  // they must end up stored, while the repeated text does compress.
  std::mt19937 rng(3);
  std::string noise(100000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  std::string text;
  while (text.size() < 300000) text += "line " + std::to_string(rng() % 1000) + " of the pukonpa packing test\n";
  const std::map<std::string, std::string> files = {
      {"readme.txt", text},       {"noise.bin", noise},     {"empty.txt", ""},
      {"sub/日本語.txt", "日本語\n"}, {"sub/表示.txt", "表示\n"}, {"sub/deep/café.txt", "café\n"},
  };
  // Only readme.txt gets 0600, so that extraction can be checked for restoring permissions.
  for (const auto& [name, data] : files) Put(dir / name, data, kTime, name == "readme.txt" ? fs::perms(0600) : fs::perms(0644));
  // An empty folder, which only a folder member can carry.
  fs::create_directories(dir / "empty");
  return files;
}

TEST(LhaWriter, PackedTreesReadBackByOursLhasaAndJlha) {
  // The empty method stands for the default, -lh5-.
  for (const std::string method : {"", "-lh6-", "-lh7-", "-lh0-"}) {
    SCOPED_TRACE("method " + method);
    Scratch t;
    const std::map<std::string, std::string> files = MakeTree(t / "src");
    const Result r = Pack(t / "a.lzh", t / "src", {"*"}, PackMode::Add, method);
    ASSERT_EQ(r.code, engine::kOk) << r.text;

    // Headers: level 2, the name in CP932 where it fits, always the UTF-16 name.
    const std::map<std::string, Stored> stored = Members(t / "a.lzh");
    // Nine members: the six files, plus the folders empty/, sub/ and sub/deep/.
    ASSERT_EQ(stored.size(), 9u);
    for (const auto& [raw, m] : stored) {
      EXPECT_EQ(m.header.level, 2) << raw;
      EXPECT_TRUE(m.header.hasUnicodeName) << raw;
    }
    // 表示 has a CP932 form, so its stored byte name is CP932 and would not be found under its UTF-8
    // bytes.
    EXPECT_EQ(stored.count(Cp932("sub/表示.txt")), 1u);
    EXPECT_EQ(stored.count("sub/deep/café.txt"), 1u);  // é has no CP932 form: UTF-8
    const std::string expected = method.empty() ? "-lh5-" : method;
    EXPECT_EQ(stored.at("readme.txt").header.method, expected);
    // The random noise ends up -lh0- under every method, because packing does not shrink it.
    EXPECT_EQ(stored.at("noise.bin").header.method, "-lh0-");  // does not shrink
    EXPECT_EQ(stored.at("empty/").header.method, "-lhd-");

    // Ours: the same tree, times and permissions.
    ASSERT_EQ(Extract(t / "a.lzh", t / "ours").code, engine::kOk);
    std::map<std::string, std::string> want = files;
    // Contents also lists folders; sub/ and sub/deep/ come from the files' paths.
    for (const char* folder : {"empty/", "sub/", "sub/deep/"}) want[folder] = "";
    EXPECT_EQ(Contents(t / "ours"), want);
    EXPECT_EQ(MTime(t / "ours/readme.txt"), kTime);
    EXPECT_EQ(fs::status(t / "ours/readme.txt").permissions(), fs::perms(0600));

    if (Have("lhasa")) {
      // lhasa writes names as stored; its test checks every CRC.
      EXPECT_EQ(Shell("cd " + (t / "").string() + " && lhasa t a.lzh >/dev/null"), 0);
      fs::create_directories(t / "lhasa");
      ASSERT_EQ(Shell("cd " + (t / "lhasa").string() + " && lhasa xq ../a.lzh"), 0);
      for (const auto& [name, data] : files) {
        // The tool names files by their stored bytes: CP932 for all of them except café, whose
        // stored name is UTF-8.
        const std::string onDisk = name == "sub/deep/café.txt" ? name : Cp932(name);
        EXPECT_EQ(Slurp(t / "lhasa" / onDisk), data) << name;
        EXPECT_EQ(MTime(t / "lhasa" / onDisk), kTime) << name;
      }
    }
    if (Have("jlha")) {
      // jlha reads the CP932 names ("y") and restores no times; its listing shows the files'.
      fs::create_directories(t / "jlha");
      ASSERT_EQ(Shell("cd " + (t / "jlha").string() + " && jlha xy ../a.lzh >/dev/null 2>&1"), 0);
      for (const auto& [name, data] : files) {
        // café is left out because its stored bytes are UTF-8, not CP932, which this mode reads.
        if (name != "sub/deep/café.txt") {
          EXPECT_EQ(Slurp(t / "jlha" / name), data) << name;
        }
      }
      // The listing should show the test's date exactly six times, once for each file.
      EXPECT_EQ(Shell("cd " + (t / "").string() + " && jlha v a.lzh | grep -c 'Mar 04  2021' | grep -qx 6"), 0);
    }
  }
}

// Members an update leaves alone keep their bytes; replaced ones keep their place.
TEST(LhaWriter, UpdateFreshenAddAndRemove) {
  struct Case {
    const char* what;
    Command command;
    PackMode mode;
    std::vector<std::string> names;
    std::vector<std::string> order;     // members after, in archive order
    std::vector<std::string> replaced;  // of those, the ones written anew
  };
  // After the first pack, a.txt's source becomes newer, b.txt's older and d.txt new, while c.txt
  // exists only in the archive. Add replaces b.txt even though its source is older, and Delete
  // drops b.txt plus c.txt through the pattern c*.
  const std::vector<Case> cases = {
      {"update: newer replaced, older kept, new added", Command::Pack, PackMode::Update,
       {"a.txt", "b.txt", "d.txt"}, {"a.txt", "b.txt", "c.txt", "d.txt"}, {"a.txt", "d.txt"}},
      {"freshen: newer replaced, nothing added", Command::Pack, PackMode::Freshen,
       {"a.txt", "b.txt", "d.txt"}, {"a.txt", "b.txt", "c.txt"}, {"a.txt"}},
      {"add: every name given replaced or added", Command::Pack, PackMode::Add,
       {"b.txt", "d.txt"}, {"a.txt", "b.txt", "c.txt", "d.txt"}, {"b.txt", "d.txt"}},
      {"remove", Command::Delete, PackMode::Add, {"b.txt", "c*"}, {"a.txt"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch t;
    // All three files first get the same time, kTime.
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) Put(t / "src" / n, std::string(n) + " first\n", kTime);
    ASSERT_EQ(Pack(t / "a.lzh", t / "src", {"a.txt", "b.txt", "c.txt"}).code, engine::kOk);
    const std::map<std::string, Stored> before = Members(t / "a.lzh");
    Put(t / "src/a.txt", "a second\n", kTime + 100);  // newer
    Put(t / "src/b.txt", "b second\n", kTime - 100);  // older
    Put(t / "src/d.txt", "d second\n", kTime);        // new
    Request r;
    r.command = c.command;
    r.archive = (t / "a.lzh").string();
    r.format = engine::Format::Lha;
    r.select.patterns = c.names;
    r.pack.baseDir = (t / "src").string();
    r.pack.mode = c.mode;
    const Result result = engine::Run(r);
    ASSERT_EQ(result.code, engine::kOk) << result.text;
    const std::map<std::string, Stored> after = Members(t / "a.lzh");
    std::vector<std::pair<std::uint64_t, std::string>> order;
    for (const auto& [name, m] : after) order.emplace_back(0, name);
    // Archive order from the raw bytes' positions.
    const std::string bytes = Slurp(t / "a.lzh");
    // Each member's raw bytes include its header and name, so find locates that member's own place
    // in the file.
    for (auto& [at, name] : order) at = bytes.find(after.at(name).raw);
    std::sort(order.begin(), order.end());
    std::vector<std::string> names;
    for (const auto& o : order) names.push_back(o.second);
    EXPECT_EQ(names, c.order);
    for (const std::string& name : c.order) {
      const bool replaced = std::find(c.replaced.begin(), c.replaced.end(), name) != c.replaced.end();
      if (replaced) continue;
      ASSERT_EQ(before.count(name), 1u) << name;
      // Untouched members must match their bytes from before, header included.
      EXPECT_EQ(after.at(name).raw, before.at(name).raw) << name << " was not kept byte for byte";
    }
    ASSERT_EQ(Extract(t / "a.lzh", t / "out").code, engine::kOk);
    for (const std::string& name : c.order) {
      const bool replaced = std::find(c.replaced.begin(), c.replaced.end(), name) != c.replaced.end();
      // A replaced member holds the second content: a.txt holds "a second\n".
      EXPECT_EQ(Slurp(t / "out" / name), replaced ? name.substr(0, 1) + " second\n" : name + " first\n") << name;
    }
  }
}

// Runs `body` in a child process (for limits that must not reach the test itself).
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  // The body's value becomes the child's exit status; only its low 8 bits survive.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that ends by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LhaWriter, FailuresLeaveTheArchiveAsItWas) {
  struct Case {
    const char* what;
    int code;
    std::function<Result(const Scratch&)> run;
  };
  const std::vector<Case> cases = {
      {"a name that is not there", engine::kErrSource,
       [](const Scratch& t) { return Pack(t / "a.lzh", t / "src", {"big.bin", "missing.txt"}); }},
      {"stopped by the owner window at the second member", engine::kErrAborted,
       [](const Scratch& t) {
         int begins = 0;
         return Pack(t / "a.lzh", t / "src", {"big.bin", "more.txt"}, PackMode::Add, "",
                     [&](engine::Stage stage, const engine::Item&, std::uint64_t, const std::string&) {
                       // Refusing the second Begin stops the pack at more.txt, after big.bin has
                       // been written.
                       return !(stage == engine::Stage::Begin && ++begins == 2);
                     });
       }},
      {"stopped in the middle of a large member", engine::kErrAborted,
       [](const Scratch& t) {
         return Pack(t / "a.lzh", t / "src", {"big.bin"}, PackMode::Add, "",
                     [&](engine::Stage stage, const engine::Item&, std::uint64_t, const std::string&) {
                       // Refusing the first Progress event stops big.bin partway; at 3 MiB, it
                       // produces one after its first MiB.
                       return stage != engine::Stage::Progress;
                     });
       }},
      {"removing a name no member has", engine::kErrSource,
       [](const Scratch& t) {
         Request r;
         r.command = Command::Delete;
         r.archive = (t / "a.lzh").string();
         r.format = engine::Format::Lha;
         r.select.patterns = {"nothing.txt"};
         return engine::Run(r);
       }},
      {"a full disk", engine::kErrWrite,
       [](const Scratch& t) {
         const int code = InChild([&] {
           // With SIGXFSZ ignored, writes past the limit fail with an error instead of killing the
           // child.
           signal(SIGXFSZ, SIG_IGN);
           // A 200000-byte limit on file size, far below big.bin's 3 MiB stored under -lh0-.
           const rlimit limit{200000, 200000};
           setrlimit(RLIMIT_FSIZE, &limit);
           return Pack(t / "a.lzh", t / "src", {"big.bin"}, PackMode::Add, "-lh0-").code;
         });
         Result r;
         // Only the low byte of the code survives the exit status, so a match is mapped back to
         // kErrWrite.
         r.code = code == (engine::kErrWrite & 0xFF) ? engine::kErrWrite : code;
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch t;
    Put(t / "src/old.txt", "old\n", kTime);
    ASSERT_EQ(Pack(t / "a.lzh", t / "src", {"old.txt"}).code, engine::kOk);
    const std::string before = Slurp(t / "a.lzh");
    std::string big;
    // Lines of numbers until the text reaches 3 MiB: the data packs, and it is large enough to
    // produce progress events.
    for (std::uint64_t i = 0; big.size() < (3u << 20); ++i) big += std::to_string(i * 7919 % 100003) + "\n";
    Put(t / "src/big.bin", big, kTime);
    Put(t / "src/more.txt", "more\n", kTime);
    EXPECT_EQ(c.run(t).code, c.code);
    // Whatever failed, the archive must be byte for byte as before.
    EXPECT_EQ(Slurp(t / "a.lzh"), before);
    // Nothing else is left beside it.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(t.dir)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // No temporary file may be left beside the archive.
    EXPECT_EQ(left, (std::vector<std::string>{"a.lzh", "src"}));
  }
}

TEST(LhaWriter, AnArchiveNeverPacksItself) {
  Scratch t;
  Put(t / "a.txt", "a\n", kTime);
  ASSERT_EQ(Pack(t / "a.lzh", t.dir, {"a.txt"}).code, engine::kOk);
  // Packing "*" from the archive's own folder must not take in a.lzh, so only a.txt remains a
  // member.
  const Result r = Pack(t / "a.lzh", t.dir, {"*"});
  ASSERT_EQ(r.code, engine::kOk) << r.text;
  const std::map<std::string, Stored> members = Members(t / "a.lzh");
  EXPECT_EQ(members.size(), 1u);
  EXPECT_EQ(members.count("a.txt"), 1u);
}

}  // namespace
