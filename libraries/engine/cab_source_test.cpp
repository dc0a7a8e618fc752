// Our cabinet reader against libarchive's: gcab's fixtures (tests/fixtures, recipes in its
// README), cabinets our writer makes, and cabinets of several folders made here, stored and
// MSZIP, whose blocks reach back into the blocks before them: the same members, names, times,
// modes and data. What ours leaves alone goes to libarchive whole; damage in a folder costs
// the members from there to the folder's end; folders decoded on every core give what one
// core gives.
#include "cab_source.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cab_checksum.h"
#include "cab_format.h"
#include "core_run_test_util.h"
#include "engine.h"
#include "test_support.h"
#include "utf8_locale.h"

namespace fs = std::filesystem;

namespace {

using engine_test::CoreCase;

using engine::Entry;
using engine::ReadStatus;

using engine_test::ReadFile;
using engine_test::WriteFile;

std::string Fixture(const std::string& rel) { return engine_test::SourcePath("tests/fixtures/" + rel); }

// Text from a vocabulary, so that deflate finds copies, also across a block's start.
std::string Text(std::size_t size, unsigned seed) {
  static const char* const words[] = {"ぷこんぱ ", "cabinet ", "folder ", "block ", "data ",
                                      "表示 ", "能力 ", "\n"};
  std::mt19937 gen(seed);
  std::string out;
  while (out.size() < size) out += words[gen() % 8];
  out.resize(size);
  return out;
}

// --- Cabinets made here: folders of members, each folder stored or MSZIP in 32 KiB blocks,
// an MSZIP block deflated with the 32 KiB before it as its dictionary (as Windows' cabinet
// maker does), each block with its checksum (the function shared with our writer, whose
// cabinets libgcab checks; the fixtures' checksums are gcab's).
struct CabMember {
  std::string name;
  std::string data;
  std::uint16_t attributes = 0x20;
};
struct CabFolder {
  bool mszip = true;
  std::vector<CabMember> members;
};

void Put(std::string& s, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
}

std::string Deflated(const std::string& block, const std::string& history) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (!history.empty()) {
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(history.data()),
                         static_cast<uInt>(history.size()));
  }
  std::string out(block.size() + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
  z.avail_in = static_cast<uInt>(block.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return "CK" + out;
}

std::string MakeCab(const std::vector<CabFolder>& folders) {
  std::string files, data;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // per folder: offset, count
  std::size_t fileCount = 0;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    std::string stream;
    for (const CabMember& m : folders[f].members) {
      Put(files, static_cast<std::uint32_t>(m.data.size()), 4);
      Put(files, static_cast<std::uint32_t>(stream.size()), 4);
      Put(files, static_cast<std::uint32_t>(f), 2);
      Put(files, 0x5822, 2);  // 2024-01-02
      Put(files, 0x1882, 2);  // 03:04:04
      Put(files, m.attributes, 2);
      files += m.name + '\0';
      stream += m.data;
      ++fileCount;
    }
    std::uint32_t count = 0;
    const std::size_t start = data.size();
    for (std::size_t at = 0; at < stream.size(); at += 32768, ++count) {
      const std::string block = stream.substr(at, 32768);
      const std::string history = stream.substr(at < 32768 ? 0 : at - 32768, std::min<std::size_t>(at, 32768));
      const std::string stored = folders[f].mszip ? Deflated(block, history) : block;
      std::string sizes;
      Put(sizes, static_cast<std::uint32_t>(stored.size()), 2);
      Put(sizes, static_cast<std::uint32_t>(block.size()), 2);
      const auto* bytes = reinterpret_cast<const unsigned char*>(stored.data());
      Put(data, engine::CabChecksum(reinterpret_cast<const unsigned char*>(sizes.data()), 4,
                                    engine::CabChecksum(bytes, stored.size(), 0)),
          4);
      data += sizes + stored;
    }
    blocks.emplace_back(static_cast<std::uint32_t>(start), count);
  }
  const std::size_t tables = 36 + 8 * folders.size();
  const std::size_t dataAt = tables + files.size();
  std::string cab = "MSCF";
  Put(cab, 0, 4);
  Put(cab, static_cast<std::uint32_t>(dataAt + data.size()), 4);
  Put(cab, 0, 4);
  Put(cab, static_cast<std::uint32_t>(tables), 4);
  Put(cab, 0, 4);
  cab += "\x03\x01";
  Put(cab, static_cast<std::uint32_t>(folders.size()), 2);
  Put(cab, static_cast<std::uint32_t>(fileCount), 2);
  Put(cab, 0, 2);  // flags
  Put(cab, 0x1234, 2);
  Put(cab, 0, 2);
  for (std::size_t f = 0; f < folders.size(); ++f) {
    Put(cab, static_cast<std::uint32_t>(dataAt + blocks[f].first), 4);
    Put(cab, blocks[f].second, 2);
    Put(cab, folders[f].mszip ? 1 : 0, 2);
  }
  return cab + files + data;
}

// Three folders: MSZIP, stored, MSZIP; members across block edges, an empty one, a read-only
// and an executable one, a UTF-8 name flagged and a CP932 name with a 0x5C trail byte.
std::vector<CabFolder> ThreeFolders(std::size_t large) {
  return {
      {true,
       {{"readme.txt", Text(100, 1)},
        {"big/one.txt", Text(large, 2)},
        {"empty.txt", ""},
        {"\x95\x5c\x8e\xa6.txt", Text(40000, 3), 0x01},
        {"tail.txt", Text(5, 4)}}},
      {false, {{"stored/a.bin", Text(70000, 5)}, {"stored/b.bin", Text(large, 6), 0x40}}},
      {true, {{"表示/two.txt", Text(large + 7, 7), 0xA0}, {"last.txt", Text(33000, 8)}}},
  };
}

// One member as a reader gives it: its header, data and how the data ended.
struct Read {
  Entry entry;
  std::string data;
  ReadStatus status = ReadStatus::Ok;
  int code = 0;
};

// `detached`: every member's data through DetachData, read after all headers, as workers do.
std::vector<Read> ReadAll(engine::ItemSource& source, const std::string& path, bool detached = false) {
  std::vector<Read> out;
  if (!source.Open(path, 0)) return out;
  std::vector<std::unique_ptr<engine::ItemData>> data;
  for (;;) {
    Read r;
    if (source.Next(r.entry) != ReadStatus::Ok) break;
    if (detached) {
      data.push_back(source.DetachData());
    } else {
      r.status = source.ReadData([&](const void* p, std::size_t size, std::uint64_t offset) {
        r.data.resize(offset);
        r.data.append(static_cast<const char*>(p), size);
        return true;
      });
      r.code = r.status == ReadStatus::End ? 0 : source.LastErrorCode();
    }
    out.push_back(std::move(r));
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    Read& r = out[i];
    r.status = data[i]->ReadData([&](const void* p, std::size_t size, std::uint64_t offset) {
      r.data.resize(offset);
      r.data.append(static_cast<const char*>(p), size);
      return true;
    });
    r.code = r.status == ReadStatus::End ? 0 : data[i]->LastErrorCode();
  }
  return out;
}

class CabSourceTest : public testing::Test {
 protected:
  // A cabinet packed by our writer from the members of ThreeFolders' first folder.
  std::string Packed() {
    std::vector<std::string> names;
    const std::vector<CabFolder> folders = ThreeFolders(100000);
    for (const CabMember& m : folders[0].members) {
      fs::create_directories(fs::path(tmp_ + "/src/" + m.name).parent_path());
      WriteFile(tmp_ + "/src/" + m.name, m.data);
      names.push_back(m.name);
    }
    engine::Request r;
    r.command = engine::Command::Pack;
    r.archive = tmp_ + "/packed.cab";
    r.format = engine::Format::Cab;
    r.select.patterns = names;
    r.pack.baseDir = tmp_ + "/src";
    const engine::Result res = engine::Run(r);
    EXPECT_EQ(res.code, engine::kOk) << res.text;
    return r.archive;
  }

  std::string Made(const std::string& name, const std::vector<CabFolder>& folders) {
    WriteFile(tmp_ + "/" + name, MakeCab(folders));
    return tmp_ + "/" + name;
  }

  engine_test::TempDir dir_;
  const std::string tmp_ = dir_.path();
};

TEST_F(CabSourceTest, ReadsWhatLibarchiveReadsTheSame) {
  const engine::Utf8Locale locale;
  std::vector<std::string> cabinets = {Fixture("cab/mszip_cp932.cab"),
                                       Fixture("cab/stored_cp932.cab"),
                                       Fixture("cab/mszip_utf8.cab"), Packed(),
                                       Made("three.cab", ThreeFolders(300000))};
  for (const std::string& cab : cabinets) {
    const std::unique_ptr<engine::ItemSource> theirs = engine::LibarchiveCabReader();
    const std::vector<Read> b = ReadAll(*theirs, cab);
    ASSERT_FALSE(b.empty()) << cab;
    for (const bool detached : {false, true}) {
      engine::CabSource ours(nullptr);
      const std::vector<Read> a = ReadAll(ours, cab, detached);
      EXPECT_TRUE(ours.ReadsItself()) << cab;
      ASSERT_EQ(a.size(), b.size()) << cab;
      for (std::size_t i = 0; i < a.size(); ++i) {
        const engine::Item& x = a[i].entry.item;
        const engine::Item& y = b[i].entry.item;
        SCOPED_TRACE(cab + ": " + y.name + (detached ? " detached" : ""));
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(a[i].entry.kind, b[i].entry.kind);
        EXPECT_EQ(x.size, y.size);
        EXPECT_EQ(x.mtime, y.mtime);
        EXPECT_EQ(x.mode, y.mode);
        EXPECT_EQ(x.method, y.method);
        EXPECT_TRUE(a[i].data == b[i].data) << a[i].data.size() << " vs " << b[i].data.size();
        EXPECT_EQ(a[i].status, ReadStatus::End) << a[i].code;
        EXPECT_EQ(b[i].status, ReadStatus::End) << b[i].code;
      }
    }
  }
  // And the data is what was packed, not merely what libarchive makes of it.
  engine::CabSource ours(nullptr);
  const std::vector<Read> three = ReadAll(ours, tmp_ + "/three.cab");
  std::size_t i = 0;
  const std::vector<CabFolder> folders = ThreeFolders(300000);
  for (const CabFolder& f : folders) {
    for (const CabMember& m : f.members) EXPECT_TRUE(three.at(i++).data == m.data) << m.name;
  }
}

// Where the data of the `n`-th block of the cabinet's first folder starts.
std::size_t BlockData(const std::string& cab, int n) {
  const auto get = [&](std::size_t at, int bytes) {
    std::size_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(cab[at + i]);
    return v;
  };
  std::size_t at = get(36, 4);
  for (int i = 0; i < n; ++i) at += 8 + get(at + 4, 2);
  return at + 8;
}

TEST_F(CabSourceTest, LeavesWhatItDoesNotReadToLibarchive) {
  const std::string good = MakeCab(ThreeFolders(50000));
  struct Case {
    const char* what;
    std::size_t at;
    char byte;
  } cases[] = {{"a cabinet continued in the next", 30, 0x02},
               {"reserved areas", 30, 0x04},
               {"an LZX folder", 36 + 6, 0x03},
               {"members out of order in their folder", 36 + 24 + 4, 0x7F}};
  for (const Case& c : cases) {
    std::string cab = good;
    cab[c.at] = c.byte;
    WriteFile(tmp_ + "/x.cab", cab);
    engine::CabSource ours(engine::LibarchiveCabReader);
    ours.Open(tmp_ + "/x.cab", 0);
    EXPECT_FALSE(ours.ReadsItself()) << c.what;
  }
  // Without a fallback such a cabinet is refused, not read wrongly.
  engine::CabSource alone(nullptr);
  EXPECT_FALSE(alone.Open(tmp_ + "/x.cab", 0));
}

// A damaged block fails its member and the members after it in its folder (their data comes
// through it), nothing else; the same read in order or detached.
TEST_F(CabSourceTest, DamageCostsTheRestOfItsFolderOnly) {
  const std::vector<CabFolder> folders = ThreeFolders(100000);
  const std::string good = MakeCab(folders);
  struct Case {
    const char* what;
    std::string cab;
    int code;
  };
  std::string changed = good;
  changed[BlockData(good, 2) + 100] ^= 0x55;  // inside big/one.txt (bytes 100-100099)
  std::vector<Case> cases = {{"a changed byte", changed, engine::kErrCrc},
                             {"a cut cabinet", good.substr(0, BlockData(good, 2) + 100),
                              engine::kErrTruncated}};
  for (const Case& c : cases) {
    WriteFile(tmp_ + "/bad.cab", c.cab);
    for (const bool detached : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (detached ? " detached" : ""));
      engine::CabSource ours(nullptr);
      const std::vector<Read> got = ReadAll(ours, tmp_ + "/bad.cab", detached);
      ASSERT_EQ(got.size(), 9u);
      const bool cut = c.code == engine::kErrTruncated;
      for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(got[i].entry.item.name);
        // readme.txt before the damage, empty.txt with no data; a cut cabinet loses the
        // later folders too.
        const bool whole = i == 0 || i == 2 || (!cut && i >= 5);
        if (whole) {
          EXPECT_EQ(got[i].status, ReadStatus::End);
        } else {
          EXPECT_EQ(got[i].status, ReadStatus::ItemError);
          EXPECT_EQ(got[i].code, c.code);
        }
      }
      if (!cut) {
        EXPECT_TRUE(got[8].data == folders[2].members[1].data);
      }
    }
  }
}

// Folders decoded on every core leave what one core leaves: the tree, code, text and progress,
// also with a damaged folder and when the owner stops the run in a large member.
TEST_F(CabSourceTest, OneCoreAndAllGiveTheSameResult) {
  const std::string cab = Made("three.cab", ThreeFolders(1536 * 1024));
  std::string bad = ReadFile(cab);
  bad[BlockData(bad, 20) + 7] ^= 0x55;
  WriteFile(tmp_ + "/bad.cab", bad);
  int n = 0;
  for (const std::string& archive : {cab, tmp_ + "/bad.cab"}) {
    for (const CoreCase& c : {CoreCase{engine::Command::Extract, true, 0},
                              CoreCase{engine::Command::Extract, false, 0},
                              CoreCase{engine::Command::Test, true, 0},
                              CoreCase{engine::Command::Extract, true, 2},
                              CoreCase{engine::Command::Test, true, 3}}) {
      const engine_test::CoreRun parallel =
          engine_test::ExpectSameOnOneCoreAndAll(archive, c, tmp_ + "/out" + std::to_string(n++));
      if (archive != cab) {
        // The rest of the first folder fails; the other folders come out.
        EXPECT_NE(parallel.code, engine::kOk);
        EXPECT_NE(parallel.text.find("broken: tail.txt (checksum mismatch in a data block)"),
                  std::string::npos) << parallel.text;
      } else if (c.stopAt != 0) {
        EXPECT_EQ(parallel.code, engine::kErrAborted) << parallel.text;
      } else {
        EXPECT_EQ(parallel.code, engine::kOk) << parallel.text;
      }
    }
  }
}

}  // namespace
