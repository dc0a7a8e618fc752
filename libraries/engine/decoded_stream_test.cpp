// Compressed tars through the decoders that run beside the engine: one core or all of them
// leave the same tree, code and text, also when the data breaks or the owner stops halfway.
#include "decoded_stream.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_run_test_util.h"
#include "engine.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using engine_test::TempDir;

std::string Text(std::size_t size, unsigned seed) {
  std::string out;
  std::uint32_t x = seed;
  const char* words[] = {"pukonpa ", "block ", "core ", "thread ", "\n", "queue ", "bzip2 "};
  while (out.size() < size) {
    x = x * 1103515245 + 12345;
    out += words[(x >> 16) % 7];
    if (x % 97 == 0) out += std::to_string(x);
  }
  out.resize(size);
  return out;
}

// The members: small files around two big ones, so that a big one is decoded while small
// ones are written, and a stop or a fault falls inside a big one.
std::vector<std::pair<std::string, std::string>> Members() {
  std::vector<std::pair<std::string, std::string>> m;
  for (int i = 0; i < 40; ++i) m.emplace_back("d" + std::to_string(i % 4) + "/s" + std::to_string(i) + ".txt", Text(100 + i * 37, i));
  m.emplace_back("big1.txt", Text(1'500'000, 101));
  for (int i = 40; i < 60; ++i) m.emplace_back("d9/s" + std::to_string(i) + ".txt", Text(i * 11, i));
  m.emplace_back("big2.txt", Text(1'200'000, 102));
  m.emplace_back("z/last.txt", "last\n");
  return m;
}

// A tar of Members() compressed by libarchive's writer: bzip2 with 100 KB blocks, gzip, xz
// in one block, xz in blocks of 1 MiB (as xz -T writes, with the index telling where).
void WriteCompressedTar(const std::string& path, const std::string& filter) {
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (filter == "bzip2") {
    archive_write_add_filter_bzip2(a);
    archive_write_set_filter_option(a, "bzip2", "compression-level", "1");
  } else if (filter == "gzip") {
    archive_write_add_filter_gzip(a);
  } else if (filter == "xz") {
    archive_write_add_filter_xz(a);
    archive_write_set_filter_option(a, "xz", "compression-level", "1");
  } else {
    archive_write_add_filter_xz(a);
    archive_write_set_filter_option(a, "xz", "compression-level", "0");
    archive_write_set_filter_option(a, "xz", "threads", "2");
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, data] : Members()) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_mtime(e, 1704164645, 0);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// A run's report and the tree it left.
struct Outcome {
  engine_test::CoreRun run;
  std::vector<std::string> tree;
};

Outcome ExtractOn(bool oneCore, const std::string& archive, const std::string& dest, int stopAt = 0) {
  engine::Request r;
  r.archive = archive;
  return {engine_test::RunOnCores(oneCore, r, dest, stopAt), engine_test::TreeWithContents(dest)};
}

TEST(DecodedStream, OneCoreAndAllCoresLeaveTheSameTree) {
  TempDir t;
  for (const char* filter : {"bzip2", "gzip", "xz", "xz-blocks"}) {
    SCOPED_TRACE(filter);
    const std::string arc = t / (std::string("a.tar.") + filter);
    WriteCompressedTar(arc, filter);
    const Outcome one = ExtractOn(true, arc, t / (std::string("one.") + filter));
    const Outcome all = ExtractOn(false, arc, t / (std::string("all.") + filter));
    EXPECT_EQ(one.run.code, engine::kOk) << one.run.text;
    EXPECT_EQ(one.tree.size(), Members().size() + 6);  // and the folders d0-d3, d9, z
    EXPECT_EQ(all.run.code, one.run.code);
    EXPECT_EQ(all.run.text, one.run.text);
    EXPECT_EQ(all.run.progress, one.run.progress);  // same calls, same order, same counts
    EXPECT_EQ(all.tree, one.tree);
  }
}

TEST(DecodedStream, DamageOrAStopHalfwayLeavesTheSameTreeAndNoPartialFile) {
  TempDir t;
  for (const char* filter : {"bzip2", "gzip", "xz", "xz-blocks"}) {
    SCOPED_TRACE(filter);
    const std::string arc = t / (std::string("a.tar.") + filter);
    WriteCompressedTar(arc, filter);
    // A byte changed a third of the way in, within big1.txt's data (gzip finds it by the
    // stream's CRC-32).
    const std::string bad = t / (std::string("bad.tar.") + filter);
    fs::copy_file(arc, bad);
    const auto size = fs::file_size(bad);
    const int fd = open(bad.c_str(), O_RDWR);
    char c = 0;
    ASSERT_EQ(pread(fd, &c, 1, static_cast<off_t>(size / 3)), 1);
    c = static_cast<char>(c ^ 0x55);
    ASSERT_EQ(pwrite(fd, &c, 1, static_cast<off_t>(size / 3)), 1);
    close(fd);
    struct Run {
      std::string archive;
      int stopAt;
      int code;
    } runs[] = {{bad, 0, std::string(filter) == "gzip" ? engine::kErrCrc : engine::kErrFormat},
                {arc, 1, engine::kErrAborted}};
    for (const Run& r : runs) {
      const std::string name = r.stopAt ? "stop" : "bad";
      const Outcome one = ExtractOn(true, r.archive, t / (name + ".one." + filter), r.stopAt);
      const Outcome all = ExtractOn(false, r.archive, t / (name + ".all." + filter), r.stopAt);
      EXPECT_EQ(one.run.code, r.code) << one.run.text;
      EXPECT_EQ(all.run.code, one.run.code) << all.run.text;
      EXPECT_EQ(all.run.text, one.run.text);
      EXPECT_EQ(all.run.progress, one.run.progress);
      EXPECT_EQ(all.tree, one.tree);
      // The small files before big1.txt are in place; big1.txt and what follows are not.
      // (gzip and xz check their data only at the end of the stream or block, so a damaged
      // one may give wrong data first, as it does to every reader.)
      if (r.stopAt == 0 && std::string(filter) != "bzip2") continue;
      EXPECT_EQ(all.tree.size(), 40u + 4u) << name << ": " << all.run.text;
      for (const std::string& e : all.tree) EXPECT_EQ(e.find("big1"), std::string::npos) << e;
    }
  }
}

TEST(DecodedStream, OnlyAnXzFileOfBlocksOnTwoThreadsIsReadStraightFromItsDecoders) {
  // The engine reads such a stream without a thread reading ahead: the blocks decoded ahead
  // take that memory. Every other stream has one decoding thread and needs it.
  TempDir t;
  struct Case {
    const char* filter;
    engine::Compression kind;
    unsigned threads;
    bool straight;
  } cases[] = {{"xz-blocks", engine::Compression::Xz, 2, true},
               {"xz-blocks", engine::Compression::Xz, 1, false},
               {"xz", engine::Compression::Xz, 2, false},
               {"gzip", engine::Compression::Gzip, 2, false},
               {"bzip2", engine::Compression::Bzip2, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " on " + std::to_string(c.threads));
    const std::string arc = t / (std::string("a.tar.") + c.filter);
    if (!fs::exists(arc)) WriteCompressedTar(arc, c.filter);
    const int fd = open(arc.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    engine::DecodedStream stream(fd, c.kind, c.threads);
    EXPECT_EQ(stream.DecodesAhead(), c.straight);
  }
}

TEST(DecodedStream, DestroyedWhileTheDecoderWaitsForRoom) {
  // The reader stops after one piece of a large stream: the decoder, blocked on the full
  // queue, must be released and joined.
  TempDir t;
  const std::string arc = t / "a.tar.bzip2";
  WriteCompressedTar(arc, "bzip2");
  for (int round = 0; round < 3; ++round) {
    const int fd = open(arc.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    engine::DecodedStream stream(fd, engine::Compression::Bzip2, 2);
    const void* data = nullptr;
    EXPECT_GT(stream.Read(&data), 0);
  }
  std::uint8_t head[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
  EXPECT_EQ(engine::CompressionOf(head, 6), engine::Compression::Xz);
  EXPECT_EQ(engine::CompressionOf(head, 5), engine::Compression::None);
}

}  // namespace
