/*
 * Copies text into fixed-size C buffers, always NUL-terminated and never cutting a UTF-8 character
 * in half; for a report too long to fit, the last line is kept whole and lines are dropped before
 * it behind a "..." marker.
 */
#include "libraries/frontends/copy_text.h"

#include <algorithm>
#include <cstring>

namespace frontends {

void CopyText(const std::string& text, char* dest, std::size_t size) {
  if (!dest || size == 0) return;
  std::size_t n = std::min(text.size(), size - 1);
  // When cut, step back over continuation bytes: "aé" (61 C3 A9) with size 3 starts at n = 2,
  // which is A9, so only "a" is copied.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
}

void CopyReport(const std::string& text, char* dest, std::size_t size) {
  if (!dest || size == 0) return;
  // A trailing newline is skipped, so the search finds the start of the last real line.
  const std::size_t lastEnd = text.empty() || text.back() != '\n' ? text.size() : text.size() - 1;
  const std::size_t lastStart = lastEnd == 0 ? std::string::npos : text.rfind('\n', lastEnd - 1);
  const std::string marker = "...\n";
  const std::size_t tailSize = text.size() - (lastStart + 1);
  // Text that fits, has a single line, or leaves no room beside its last line is copied plainly.
  if (text.size() < size || lastStart == std::string::npos || tailSize + marker.size() >= size) {
    CopyText(text, dest, size);
    return;
  }
  // With size 20, a 6-byte tail and the 4-byte marker, 9 bytes remain for the head, cut at its
  // last newline within them.
  const std::size_t budget = size - 1 - tailSize - marker.size();
  const std::size_t headEnd = budget == 0 ? std::string::npos : text.rfind('\n', budget - 1);
  std::string cut = headEnd == std::string::npos ? std::string() : text.substr(0, headEnd + 1);
  cut += marker;
  cut.append(text, lastStart + 1);
  CopyText(cut, dest, size);
}

}  // namespace frontends
