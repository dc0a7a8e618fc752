// What the LHA decoders share around their own codes: a match copied into the window, and
// their faults reported in the same words. Inline, so that the decoding loops stay as fast.
#pragma once

#include <cstddef>
#include <string>

#include "lha_window.h"

namespace lha {

/// Sets `error` to `text` and returns false, so that a decoder fails in one statement.
inline bool Fail(std::string& error, const char* text) {
  error = text;
  return false;
}

/// Copies a match into `out` (see Window::Copy); false with `error` set when `distance`
/// reaches beyond the window.
inline bool CopyMatch(Window& out, std::size_t distance, std::size_t length, std::string& error) {
  return out.Copy(distance, length) || Fail(error, "corrupt data: distance beyond the window");
}

}  // namespace lha
