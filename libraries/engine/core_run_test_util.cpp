/*
 * Runs the engine in a forked child, pinned to one core or free, and pipes back its result code,
 * its text and a log of the progress calls. The parent reads the pipe until end of file, then
 * splits the output at the first newline and the first form feed. ExpectSameOnOneCoreAndAll runs
 * one case both ways into sibling folders and compares the reports and the trees left behind.
 * TreeWithContents gives each tree a sorted, comparable form: sizes, content hashes, and either
 * the archive's times or "now".
 */
#include "core_run_test_util.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "progress_pacer.h"

namespace fs = std::filesystem;

namespace engine_test {

CoreRun RunOnCores(bool oneCore, engine::Request request, const std::string& dest, int stopAt) {
  int fds[2];
  // If the pipe cannot be made, the default CoreRun, with code -1, is returned.
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (oneCore) {
      cpu_set_t set;
      CPU_ZERO(&set);
      // Pins the child to the core it is running on at that moment.
      CPU_SET(sched_getcpu(), &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    // Whether an item gets a progress report varies with time unless it has a MiB of data
    // to deliver: only items that large are counted, at their beginning, and stopped in.
    int large = 0;               // items of a MiB or more begun so far
    bool currentLarge = false;   // the current item is one
    std::string log;
    request.destDir = dest;
    const engine::Result res = engine::Run(request, [&](engine::Stage stage, const engine::Item& item,
                                                        std::uint64_t written, const std::string& to) {
      // Progress inside an item is paced by time too, so how often it comes varies, and so
      // does the total written by the time a run stopped at one of them ends.
      const bool varies = stage == engine::Stage::Finished && stopAt != 0;
      if (stage != engine::Stage::Progress)
        log += std::to_string(static_cast<int>(stage)) + " " + item.name + " " +
               (varies ? "-" : std::to_string(written)) + " " + to + "\n";
      if (stage == engine::Stage::Begin) {
        currentLarge = item.size >= engine::ProgressPacer::kStep;
        if (currentLarge) ++large;
      }
      // Only Progress can answer false, and only within a large item once `large` reaches
      // `stopAt`. With stopAt 2, the first large item runs on, while the second and any later
      // large item are stopped.
      return stage != engine::Stage::Progress || stopAt == 0 || !currentLarge || large < stopAt;
    });
    std::string out = std::to_string(res.code) + "\n" + res.text + "\f" + log;
    // The destination is replaced with "DEST" so that runs into different folders report equal
    // text.
    for (std::size_t p; (p = out.find(dest)) != std::string::npos;) out.replace(p, dest.size(), "DEST");
    (void)!write(fds[1], out.data(), out.size());
    // _exit ends the child without running exit handlers or the test framework's shutdown.
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[65536];
  // Reads until end of file, which comes when the child exits and its write end closes.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  CoreRun run;
  const std::size_t nl = got.find('\n'), ff = got.find('\f');
  // Output without both separators, such as from a child that died, yields code -1.
  if (nl == std::string::npos || ff == std::string::npos) return run;
  run.code = std::stoi(got.substr(0, nl));
  run.text = got.substr(nl + 1, ff - nl - 1);
  std::stringstream log(got.substr(ff + 1));
  for (std::string line; std::getline(log, line);) run.progress.push_back(line);
  return run;
}

CoreRun ExpectSameOnOneCoreAndAll(const std::string& archive, const CoreCase& c,
                                  const std::string& dir) {
  SCOPED_TRACE(archive + (c.command == engine::Command::Test ? " test" : " extract") +
               (c.useFolders ? "" : " without folders") + " stop at " + std::to_string(c.stopAt));
  engine::Request r;
  r.command = c.command;
  r.archive = archive;
  r.useFolders = c.useFolders;
  const CoreRun serial = RunOnCores(true, r, dir + "a", c.stopAt);
  const CoreRun parallel = RunOnCores(false, r, dir + "b", c.stopAt);
  EXPECT_EQ(parallel.code, serial.code);
  EXPECT_EQ(parallel.text, serial.text);
  EXPECT_EQ(parallel.progress, serial.progress);
  const std::vector<std::string> tree = TreeWithContents(dir + "b");
  EXPECT_EQ(tree, TreeWithContents(dir + "a"));
  // No temporary ".pukonpa" folder may remain in the result.
  for (const std::string& e : tree) EXPECT_EQ(e.find(".pukonpa"), std::string::npos) << e;
  return parallel;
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
      const auto mtime = fs::last_write_time(e.path());
      // Files older than an hour are taken to carry the archive's time; newer ones print "now" so
      // that fresh times compare equal.
      const bool fromArchive = mtime < fs::file_time_type::clock::now() - std::chrono::hours(1);
      line += " " + std::to_string(ss.str().size()) + " " +
              std::to_string(std::hash<std::string>{}(ss.str())) + " " +
              (fromArchive ? std::to_string(mtime.time_since_epoch().count()) : "now");
    }
    out.push_back(line);
  }
  // Sorted because directory iteration order is unspecified.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace engine_test
