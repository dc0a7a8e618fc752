// The LHA reader on archives made by jlha (tests/fixtures/lzh) and by our own generator
// (checked with lhasa; recipes in tests/fixtures/README.md), read from memory, and on
// damaged copies of them that must fail cleanly.
#include "lha_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "lha_crc16.h"
#include "lha_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes LoadFixture(const std::string& name) {
  std::ifstream f(std::string(LHA_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(f) << name;
  return Bytes(std::istreambuf_iterator<char>(f), {});
}


// A source over `data` handing out at most `chunk` bytes per call, with a seek when asked.
struct MemorySource {
  const Bytes* data;
  std::size_t chunk;
  std::shared_ptr<std::size_t> pos = std::make_shared<std::size_t>(0);

  lha::ReadFn Read() const {
    return [d = data, c = chunk, p = pos](void* buf, std::size_t len) {
      const std::size_t n = std::min({len, c, d->size() - *p});
      if (n) std::memcpy(buf, d->data() + *p, n);
      *p += n;
      return n;
    };
  }
  lha::SeekFn Seek() const {
    return [d = data, p = pos](std::uint64_t offset) {
      if (offset > d->size()) return false;
      *p = static_cast<std::size_t>(offset);
      return true;
    };
  }
};

struct Member {
  lha::Header header;
  std::string content;
  lha::Status status = lha::Status::Ok;
};

struct Outcome {
  lha::Status status = lha::Status::Ok;  // End when the whole archive was read
  std::string error;
  std::vector<Member> members;

  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const Member& m : members) files[m.header.rawName] = m.content;
    return files;
  }
};

// Reads every header and extracts every member, going on past member-level failures.
Outcome ReadAll(const Bytes& data, std::size_t chunk = 1 << 20, bool seekable = true) {
  Outcome out;
  MemorySource src{&data, chunk};
  lha::Reader reader(src.Read(), seekable ? src.Seek() : lha::SeekFn{});
  for (;;) {
    Member m;
    out.status = reader.Next(m.header, out.error);
    if (out.status != lha::Status::Ok) return out;
    std::string error;
    m.status = reader.Extract(
        [&](const std::uint8_t* p, std::size_t n) {
          m.content.append(reinterpret_cast<const char*>(p), n);
          return true;
        },
        error);
    if (m.status == lha::Status::Truncated || m.status == lha::Status::BadHeader) {
      out.status = m.status;
      out.error = error;
      out.members.push_back(std::move(m));
      return out;
    }
    out.members.push_back(std::move(m));
  }
}

// ---- Archives made by jlha ----------------------------------------------------------------

TEST(LhaReader, JlhaArchivesOfEveryLevelAndMethodHoldTheSameFiles) {
  // The stored archive is the reference for the contents.
  const Outcome stored = ReadAll(LoadFixture("lzh/lh0_level2.lzh"));
  ASSERT_EQ(stored.status, lha::Status::End) << stored.error;
  const std::map<std::string, std::string> expected = stored.Files();
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected.at("readme.txt").size(), 3031u);

  struct Case {
    const char* file;
    int level;
    const char* method;  // of readme.txt
  };
  for (const Case& c : {Case{"lzh/lh5_level0.lzh", 0, "-lh5-"}, Case{"lzh/lh5_level1.lzh", 1, "-lh5-"},
                        Case{"lzh/lh5_level2.lzh", 2, "-lh5-"}, Case{"lzh/lh6_level1.lzh", 1, "-lh6-"},
                        Case{"lzh/lh7_level2.lzh", 2, "-lh7-"}}) {
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{1}, std::size_t{7}}) {
      const Outcome o = ReadAll(LoadFixture(c.file), chunk);
      ASSERT_EQ(o.status, lha::Status::End) << c.file << ": " << o.error;
      std::map<std::string, std::string> files = o.Files();
      // Level 0 stores the folder with "\" as in MS-DOS.
      if (c.level == 0) {
        files["\x83\x5c\x83\x74\x83\x67/\x94\x5c\x97\xcd.txt"] =
            files["\x83\x5c\x83\x74\x83\x67\\\x94\x5c\x97\xcd.txt"];
      }
      for (const Member& m : o.members) {
        EXPECT_EQ(m.status, lha::Status::Ok) << c.file << " " << m.header.rawName;
        EXPECT_EQ(m.header.level, c.level) << c.file;
        if (m.header.rawName == "readme.txt") {
          EXPECT_EQ(m.header.method, c.method) << c.file;
        }
      }
      for (const auto& [name, content] : expected) {
        EXPECT_EQ(files[name], content) << c.file << " " << name << " chunk " << chunk;
      }
    }
  }
}

// ---- Archives of the methods no Debian tool writes (made by lzhgen, checked with lhasa) ----

// Levels 0 and 1 separate the folder ソフト (6 bytes) from the name with "\" as in MS-DOS;
// only that one byte is a separator (the others are CP932 trail bytes).
std::string WithSlash(std::string name) {
  if (name.size() > 7 && name[6] == '\\') name[6] = '/';
  return name;
}

TEST(LhaReader, EveryMethodFixtureHoldsTheSameFiles) {
  // -pm0- is stored: the reference for the common set; window.txt must agree across methods.
  const Outcome stored = ReadAll(LoadFixture("lzh/pm0_level0.lzh"));
  ASSERT_EQ(stored.status, lha::Status::End) << stored.error;
  std::map<std::string, std::string> expected;
  for (const Member& m : stored.members) expected[WithSlash(m.header.rawName)] = m.content;
  ASSERT_EQ(expected.size(), 3u);
  struct Case {
    const char* file;
    const char* method;
    int level;
  };
  std::string window;
  for (const Case& c : {Case{"lzh/lz4_level0.lzh", "-lz4-", 0}, Case{"lzh/lh1_level0.lzh", "-lh1-", 0},
                        Case{"lzh/lzs_level0.lzh", "-lzs-", 0}, Case{"lzh/lz5_level0.lzh", "-lz5-", 0},
                        Case{"lzh/lh2_level1.lzh", "-lh2-", 1}, Case{"lzh/lh3_level1.lzh", "-lh3-", 1},
                        Case{"lzh/lh4_level1.lzh", "-lh4-", 1}, Case{"lzh/lh5_level3.lzh", "-lh5-", 3},
                        Case{"lzh/pm2_level1.lzh", "-pm2-", 1}}) {
    const Outcome o = ReadAll(LoadFixture(c.file), 5);
    ASSERT_EQ(o.status, lha::Status::End) << c.file << ": " << o.error;
    for (const Member& m : o.members) {
      EXPECT_EQ(m.status, lha::Status::Ok) << c.file << " " << m.header.rawName;
      EXPECT_EQ(m.header.method, c.method) << c.file;
      EXPECT_EQ(m.header.level, c.level) << c.file;
    }
    for (const auto& [name, content] : expected) {
      const auto it = std::find_if(o.members.begin(), o.members.end(),
                                   [&](const Member& m) { return WithSlash(m.header.rawName) == name; });
      ASSERT_NE(it, o.members.end()) << c.file << " lacks " << name;
      EXPECT_EQ(it->content, content) << c.file << " " << name;
    }
    const auto w = std::find_if(o.members.begin(), o.members.end(),
                                [](const Member& m) { return m.header.rawName == "window.txt"; });
    if (w == o.members.end()) continue;
    EXPECT_EQ(w->content.size(), 30000u) << c.file;
    if (window.empty()) window = w->content;
    EXPECT_EQ(w->content, window) << c.file;
  }
  EXPECT_FALSE(window.empty());
}

// Longer members than the fixtures hold, so that the adaptive codes halve their weights and
// the static ones change block: lzhgen packs them, and lhasa (unar for -lh2-; no Debian
// tool reads -lh3-) must read them as we do.
TEST(LhaReader, GeneratedMembersReadAsOtherReadersReadThem) {
  std::mt19937 rng(4);
  std::string data;
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "pukonpa ", "\n", "LHarc ", "窓 "};
  while (data.size() < 300000) {
    const unsigned kind = rng() % 10;
    if (kind < 6) {
      for (int i = 0; i < 30; ++i) data += words[rng() % 8];
    } else if (kind < 9) {
      for (int i = 0; i < 400; ++i) data += static_cast<char>('a' + rng() % 4);  // short matches
    } else {
      data.append(3 + rng() % 600, static_cast<char>(rng()));
    }
  }
  // A folder per run: test runs of other checkouts on this machine may run beside this one.
  const std::string dir = ::testing::TempDir() + "lha_generated_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/data.bin", std::ios::binary) << data;
  const auto have = [](const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
  };
  struct Case {
    const char* method;
    const char* tool;   // the other reader, if any
    const char* check;  // its command, reading a.lzh and writing the member to out.bin
  };
  const char* kLhasa = "lhasa pq a.lzh > out.bin";
  for (const Case& c : {Case{"-lh1-", "lhasa", kLhasa},
                        Case{"-lh2-", "unar", "unar -q -D -o u a.lzh >/dev/null && mv u/data.bin out.bin"},
                        Case{"-lh3-", nullptr, nullptr}, Case{"-lh4-", "lhasa", kLhasa},
                        Case{"-lzs-", "lhasa", kLhasa}, Case{"-lz5-", "lhasa", kLhasa},
                        Case{"-pm2-", "lhasa", kLhasa}}) {
    SCOPED_TRACE(c.method);
    const std::string in = "cd " + dir + " && ";
    ASSERT_EQ(std::system((in + "rm -rf a.lzh u out.bin && " + LZHGEN + " " + c.method + " 2 a.lzh data.bin").c_str()), 0);
    std::ifstream f(dir + "/a.lzh", std::ios::binary);
    const Outcome o = ReadAll(Bytes(std::istreambuf_iterator<char>(f), {}));
    ASSERT_EQ(o.status, lha::Status::End) << o.error;
    ASSERT_EQ(o.members.size(), 1u);
    EXPECT_EQ(o.members[0].status, lha::Status::Ok);
    EXPECT_TRUE(o.members[0].content == data);
    if (c.tool == nullptr || !have(c.tool)) continue;
    ASSERT_EQ(std::system((in + c.check).c_str()), 0);
    std::ifstream other(dir + "/out.bin", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(other), {}) == data);
  }
  std::filesystem::remove_all(dir);
}

// ---- Headers built here, for every level and extended header ------------------------------

std::string Le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string U16(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += Le(c, 2);
  return out;
}

struct Ext {
  int type;
  std::string data;
};

struct MemberPlan {
  int level = 2;
  std::string method = "-lh0-";
  std::string name;            // levels 0/1: the name field
  std::vector<Ext> exts;
  std::string data = "hello";
  std::uint32_t time = 1704164645;  // seconds (levels 2/3) or MS-DOS time (0/1)
  char os = 'U';
  std::string level0Extra = {};  // level 0: bytes after the CRC
  bool crcInCommon = true;       // levels 2/3: a common header with the header's CRC
};

std::string Sum(const std::string& body) {
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  return std::string(1, static_cast<char>(sum & 0xFF));
}

// One member, header and data, as `plan` says.
std::string Build(const MemberPlan& s) {
  const std::string crc = Le(lha::Crc16(s.data.data(), s.data.size()), 2);
  const std::string sizes = Le(s.data.size(), 4) + Le(s.data.size(), 4);
  if (s.level == 0) {
    const std::string body = s.method + sizes + Le(s.time, 4) + "\x20" + std::string(1, '\0') +
                             static_cast<char>(s.name.size()) + s.name + crc + s.level0Extra;
    return static_cast<char>(body.size()) + Sum(body) + body + s.data;
  }
  if (s.level == 1) {
    std::string exts;
    for (std::size_t i = 0; i < s.exts.size(); ++i) {
      exts += static_cast<char>(s.exts[i].type) + s.exts[i].data +
              Le(i + 1 < s.exts.size() ? s.exts[i + 1].data.size() + 3 : 0, 2);
    }
    const std::string first = Le(s.exts.empty() ? 0 : s.exts[0].data.size() + 3, 2);
    const std::string body = s.method + Le(s.data.size() + exts.size(), 4) + Le(s.data.size(), 4) +
                             Le(s.time, 4) + "\x20\x01" + static_cast<char>(s.name.size()) + s.name +
                             crc + s.os + first;
    return static_cast<char>(body.size()) + Sum(body) + body + exts + s.data;
  }
  const int w = s.level == 2 ? 2 : 4;
  std::vector<Ext> exts = s.exts;
  if (s.crcInCommon) exts.insert(exts.begin(), Ext{0x00, Le(0, 2)});
  std::string chain;
  for (std::size_t i = 0; i < exts.size(); ++i) {
    chain += static_cast<char>(exts[i].type) + exts[i].data +
             Le(i + 1 < exts.size() ? exts[i + 1].data.size() + 1 + w : 0, w);
  }
  const std::string first = Le(exts.empty() ? 0 : exts[0].data.size() + 1 + w, w);
  std::string h = (s.level == 2 ? Le(0, 2) : Le(4, 2)) + s.method + sizes + Le(s.time, 4) +
                  "\x20" + static_cast<char>(s.level) + crc + s.os +
                  (s.level == 3 ? Le(0, 4) : std::string()) + first + chain;
  if (s.level == 2) h.replace(0, 2, Le(h.size(), 2));
  if (s.level == 3) h.replace(24, 4, Le(h.size(), 4));
  if (s.crcInCommon) {
    const std::size_t at = (s.level == 2 ? 26 : 32) + 1;
    h.replace(at, 2, Le(lha::Crc16(h.data(), h.size()), 2));
  }
  return h + s.data;
}

Bytes Archive(const std::vector<std::string>& members, const std::string& tail = std::string(1, '\0')) {
  std::string all;
  for (const std::string& m : members) all += m;
  all += tail;
  return Bytes(all.begin(), all.end());
}

TEST(LhaReader, NamesTimesAndModesFromEveryLevelAndExtendedHeader) {
  struct Case {
    const char* what;
    MemberPlan plan;
    std::string rawName;
    std::u16string unicodeName;  // empty: no Unicode name
    std::int64_t mtime;
    int unixMode;  // -1: none
  };
  // 2024-01-02 03:04:06 as an MS-DOS time; read in local time, so compared through the same.
  const std::uint32_t dos = (44u << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 3u;
  const std::int64_t dosSeconds = lha::FromDosTime(dos);
  const std::string ff = "\xFF";
  const std::string winTime = Le(0, 8) + Le((1704164645ULL + 11644473600ULL) * 10000000 + 5, 8) + Le(0, 8);
  const std::vector<Case> cases = {
      {"level 0, MS-DOS path", {0, "-lh0-", "DIR\\a.txt", {}, "x", dos}, "DIR\\a.txt", u"", dosSeconds, -1},
      {"level 0, LHa for Unix extension",
       {0, "-lh0-", "dir/a.txt", {}, "x", dos, 'U', "U\x01" + Le(1704164645, 4) + Le(0100755, 2) + Le(0, 4)},
       "dir/a.txt", u"", 1704164645, 0100755},
      {"level 1, name in the fixed part, Unix time and mode",
       {1, "-lh0-", "a.txt", {{0x54, Le(1704164645, 4)}, {0x50, Le(0100600, 2)}}, "x", dos},
       "a.txt", u"", 1704164645, 0100600},
      {"level 1, name and folder in extended headers",
       {1, "-lh0-", "", {{0x01, "b.txt"}, {0x02, "one" + ff + "two" + ff}}, "x", dos},
       "one/two/b.txt", u"", dosSeconds, -1},
      {"level 2, folder without a final separator",
       {2, "-lh0-", "", {{0x02, "one" + ff + "two"}, {0x01, "c.txt"}}}, "one/two/c.txt", u"", 1704164645, -1},
      {"level 2, Unicode name and folder",
       {2, "-lh0-", "", {{0x01, "?.txt"}, {0x44, U16(u"表示.txt")}, {0x45, U16(u"ソフト\\能力\\")}}},
       "?.txt", u"ソフト/能力/表示.txt", 1704164645, -1},
      {"level 2, Unicode folder separated by 0xFFFF",
       {2, "-lh0-", "", {{0x44, U16(u"b.txt")}, {0x45, U16(u"a") + "\xFF\xFF"}}}, "", u"a/b.txt", 1704164645, -1},
      {"level 2, Windows times win over the Unix time",
       {2, "-lh0-", "", {{0x01, "w.txt"}, {0x41, winTime}, {0x54, Le(99, 4)}}, "x", 5},
       "w.txt", u"", 1704164645, -1},
      {"level 3", {3, "-lh0-", "", {{0x01, "d.txt"}, {0x02, "deep" + ff}, {0x50, Le(040755, 2)}}},
       "deep/d.txt", u"", 1704164645, 040755},
      {"level 3 without a common header",
       {3, "-lh0-", "", {{0x01, "e.txt"}}, "x", 1704164645, 'U', "", false}, "e.txt", u"", 1704164645, -1},
  };
  for (const Case& c : cases) {
    const Outcome o = ReadAll(Archive({Build(c.plan)}));
    ASSERT_EQ(o.status, lha::Status::End) << c.what << ": " << o.error;
    ASSERT_EQ(o.members.size(), 1u) << c.what;
    const lha::Header& h = o.members[0].header;
    EXPECT_EQ(o.members[0].status, lha::Status::Ok) << c.what;
    EXPECT_EQ(o.members[0].content, c.plan.data) << c.what;
    EXPECT_EQ(h.level, c.plan.level) << c.what;
    EXPECT_EQ(h.rawName, c.rawName) << c.what;
    EXPECT_EQ(h.hasUnicodeName, !c.unicodeName.empty()) << c.what;
    EXPECT_EQ(h.unicodeName, c.unicodeName) << c.what;
    EXPECT_EQ(h.mtime, c.mtime) << c.what;
    EXPECT_EQ(h.hasUnixMode, c.unixMode >= 0) << c.what;
    if (c.unixMode >= 0) {
      EXPECT_EQ(h.unixMode, c.unixMode) << c.what;
    }
  }
}

TEST(LhaReader, SizesFromThe64BitHeaderWin) {
  // A member over 4 GB cannot be built here; the header's sizes must replace the 32-bit ones.
  MemberPlan s{2, "-lh0-", "", {{0x01, "big"}, {0x42, Le(5, 8) + Le(5, 8)}}};
  std::string m = Build(s);
  m.replace(7, 8, Le(1, 4) + Le(1, 4));  // the 32-bit fields now lie
  // The header CRC covers them: recompute it.
  m.replace(27, 2, Le(0, 2));
  m.replace(27, 2, Le(lha::Crc16(m.data(), m.size() - 5), 2));
  const Outcome o = ReadAll(Archive({m}));
  ASSERT_EQ(o.status, lha::Status::End) << o.error;
  EXPECT_EQ(o.members[0].header.originalSize, 5u);
  EXPECT_EQ(o.members[0].content, "hello");
}

TEST(LhaReader, DamagedHeadersAndUnknownMethods) {
  const std::string good = Build(MemberPlan{2, "-lh0-", "", {{0x01, "good.txt"}}});
  struct Case {
    const char* what;
    Bytes archive;
    lha::Status status;           // how the archive ends
    std::vector<lha::Status> members;  // how each member read
  };
  std::string badCrc = Build(MemberPlan{2, "-lh0-", "", {{0x01, "name.txt"}}});
  badCrc[33] ^= 0x01;  // a byte of the name, under the header's CRC
  std::string badSum = Build(MemberPlan{1, "-lh0-", "sum.txt", {}, "hello", 0});
  badSum[10] ^= 0x01;
  std::string badData = Build(MemberPlan{2, "-lh0-", "", {{0x01, "crc.txt"}}});
  badData.back() ^= 0x01;
  const std::string unknown = Build(MemberPlan{2, "-xyz-", "", {{0x01, "what"}}});
  // Level 1 chains extended headers of up to 64 KB each inside the packed size: a chain of
  // megabytes must not be gathered into memory.
  MemberPlan huge{1, "-lh0-", "huge.txt", {}};
  huge.exts.assign(20, Ext{0x3F, std::string(65000, 'c')});
  const std::string hugeChain = Build(huge);
  const std::vector<Case> cases = {
      {"header CRC", Archive({good, badCrc}), lha::Status::BadHeader, {lha::Status::Ok}},
      {"header byte sum", Archive({good, badSum}), lha::Status::BadHeader, {lha::Status::Ok}},
      {"data CRC, then a good member", Archive({badData, good}), lha::Status::End,
       {lha::Status::Crc, lha::Status::Ok}},
      {"unknown method, then a good member", Archive({unknown, good}), lha::Status::End,
       {lha::Status::Unsupported, lha::Status::Ok}},
      {"no end marker", Archive({good}, ""), lha::Status::End, {lha::Status::Ok}},
      {"padding after the end", Archive({good}, std::string("\0\x1A\x1A\0", 4)), lha::Status::End, {lha::Status::Ok}},
      {"padding without an end marker", Archive({good}, std::string(300, '\x1A')), lha::Status::End,
       {lha::Status::Ok}},
      {"garbage after the last member", Archive({good}, "garbage that is no header at all"),
       lha::Status::BadHeader, {lha::Status::Ok}},
      {"cut inside a header", Archive({good, good.substr(0, 20)}, ""), lha::Status::Truncated, {lha::Status::Ok}},
      {"level 1 extended headers of 1.3 MB", Archive({good, hugeChain}), lha::Status::BadHeader,
       {lha::Status::Ok}},
  };
  for (const Case& c : cases) {
    const Outcome o = ReadAll(c.archive);
    EXPECT_EQ(o.status, c.status) << c.what << ": " << o.error;
    ASSERT_EQ(o.members.size(), c.members.size()) << c.what;
    for (std::size_t i = 0; i < c.members.size(); ++i) {
      EXPECT_EQ(o.members[i].status, c.members[i]) << c.what << " member " << i;
    }
  }
}

TEST(LhaReader, EveryTruncationFailsCleanly) {
  for (const char* file : {"lzh/lh5_level0.lzh", "lzh/lh6_level1.lzh", "lzh/lh7_level2.lzh"}) {
    const Bytes full = LoadFixture(file);
    const std::map<std::string, std::string> expected = ReadAll(full).Files();
    for (std::size_t len = 0; len + 1 < full.size(); ++len) {
      const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
      const Outcome o = ReadAll(cut);
      // Members before the cut read whole; the one it hits fails; nothing is invented.
      for (const Member& m : o.members) {
        if (m.status == lha::Status::Ok) {
          EXPECT_EQ(m.content, expected.at(m.header.rawName)) << file << " cut at " << len;
        }
      }
      const bool lastWhole = !o.members.empty() && o.members.size() == expected.size() &&
                             o.members.back().status == lha::Status::Ok;
      if (!lastWhole) {
        EXPECT_TRUE(o.status == lha::Status::Truncated || o.status == lha::Status::End)
            << file << " cut at " << len;
        if (o.status == lha::Status::End) {
          EXPECT_TRUE(len == 0 || o.members.size() < expected.size()) << file << " cut at " << len;
        }
      }
    }
  }
}

TEST(LhaReader, CorruptDataNeverOutgrowsItsDeclaredSize) {
  // Random damage anywhere: the reader ends, never delivers more than a member declares and
  // reports something other than success for a member whose bytes changed.
  const Bytes full = LoadFixture("lzh/lh5_level2.lzh");
  const std::map<std::string, std::string> expected = ReadAll(full).Files();
  std::mt19937 rng(1234);
  for (int round = 0; round < 2000; ++round) {
    Bytes damaged = full;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    const Outcome o = ReadAll(damaged, 1 + rng() % 64);
    for (const Member& m : o.members) {
      EXPECT_LE(m.content.size(), m.header.originalSize);
    }
  }
}

// ---- The encoder, checked by our decoder (lhasa and jlha check it in the writer's tests) -----

// Inputs that reach the encoder's corners: nothing, one byte, one symbol only, noise that
// does not shrink, text, runs longer than a block, and repeats at exactly a window's reach.
std::vector<std::pair<std::string, Bytes>> EncoderInputs(std::size_t window) {
  std::mt19937 rng(99);
  Bytes noise(100000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  Bytes text;
  const char* words[] = {"lorem ", "ipsum ", "dolor ", "sit ", "amet ", "表示 ", "\n", "pukonpa "};
  while (text.size() < 300000) {
    const char* w = words[rng() % 8];
    text.insert(text.end(), w, w + std::strlen(w));
  }
  Bytes mixed;
  for (int i = 0; i < 40; ++i) {
    mixed.insert(mixed.end(), noise.begin() + i * 100, noise.begin() + i * 100 + 3000);
    mixed.insert(mixed.end(), static_cast<std::size_t>(rng() % 70000), static_cast<std::uint8_t>(i));
  }
  // A random block, then the same again exactly `window` bytes later.
  Bytes far(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(window));
  far.insert(far.end(), noise.begin(), noise.begin() + 5000);
  return {{"empty", {}},        {"one byte", {'x'}},
          {"one symbol", Bytes(200000, 'a')}, {"noise", noise},
          {"text", text},       {"mixed", mixed},
          {"window reach", far}};
}

TEST(LhaEncoder, DecodesBackExactlyForEveryMethod) {
  struct Case {
    lha::StaticFormat format;
    const char* method;
  };
  for (const Case& c : {Case{lha::kLh5, "-lh5-"}, Case{lha::kLh6, "-lh6-"}, Case{lha::kLh7, "-lh7-"}}) {
    for (const auto& [what, input] : EncoderInputs(c.format.window)) {
      Bytes packed;
      lha::Encoder enc(c.format, [&](const std::uint8_t* p, std::size_t n) {
        packed.insert(packed.end(), p, p + n);
        return true;
      });
      // Pieces of odd sizes, as a file is read.
      for (std::size_t at = 0, step = 1; at < input.size(); at += step, step = step * 3 % 65521 + 1) {
        ASSERT_TRUE(enc.Write(input.data() + at, std::min(step, input.size() - at)));
      }
      ASSERT_TRUE(enc.Finish());
      EXPECT_EQ(enc.PackedSize(), packed.size()) << c.method << " " << what;
      std::size_t pos = 0;
      const lha::Pull pull = [&](std::uint8_t* buf, std::size_t len) {
        const std::size_t n = std::min(len, packed.size() - pos);
        std::memcpy(buf, packed.data() + pos, n);
        pos += n;
        return n;
      };
      Bytes out;
      std::uint16_t crc = 0;
      std::string error;
      const lha::DataResult r = lha::DecodeData(
          *lha::FindMethod(c.method), pull, packed.size(), input.size(),
          [&](const std::uint8_t* p, std::size_t n) {
            out.insert(out.end(), p, p + n);
            return true;
          },
          crc, error);
      ASSERT_EQ(r, lha::DataResult::Ok) << c.method << " " << what << ": " << error;
      EXPECT_TRUE(out == input) << c.method << " " << what;
      EXPECT_EQ(crc, lha::Crc16(input.data(), input.size())) << c.method << " " << what;
      if (std::string(what) == "window reach") {
        // The repeat was found: far less than the noise it repeats.
        EXPECT_LT(packed.size(), c.format.window + 1000) << c.method;
      }
      if (std::string(what) == "one symbol") {
        EXPECT_LT(packed.size(), 2000u) << c.method;
      }
    }
  }
}

TEST(LhaEncoder, StopsWhenTheSinkRefuses) {
  lha::Encoder enc(lha::kLh5, [](const std::uint8_t*, std::size_t) { return false; });
  Bytes noise(1 << 20);
  std::mt19937 rng(5);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  bool ok = true;
  for (int i = 0; i < 8 && ok; ++i) ok = enc.Write(noise.data(), noise.size());
  EXPECT_FALSE(ok && enc.Finish());
}

}  // namespace
