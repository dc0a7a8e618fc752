/*
 * Helpers for the engine's tests: a mkdtemp folder removed recursively on destruction,
 * stream-based whole-file reads and writes, source-tree paths, and a runner that forks and waits.
 */
#include "test_support.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace engine_test {

TempDir::TempDir() {
  char name[] = "/tmp/engine_test.XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("cannot make a folder in /tmp");
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string SourcePath(const std::string& rel) {
  const char* dir = std::getenv("PUKONPA_SOURCE_DIR");
  return std::string(dir ? dir : PUKONPA_SOURCE_DIR_DEFAULT) + "/" + rel;
}

int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  // The child leaves through _exit with the body's result, skipping the parent's atexit handlers
  // and stream flushes.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) std::fprintf(stderr, "child killed by signal %d\n", WTERMSIG(status));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace engine_test
