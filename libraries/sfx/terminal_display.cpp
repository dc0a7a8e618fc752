/*
 * Begin prints each name indented on standard output and never asks to stop; Finish prints the
 * report.
 */
#include <cstdio>

#include "display.h"

namespace sfx {

namespace {

class Terminal : public Display {
 public:
  bool Begin(const std::string& name) override {
    std::printf("  %s\n", name.c_str());
    return true;
  }
  void Finish(const engine::Result& result, bool ok) override {
    // Flushed first so names still buffered appear before a report written to standard error.
    std::fflush(stdout);
    std::fputs(result.text.c_str(), ok ? stdout : stderr);
  }
};

}  // namespace

std::unique_ptr<Display> TerminalDisplay() { return std::make_unique<Terminal>(); }

}  // namespace sfx
