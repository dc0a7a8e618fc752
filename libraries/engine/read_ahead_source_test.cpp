// Reading ahead on a second core changes nothing the caller sees: scripted sources replay
// every answer in order, and every fixture archive extracts to the same tree, code, text
// and progress with one core (no reading ahead) as with all of them.
#include "read_ahead_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_run_test_util.h"
#include "engine.h"

namespace fs = std::filesystem;

namespace {

using engine::Entry;
using engine::ReadStatus;

// A source that answers from a script: per item a header status, then (when read) blocks
// and a final data status, each with its error text.
struct ScriptItem {
  ReadStatus header;
  std::vector<std::string> blocks;
  ReadStatus data = ReadStatus::End;
};

class ScriptedSource : public engine::ItemSource {
 public:
  explicit ScriptedSource(std::vector<ScriptItem> items) : items_(std::move(items)) {}
  bool Open(const std::string&, std::uint64_t) override { return true; }
  ReadStatus Next(Entry& entry) override {
    EXPECT_FALSE(fatal_) << "asked for the next item after a fatal answer";
    if (at_ >= items_.size()) {
      error_ = "";
      return ReadStatus::End;
    }
    current_ = at_++;
    const ScriptItem& item = items_[current_];
    error_ = "header " + std::to_string(current_);
    code_ = static_cast<int>(current_);
    warning_ = current_ % 2 == 1 ? "warning " + std::to_string(current_) : "";
    if (item.header == ReadStatus::Ok) {
      entry = Entry{};
      entry.item.name = "item" + std::to_string(current_);
      entry.item.size = item.blocks.size();
    }
    fatal_ = item.header == ReadStatus::Fatal;
    return item.header;
  }
  ReadStatus ReadData(const engine::BlockSink& sink) override {
    const ScriptItem& item = items_[current_];
    std::uint64_t offset = 0;
    for (const std::string& b : item.blocks) {
      if (!sink(b.data(), b.size(), offset)) return ReadStatus::Stopped;
      offset += b.size();
    }
    error_ = "data " + std::to_string(current_);
    code_ = 1000 + static_cast<int>(current_);
    warning_ = current_ % 3 == 1 ? "data warning " + std::to_string(current_) : "";
    fatal_ = item.data == ReadStatus::Fatal;
    return item.data;
  }
  std::string Error() const override { return error_; }
  int LastErrorCode() const override { return code_; }
  const std::string& Warning() const override { return warning_; }
  bool HardlinksPossible() const override { return current_ % 2 == 1; }

 private:
  std::vector<ScriptItem> items_;
  std::size_t at_ = 0, current_ = 0;
  std::string error_;
  std::string warning_;
  int code_ = 0;
  bool fatal_ = false;
};

// What a caller sees: reads the data of items whose number is not a multiple of 3, stops
// item 4's data after its first block, and goes on past errors until End or Fatal (of a
// header or of data).
std::vector<std::string> Consume(engine::ItemSource& s) {
  std::vector<std::string> seen;
  for (int n = 0; n < 100; ++n) {
    Entry e;
    const ReadStatus rs = s.Next(e);
    seen.push_back("next " + std::to_string(static_cast<int>(rs)) + " " + s.Error() + " " +
                   std::to_string(s.LastErrorCode()) + " " + s.Warning() + " " + e.item.name);
    if (rs == ReadStatus::End || rs == ReadStatus::Fatal) break;
    if (rs != ReadStatus::Ok) continue;
    seen.back() += s.HardlinksPossible() ? " links" : "";
    if (e.item.name == "item0" || e.item.name == "item3" || e.item.name == "item6") continue;
    std::string data;
    const ReadStatus d = s.ReadData([&](const void* p, std::size_t size, std::uint64_t offset) {
      data += std::to_string(offset) + ":" + std::string(static_cast<const char*>(p), size) + ";";
      return e.item.name != "item4";
    });
    seen.push_back("data " + std::to_string(static_cast<int>(d)) + " " + s.Error() + " " +
                   std::to_string(s.LastErrorCode()) + " " + s.Warning() + " " + data);
    if (d == ReadStatus::Fatal) break;
  }
  return seen;
}

TEST(ReadAheadSource, ReplaysEveryAnswerOfTheSourceInOrder) {
  const std::string big(3 << 20, 'x');  // larger than the queue: the reader must wait
  const std::vector<ScriptItem> script = {
      {ReadStatus::Ok, {"a", "bc"}},
      {ReadStatus::Ok, {"d"}, ReadStatus::ItemError},
      {ReadStatus::ItemError, {}},
      {ReadStatus::Ok, {"never read"}},
      {ReadStatus::Ok, {"e", "f", "g"}},  // the caller stops after "e"
      {ReadStatus::Ok, {big, big, big, "h"}},
      {ReadStatus::Ok, {big}},           // not read by the caller
      {ReadStatus::Ok, {}, ReadStatus::End},
      {ReadStatus::Skipped, {}},          // a damaged header passed over
      {ReadStatus::Ok, {"i"}, ReadStatus::Fatal},
      {ReadStatus::Ok, {"never asked for"}},  // nothing may be read after a fatal answer
  };
  ScriptedSource direct(script);
  const std::vector<std::string> expected = Consume(direct);
  for (int round = 0; round < 20; ++round) {
    engine::ReadAheadSource ahead(std::make_unique<ScriptedSource>(script), [](const Entry& e, std::uint32_t) {
      return e.item.name != "item0" && e.item.name != "item3" && e.item.name != "item6";
    });
    ASSERT_EQ(Consume(ahead), expected) << "round " << round;
  }
}

TEST(ReadAheadSource, DestroyedWhileTheReaderWaitsOrWithDataUnread) {
  std::vector<ScriptItem> script(50, ScriptItem{ReadStatus::Ok, {std::string(1 << 20, 'y')}});
  for (int stopAfter = 0; stopAfter < 3; ++stopAfter) {
    engine::ReadAheadSource ahead(std::make_unique<ScriptedSource>(script),
                                  [](const Entry&, std::uint32_t) { return true; });
    for (int i = 0; i < stopAfter; ++i) {
      Entry e;
      ASSERT_EQ(ahead.Next(e), ReadStatus::Ok);
    }
  }  // each destructor must return with the reader blocked on a full queue
  engine::ReadAheadSource unread(std::make_unique<ScriptedSource>(script),
                                 [](const Entry& e, std::uint32_t) { return e.item.name != "item0"; });
  Entry e;
  ASSERT_EQ(unread.Next(e), ReadStatus::Ok);
  EXPECT_EQ(unread.ReadData([](const void*, std::size_t, std::uint64_t) { return true; }),
            ReadStatus::Fatal);  // the data of an item said to be unwanted is gone
  EXPECT_EQ(unread.LastErrorCode(), engine::kErrInternal);
}

// A chore handed to the reading thread runs there when nudged: while the reader waits for
// room in a full queue, and after the archive is read, until the source is gone.
TEST(ReadAheadSource, RunsItsChoreWhenNudgedAlsoOnceTheArchiveIsRead) {
  const std::vector<ScriptItem> script(50, ScriptItem{ReadStatus::Ok, {std::string(1 << 20, 'y')}});
  std::mutex mu;
  std::condition_variable ran;
  int runs = 0;
  std::thread::id where;
  engine::ReadAheadSource ahead(std::make_unique<ScriptedSource>(script),
                                [](const Entry&, std::uint32_t) { return true; });
  ahead.ShareThread([&] {
    std::lock_guard<std::mutex> lock(mu);
    ++runs;
    where = std::this_thread::get_id();
    ran.notify_all();
  });
  const auto nudged = [&](int times) {
    ahead.Nudge();
    std::unique_lock<std::mutex> lock(mu);
    return ran.wait_for(lock, std::chrono::seconds(60), [&] { return runs >= times; });
  };
  EXPECT_TRUE(nudged(1));  // 50 MB: the reader waits for room
  EXPECT_NE(where, std::this_thread::get_id());
  std::size_t items = 0;
  for (Entry e; ahead.Next(e) == ReadStatus::Ok; ++items) {
    ASSERT_EQ(ahead.ReadData([](const void*, std::size_t, std::uint64_t) { return true; }),
              ReadStatus::End);
  }
  EXPECT_EQ(items, script.size());
  EXPECT_TRUE(nudged(2));
  EXPECT_TRUE(nudged(3));
}

// ---- Every fixture, one core against all -------------------------------------------------

std::string SourceDir() {
  const char* dir = std::getenv("PUKONPA_SOURCE_DIR");
  return dir ? dir : PUKONPA_SOURCE_DIR_DEFAULT;
}

TEST(ReadAheadSource, EveryFixtureExtractsAndTestsTheSameOnOneCoreAsOnAll) {
  char tmpl[] = "/tmp/read_ahead_test.XXXXXX";
  const std::string tmp = mkdtemp(tmpl);
  std::vector<fs::path> fixtures;
  for (const auto& e : fs::recursive_directory_iterator(SourceDir() + "/tests/fixtures")) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && ext != ".md" && ext != ".sh") fixtures.push_back(e.path());
  }
  std::sort(fixtures.begin(), fixtures.end());
  ASSERT_GT(fixtures.size(), 40u);
  int n = 0;
  for (const fs::path& f : fixtures) {
    for (engine::Command command : {engine::Command::Extract, engine::Command::Test}) {
      SCOPED_TRACE(f.string() + (command == engine::Command::Test ? " (test)" : ""));
      engine::Request r;
      r.archive = f.string();
      r.command = command;
      const std::string one = tmp + "/" + std::to_string(n) + "a", all = tmp + "/" + std::to_string(n) + "b";
      ++n;
      const engine_test::CoreRun serial = engine_test::RunOnCores(true, r, one);
      const engine_test::CoreRun parallel = engine_test::RunOnCores(false, r, all);
      EXPECT_FALSE(serial.text.empty());
      EXPECT_EQ(parallel.code, serial.code);
      EXPECT_EQ(parallel.text, serial.text);
      EXPECT_EQ(parallel.progress, serial.progress);
      EXPECT_EQ(engine_test::TreeWithContents(all), engine_test::TreeWithContents(one));
    }
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
}

}  // namespace
