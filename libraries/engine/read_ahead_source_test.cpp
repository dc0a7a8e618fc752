// Reading ahead on a second core changes nothing the caller sees: scripted sources replay
// every answer in order, and every fixture archive extracts to the same tree, code, text
// and progress with one core (no reading ahead) as with all of them.
#include "read_ahead_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
  ReadStatus Next(Entry& entry) override {
    if (at_ >= items_.size()) {
      error_ = "";
      return ReadStatus::End;
    }
    current_ = at_++;
    const ScriptItem& item = items_[current_];
    error_ = "header " + std::to_string(current_);
    code_ = static_cast<int>(current_);
    if (item.header == ReadStatus::Ok) {
      entry = Entry{};
      entry.item.name = "item" + std::to_string(current_);
      entry.item.size = item.blocks.size();
    }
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
    return item.data;
  }
  std::string Error() const override { return error_; }
  int LastErrorCode() const override { return code_; }
  bool HardlinksPossible() const override { return current_ % 2 == 1; }

 private:
  std::vector<ScriptItem> items_;
  std::size_t at_ = 0, current_ = 0;
  std::string error_;
  int code_ = 0;
};

// What a caller sees: reads the data of items whose number is not a multiple of 3, stops
// item 4's data after its first block, and goes on past errors until End or Fatal.
std::vector<std::string> Consume(engine::ItemSource& s) {
  std::vector<std::string> seen;
  for (int n = 0; n < 100; ++n) {
    Entry e;
    const ReadStatus rs = s.Next(e);
    seen.push_back("next " + std::to_string(static_cast<int>(rs)) + " " + s.Error() + " " +
                   std::to_string(s.LastErrorCode()) + " " + e.item.name);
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
                   std::to_string(s.LastErrorCode()) + " " + data);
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
      {ReadStatus::Ok, {"i"}, ReadStatus::Fatal},
  };
  ScriptedSource direct(script);
  const std::vector<std::string> expected = Consume(direct);
  for (int round = 0; round < 20; ++round) {
    engine::ReadAheadSource ahead(std::make_unique<ScriptedSource>(script), [](const Entry& e) {
      return e.item.name != "item0" && e.item.name != "item3" && e.item.name != "item6";
    });
    ASSERT_EQ(Consume(ahead), expected) << "round " << round;
  }
}

TEST(ReadAheadSource, DestroyedWhileTheReaderWaitsOrWithDataUnread) {
  std::vector<ScriptItem> script(50, ScriptItem{ReadStatus::Ok, {std::string(1 << 20, 'y')}});
  for (int stopAfter = 0; stopAfter < 3; ++stopAfter) {
    engine::ReadAheadSource ahead(std::make_unique<ScriptedSource>(script),
                                  [](const Entry&) { return true; });
    for (int i = 0; i < stopAfter; ++i) {
      Entry e;
      ASSERT_EQ(ahead.Next(e), ReadStatus::Ok);
    }
  }  // each destructor must return with the reader blocked on a full queue
  engine::ReadAheadSource unread(std::make_unique<ScriptedSource>(script),
                                 [](const Entry& e) { return e.item.name != "item0"; });
  Entry e;
  ASSERT_EQ(unread.Next(e), ReadStatus::Ok);
  EXPECT_EQ(unread.ReadData([](const void*, std::size_t, std::uint64_t) { return true; }),
            ReadStatus::Fatal);  // the data of an item said to be unwanted is gone
  EXPECT_EQ(unread.LastErrorCode(), engine::kErrInternal);
}

// ---- Every fixture, one core against all -------------------------------------------------

std::string SourceDir() {
  const char* dir = std::getenv("PUKONPA_SOURCE_DIR");
  return dir ? dir : PUKONPA_SOURCE_DIR_DEFAULT;
}

std::vector<std::string> TreeWithContents(const std::string& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string line = e.path().lexically_relative(dir).string();
    if (e.is_symlink()) {
      line += " -> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      // Times from the archive; a file without one (a single .gz) has the time it was made.
      const auto mtime = fs::last_write_time(e.path());
      const bool fromArchive = mtime < fs::file_time_type::clock::now() - std::chrono::hours(1);
      line += " " + std::to_string(std::hash<std::string>{}(ss.str())) + " " +
              (fromArchive ? std::to_string(mtime.time_since_epoch().count()) : "now");
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Runs `request` in a child limited to one core (`oneCore`) or not; returns the code, the
// text and every progress call, with `dest` replaced by a fixed word.
std::string RunOn(bool oneCore, engine::Request request, const std::string& dest) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (oneCore) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(sched_getcpu(), &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    std::string log;
    request.destDir = dest;
    const engine::Result res = engine::Run(request, [&](engine::Stage stage, const engine::Item& item,
                                                        std::uint64_t written, const std::string& to) {
      log += std::to_string(static_cast<int>(stage)) + " " + item.name + " " + std::to_string(written) +
             " " + to + "\n";
      return true;
    });
    std::string out = std::to_string(res.code) + "\n" + res.text + log;
    for (std::size_t p; (p = out.find(dest)) != std::string::npos;) out.replace(p, dest.size(), "DEST");
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got;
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
      const std::string serial = RunOn(true, r, one), parallel = RunOn(false, r, all);
      EXPECT_FALSE(serial.empty());
      EXPECT_EQ(parallel, serial);
      EXPECT_EQ(TreeWithContents(all), TreeWithContents(one));
    }
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
}

}  // namespace
