// What a self-extractor shows while it works: the name of each file as it is extracted, and
// how it ended. The terminal always hears of failures; a window is shown where a display is.
#pragma once

#include <memory>
#include <string>

#include "engine.h"

namespace sfx {

class Display {
 public:
  virtual ~Display() = default;
  /// Before each item (its name as stored); false when the user asked to stop.
  virtual bool Begin(const std::string& name) = 0;
  /// The end: the engine's result, whose text is the report.
  virtual void Finish(const engine::Result& result, bool ok) = 0;
};

/// The display this program was built with (a window when it can open one, else the
/// terminal; or the terminal alone). `title` names the archive.
std::unique_ptr<Display> OpenDisplay(const std::string& title);

/// The terminal's display: names on standard output, the report on standard error when the
/// extraction failed.
std::unique_ptr<Display> TerminalDisplay();

}  // namespace sfx
