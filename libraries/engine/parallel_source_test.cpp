// Members decoded in parallel give what a serial run gives: ZIP and LHA archives packed here
// by the engine's own writers and stored RAR 4 and 5 archives by the tests' RAR writer, with
// members large enough to be decoded ahead into files of their own, run on one core and on
// all: the same code, text, progress and tree, also when one member is damaged and when the
// owner stops the run in the middle.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core_run_test_util.h"
#include "engine.h"
#include "parallel_source.h"
#include "rarwriter.h"

namespace fs = std::filesystem;

namespace {

using engine_test::CoreCase;

// Text of `size` bytes from a vocabulary: deflate and LHA shrink it, but not to nothing.
std::string Text(std::size_t size, unsigned seed) {
  static const char* const words[] = {"ぷこんぱ ", "archive ", "member ", "folder ", "data ",
                                      "fast ", "slow ", "表示 ", "能力 ", "\n"};
  std::mt19937 gen(seed);
  std::string out;
  while (out.size() < size) out += words[gen() % 10];
  out.resize(size);
  return out;
}

void WriteFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

class ParallelMembers : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/parallel_source_test.XXXXXX";
    tmp_ = mkdtemp(tmpl);
    // The same names in two folders: extracted without folders, the second becomes "(2)".
    for (const char* folder : {"x", "y"}) {
      for (int i = 0; i < 3; ++i) {
        const std::string name = std::string(folder) + "/big" + std::to_string(i) + ".txt";
        WriteFile(tmp_ + "/src/" + name, Text(1536 * 1024 + i * 4099, static_cast<unsigned>(name.size() * 31 + i + folder[0])));
        WriteFile(tmp_ + "/src/" + std::string(folder) + "/small" + std::to_string(i) + ".txt",
                  Text(100 + i, static_cast<unsigned>(i + folder[0])));
      }
      WriteFile(tmp_ + "/src/" + std::string(folder) + "/empty.txt", "");
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  // Packs the sources into `name` (its format from the extension) and returns its path.
  std::string Pack(const std::string& name, engine::Format format, const std::string& method) {
    engine::Request r;
    r.command = engine::Command::Pack;
    r.archive = tmp_ + "/" + name;
    r.format = format;
    r.select.patterns = {"x", "y"};
    r.pack.baseDir = tmp_ + "/src";
    r.pack.recurse = true;
    r.pack.method = method;
    const engine::Result res = engine::Run(r);
    EXPECT_EQ(res.code, engine::kOk) << res.text;
    return r.archive;
  }

  // The sources stored in a RAR archive of `version` 4 or 5, written by the tests' writer (no
  // Debian tool writes RAR): members in sorted order, folders first. With `mixed`, every
  // other RAR 5 member is stored under the format's next version number, which libarchive
  // reads and we do not copy ourselves: such members are decoded by workers.
  std::string PackRar(int version, bool mixed = false) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(tmp_ + "/src")) {
      names.push_back(fs::relative(e.path(), tmp_ + "/src").string());
    }
    std::sort(names.begin(), names.end());
    std::vector<rarwriter::Entry> entries;
    for (const std::string& name : names) {
      rarwriter::Entry e;
      e.name = name;
      e.isDirectory = fs::is_directory(tmp_ + "/src/" + name);
      if (!e.isDirectory) {
        std::ifstream in(tmp_ + "/src/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        e.data = ss.str();
      }
      e.compression = mixed && entries.size() % 2 == 1 ? 1 : 0;
      if (version == 4) std::replace(e.name.begin(), e.name.end(), '/', '\\');
      entries.push_back(std::move(e));
    }
    const std::string path = tmp_ + "/v" + std::to_string(version) + (mixed ? "-mixed" : "") + ".rar";
    WriteFile(path, version == 4 ? rarwriter::WriteRar4(entries) : rarwriter::WriteRar5(entries));
    return path;
  }

  // A copy of `archive` with one byte in the middle of its first large member changed.
  std::string Damaged(const std::string& archive) {
    std::ifstream in(archive, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string bytes = ss.str();
    bytes[bytes.size() / 12] = static_cast<char>(bytes[bytes.size() / 12] ^ 0x55);
    const std::string out = archive + ".damaged";
    WriteFile(out, bytes);
    return out;
  }

  std::string tmp_;
};

TEST_F(ParallelMembers, OneCoreAndAllGiveTheSameResult) {
  const std::string zip = Pack("a.zip", engine::Format::Zip, "deflate");
  const std::string lzh = Pack("a.lzh", engine::Format::Lha, "-lh5-");
  const std::string rar4 = PackRar(4);
  const std::string rar5 = PackRar(5);
  const std::string rar5mixed = PackRar(5, true);
  int n = 0;
  for (const std::string& archive : {zip, lzh, rar4, rar5, rar5mixed, Damaged(zip), Damaged(lzh),
                                     Damaged(rar4), Damaged(rar5), Damaged(rar5mixed)}) {
    const bool damaged = archive.find(".damaged") != std::string::npos;
    for (const CoreCase& c : {CoreCase{engine::Command::Extract, true, 0},
                              CoreCase{engine::Command::Extract, false, 0},
                              CoreCase{engine::Command::Test, true, 0},
                              CoreCase{engine::Command::Extract, true, 4},
                              CoreCase{engine::Command::Test, true, 3}}) {
      const engine_test::CoreRun parallel =
          engine_test::ExpectSameOnOneCoreAndAll(archive, c, tmp_ + "/out" + std::to_string(n++));
      if (c.stopAt != 0) {
        EXPECT_EQ(parallel.code, engine::kErrAborted) << parallel.text;
      } else if (damaged) {
        // One member fails; every other one comes out whole.
        EXPECT_NE(parallel.code, engine::kOk) << parallel.text;
        EXPECT_NE(parallel.text.find(" 1 failed"), std::string::npos) << parallel.text;
      } else {
        EXPECT_EQ(parallel.code, c.useFolders ? engine::kOk : engine::kWarnRenamed) << parallel.text;
      }
    }
  }
}

// Large members decoded ahead wait in the destination's top folder; a folder of theirs on
// another file system mounted inside the destination still gets them whole.
TEST_F(ParallelMembers, MembersReachAFolderOnAnotherFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const std::string zip = Pack("a.zip", engine::Format::Zip, "deflate");
  const std::string one = tmp_ + "/one", all = tmp_ + "/all";
  for (const std::string& dest : {one, all}) {
    fs::create_directories(dest + "/x");
    if (mount("tmpfs", (dest + "/x").c_str(), "tmpfs", 0, "size=32m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
  }
  engine::Request r;
  r.archive = zip;
  const engine_test::CoreRun serial = engine_test::RunOnCores(true, r, one);
  const engine_test::CoreRun parallel = engine_test::RunOnCores(false, r, all);
  const std::vector<std::string> tree = engine_test::TreeWithContents(all);
  const std::vector<std::string> expected = engine_test::TreeWithContents(one);
  for (const std::string& dest : {one, all}) umount2((dest + "/x").c_str(), MNT_DETACH);
  EXPECT_EQ(parallel.code, engine::kOk) << parallel.text;
  EXPECT_EQ(parallel.text, serial.text);
  EXPECT_EQ(tree, expected);
  EXPECT_EQ(tree.size(), 16u);  // two folders of seven files
}

// One member of 15 blocks of 64 KiB, each produced after 50 ms of work (a clock that moves
// on 50 ms at each reading): decoded by a worker, it reports progress at every block, as a
// serial read does, so that the window stays alive through a slow member decoded ahead.
std::atomic<std::int64_t> ticks{0};
engine::ProgressPacer::Clock::time_point SlowClock() {
  return engine::ProgressPacer::Clock::time_point(std::chrono::milliseconds(50 * ++ticks));
}

class SlowMember : public engine::BasicItemData {
 public:
  engine::ReadStatus ReadData(const engine::BlockSink& sink) override {
    const std::string block(64 << 10, 'x');
    for (std::uint64_t i = 0; i < 15; ++i) {
      if (!sink(block.data(), block.size(), i * block.size())) return engine::ReadStatus::Stopped;
    }
    return engine::ReadStatus::End;
  }
};

class OneSlowMember : public engine::ItemSource {
 public:
  bool Open(const std::string&, std::uint64_t) override { return true; }
  engine::ReadStatus Next(engine::Entry& entry) override {
    if (given_) return engine::ReadStatus::End;
    given_ = true;
    entry.item.name = "slow.bin";
    return engine::ReadStatus::Ok;
  }
  engine::ReadStatus ReadData(const engine::BlockSink&) override { return engine::ReadStatus::Fatal; }
  std::unique_ptr<engine::ItemData> DetachData() override { return std::make_unique<SlowMember>(); }
  bool DataDetaches() const override { return true; }
  std::string Error() const override { return ""; }
  int LastErrorCode() const override { return 0; }
  const std::string& Warning() const override { return warning_; }
  bool HardlinksPossible() const override { return false; }

 private:
  bool given_ = false;
  std::string warning_;
};

TEST(ParallelSource, AWorkerPacesProgressByTimeAsASerialReadDoes) {
  engine::ParallelSource source(std::make_unique<OneSlowMember>(),
                                [](const engine::Entry&, std::uint32_t) { return true; }, 2,
                                false, &SlowClock);
  engine::Entry entry;
  ASSERT_EQ(source.Next(entry), engine::ReadStatus::Ok);
  ASSERT_TRUE(source.DataInFile());
  std::vector<std::uint64_t> points;
  std::unique_ptr<engine::OutputFile> file;
  std::uint64_t written = 0;
  int err = 0;
  EXPECT_EQ(source.TakeFile([&](std::uint64_t at) { points.push_back(at); return true; }, file,
                            written, err),
            engine::ReadStatus::End);
  EXPECT_EQ(written, 15u << 16);
  ASSERT_EQ(points.size(), 15u);
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i], (i + 1) << 16);
  EXPECT_EQ(source.Next(entry), engine::ReadStatus::End);
}

// Twenty members of three blocks each, member 9 broken half-way (ItemError after its first
// block) and member 13 without data: the answers a serial read gives, whoever decodes them.
class Scripted : public engine::ItemSource {
 public:
  static constexpr int kMembers = 20;

  class Member : public engine::BasicItemData {
   public:
    explicit Member(int n) : n_(n) {}
    engine::ReadStatus ReadData(const engine::BlockSink& sink) override {
      const std::string block(1000 + n_, static_cast<char>('a' + n_));
      for (std::uint64_t i = 0; i < 3; ++i) {
        if (!sink(block.data(), block.size(), i * block.size())) return engine::ReadStatus::Stopped;
        if (n_ == 9) {
          error_ = "broken in the middle";
          errorCode_ = engine::kErrCrc;
          return engine::ReadStatus::ItemError;
        }
      }
      return engine::ReadStatus::End;
    }

   private:
    int n_;
  };

  bool Open(const std::string&, std::uint64_t) override { return true; }
  engine::ReadStatus Next(engine::Entry& entry) override {
    if (next_ == kMembers) return engine::ReadStatus::End;
    entry = engine::Entry{};
    entry.item.name = "m" + std::to_string(next_++);
    return engine::ReadStatus::Ok;
  }
  engine::ReadStatus ReadData(const engine::BlockSink& sink) override {
    current_ = DetachData();
    const engine::ReadStatus status = current_ ? current_->ReadData(sink) : engine::ReadStatus::End;
    return status;
  }
  std::unique_ptr<engine::ItemData> DetachData() override {
    return next_ - 1 == 13 ? nullptr : std::make_unique<Member>(next_ - 1);
  }
  bool DataDetaches() const override { return true; }
  std::string Error() const override { return current_ ? current_->Error() : ""; }
  int LastErrorCode() const override { return current_ ? current_->LastErrorCode() : 0; }
  const std::string& Warning() const override { return warning_; }
  bool HardlinksPossible() const override { return false; }

 private:
  int next_ = 0;
  std::unique_ptr<engine::ItemData> current_;
  std::string warning_;
};

// Reads every member as the engine does, the sink refusing the second block of member
// `stopIn` (-1: never), and tells each answer, its error and the bytes taken.
std::vector<std::string> ReadAll(engine::ItemSource& source, engine::ParallelSource* parallel,
                                 int stopIn) {
  std::vector<std::string> log;
  engine::Entry entry;
  for (int i = 0;; ++i) {
    const engine::ReadStatus next = source.Next(entry);
    if (next != engine::ReadStatus::Ok) {
      log.push_back("next " + std::to_string(static_cast<int>(next)));
      return log;
    }
    std::uint64_t bytes = 0;
    int blocks = 0;
    engine::ReadStatus status = engine::ReadStatus::End;
    if (i != 13) {
      if (parallel != nullptr) {
        EXPECT_FALSE(parallel->DataInFile());
      }
      status = source.ReadData([&](const void*, std::size_t size, std::uint64_t) {
        if (i == stopIn && ++blocks == 2) return false;
        bytes += size;
        return true;
      });
    }
    log.push_back(entry.item.name + " " + std::to_string(static_cast<int>(status)) + " " +
                  std::to_string(bytes) + " " + source.Error());
    if (status == engine::ReadStatus::Stopped) return log;
  }
}

TEST(ParallelSource, MembersReadByTheCallerOrByWorkersAnswerAsASerialRead) {
  for (const int stopIn : {-1, 15}) {
    Scripted serial;
    const std::vector<std::string> expected = ReadAll(serial, nullptr, stopIn);
    ASSERT_EQ(expected.size(), stopIn < 0 ? Scripted::kMembers + 1u : 16u);
    EXPECT_EQ(expected[9], "m9 2 1009 broken in the middle");
    // No workers: the caller reads every member itself. Two: some each way.
    for (const unsigned workers : {0u, 2u}) {
      engine::ParallelSource source(std::make_unique<Scripted>(),
                                    [](const engine::Entry&, std::uint32_t i) { return i != 13; },
                                    workers, true);
      EXPECT_EQ(ReadAll(source, &source, stopIn), expected) << workers << " workers";
    }
  }
}

}  // namespace
