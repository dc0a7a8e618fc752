// The program's reading of a library's output text, and the report it makes of it. The text
// carries names from the archive, so whatever it holds: one line per entry on standard error,
// no control character in any line, and a message box of bounded size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libraries/engine/engine.h"
#include "platform/mbcs.h"
#include "shell/batchreport.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "library_output: %s\n", what);
  std::abort();
}

// Lines of `text` (each ended by LF, the last one possibly not) meet `ok`.
template <class F>
void EachLine(std::string_view text, F ok) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    ok(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

bool Printable(std::string_view line) {
  for (const char c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the library's result code, the rest is its text.
  static const int codes[] = {engine::kOk,       engine::kWarnRenamed, engine::kErrUnsafe,
                              engine::kErrCrc,   engine::kErrWrite,    engine::kErrTruncated,
                              engine::kErrOpen,  0x7FFF};
  const int code = size == 0 ? 0 : codes[data[0] % (sizeof codes / sizeof codes[0])];
  const std::string text(reinterpret_cast<const char*>(data) + (size == 0 ? 0 : 1),
                         size == 0 ? 0 : size - 1);
  shell::TBatchReport report;
  report.AddLibraryResult("/d/a.zip", "/d/", code, text);
  report.AddLibraryResult(text, "", engine::kErrFormat, text);  // a hostile path as well

  std::size_t notes = 0;
  for (const auto& line : report.Lines())
    if (line.Kind == shell::TBatchReport::rkNote && line.Path == "/d/a.zip") ++notes;
  Check(notes <= shell::TBatchReport::kNotesPerArchive + 1, "more notes than the cap");

  std::size_t lines = 0;
  EachLine(report.ErrorText(), [&](std::string_view line) {
    ++lines;
    Check(line.starts_with("pukonpa: "), "a standard error line without the program's name");
    Check(Printable(line), "a control character on standard error");
  });
  Check(lines == report.Lines().size(), "not one standard error line per entry");

  std::size_t boxLines = 0;
  EachLine(report.MessageText(), [&](std::string_view line) {
    ++boxLines;
    Check(Printable(line), "a control character in the box");
    std::size_t chars = 0;
    for (std::size_t i = 0; i < line.size(); i += mbcs::CharLength(line, i)) ++chars;
    Check(chars <= shell::TBatchReport::kBoxLineChars, "a box line longer than the cap");
  });
  Check(boxLines <= shell::TBatchReport::kBoxLines + 1, "more box lines than the cap");
  return 0;
}
