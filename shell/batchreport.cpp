/*
 * Collects the end-of-batch report: each add call appends a typed line to one list, in call order.
 * AddLibraryResult turns a library's result code into a failure line and its parsed output into at
 * most kNotesPerArchive notes, plus a count of the rest. ErrorText renders every line for standard
 * error. MessageText renders a capped, shortened view that leaves out skipped arguments. Both
 * renderings escape control characters.
 */
#include "shell/batchreport.h"

#include <algorithm>
#include <cstdio>

#include "libraries/engine/engine.h"
#include "platform/mbcs.h"
#include "shell/libraryoutput.h"

namespace shell {

namespace {

// The library's reasons for refusing an item, in the words of the tool.
std::string RefusalWhy(const std::string& why) {
  // Exact phrases are tried first, then two phrases that embed a name, matched by their fixed
  // start and end; any other reason passes through unchanged.
  static const std::pair<const char*, const char*> words[] = {
      {"the name leads out of the destination", "書庫の外を指す名前"},
      {"the name is empty", "空の名前"},
      {"a link or file stands in its path", "途中にリンクかファイルがある"},
      {"a device, FIFO or socket", "デバイスなどの特殊ファイル"},
  };
  for (const auto& [english, japanese] : words)
    if (why == english) return japanese;
  if (why.starts_with("the link to ") && why.ends_with(" leads out of the destination"))
    return "書庫の外を指すリンク";
  if (why.starts_with("its target ") && why.ends_with(" was not extracted here"))
    return "リンク先が展開されていない";
  return why;
}

// Control characters (a newline in a file name) would break the one-line-per-entry form.
std::string Printable(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes below 0x20 and DEL become %XX, so a newline gives "%0A". Bytes of 0x80 and above pass
    // through, which keeps multibyte characters intact.
    if (u < 0x20 || u == 0x7F) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// `line` cut to `limit` characters by putting "…" in place of its middle.
std::string Shortened(const std::string& line, std::size_t limit) {
  std::vector<std::size_t> starts;  // byte offset of each character
  // Offsets advance by CharLength, so the cut never splits a multibyte character.
  for (std::size_t i = 0; i < line.size(); i += mbcs::CharLength(line, i)) starts.push_back(i);
  if (starts.size() <= limit) return line;
  // With a limit of 100, head is 49 and tail is 50, giving 49 characters, "…" and the last 50: 100
  // in all.
  const std::size_t head = (limit - 1) / 2, tail = limit - 1 - head;
  return line.substr(0, starts[head]) + "…" + line.substr(starts[starts.size() - tail]);
}

std::string Count(std::size_t n) { return std::to_string(n); }

}  // namespace

std::string FailureReason(int code, const std::string& output) {
  switch (code) {
    case engine::kErrEncrypted:
      return "暗号化されています";
    case engine::kErrCrc:
      return "CRC エラー";
    case engine::kErrTruncated:
      return "書庫が途中で切れています";
    case engine::kErrFormat:
      return "書庫が壊れています";
    case engine::kErrOpen:
      return "書庫ではありません";
    case engine::kErrWrite:
      // Only a "disk full" message in the output tells a full disk from other write errors.
      return output.find("disk full") != std::string::npos ? "ディスクの空きが足りません"
                                                           : "書き込めません";
    case engine::kErrNotSupported:
      return "対応していない圧縮方式です";
    case engine::kErrUnsafe:
      return "安全でない名前のファイルがあります";
    case engine::kErrAborted:
      return "中断されました";
    case engine::kErrCommand:
      return "ライブラリへの指示が正しくありません";
    case engine::kErrInternal:
      return "ライブラリの内部エラーです";
    default: {
      char code_text[16];
      // Unknown codes are shown in hex, so 0x9999 gives "0x9999"; 16 bytes hold "0x", eight digits
      // and the terminator.
      std::snprintf(code_text, sizeof code_text, "0x%X", static_cast<unsigned>(code));
      return std::string("解凍できませんでした (エラー ") + code_text + ")";
    }
  }
}

bool IsFailure(int code) {
  // Every other code, including unknown ones, is a failure.
  return code != engine::kOk && code != engine::kWarnSkipped && code != engine::kWarnRenamed &&
         code != engine::kErrUnsafe;
}

void TBatchReport::AddFailed(const std::string& path, const std::string& reason) {
  lines_.push_back({rkFailed, path, reason});
}

void TBatchReport::AddSkipped(const std::string& path, const std::string& reason) {
  lines_.push_back({rkSkipped, path, reason});
}

void TBatchReport::AddLibraryResult(const std::string& path, const std::string& dir, int code,
                                    const std::string& output) {
  // Added before the notes so that the failure line leads that archive's lines.
  if (IsFailure(code)) AddFailed(path, FailureReason(code, output));
  const TLibraryOutput out = ParseLibraryOutput(output);
  // With dir "/d/", the name "/d/sub/x.txt" is shown as "sub/x.txt"; names outside dir, or any
  // name when dir is empty, are kept whole.
  auto inDir = [&](const std::string& name) {
    return !dir.empty() && name.starts_with(dir) ? name.substr(dir.size()) : name;
  };
  std::vector<std::string> notes;
  for (const auto& r : out.Renamed)
    notes.push_back("別名で展開しました: " + inDir(r.From) + " → " + inDir(r.To));
  for (const auto& r : out.Refused)
    notes.push_back("展開しませんでした: " + r.Name + " (" + RefusalWhy(r.Why) + ")");
  const std::size_t shown = std::min(notes.size(), kNotesPerArchive);
  for (std::size_t i = 0; i < shown; ++i) lines_.push_back({rkNote, path, notes[i]});
  // A large archive's text holds only some of its lines; its counts tell how many there were.
  // Refused items are counted among the failed ones, exactly so when nothing else failed.
  std::size_t total = notes.size();
  // Example: 12 refusals are listed, the code is kErrUnsafe and the counts say 500 failed, so
  // total is 500. Ten notes are shown, followed by "ほか 490 件".
  if (out.HasCounts)
    total = std::max<std::size_t>(
        total, out.RenamedCount + (code == engine::kErrUnsafe ? out.Failed : out.Refused.size()));
  if (total > shown) lines_.push_back({rkNote, path, "ほか " + Count(total - shown) + " 件"});
}

// Only failure lines count, so a kErrUnsafe result with refusals alone does not make the batch
// fail.
bool TBatchReport::AnyFailed() const {
  for (const TLine& l : lines_)
    if (l.Kind == rkFailed) return true;
  return false;
}

std::string TBatchReport::ErrorText() const {
  std::string text;
  for (const TLine& l : lines_) text += "pukonpa: " + Printable(l.Path) + ": " + Printable(l.Text) + "\n";
  return text;
}

std::string TBatchReport::MessageText() const {
  std::string text;
  std::size_t shown = 0, more = 0;
  for (const TLine& l : lines_) {
    if (l.Kind == rkSkipped) continue;
    // Once kBoxLines lines are shown, the rest are only counted: 101 failures give 30 lines and
    // "ほか 71 件".
    if (shown == kBoxLines) {
      ++more;
      continue;
    }
    if (shown++ > 0) text += '\n';
    // Escaping happens before shortening, so a %XX counts toward the character limit.
    text += Shortened(Printable(l.Path) + ": " + Printable(l.Text), kBoxLineChars);
  }
  if (more > 0) text += "\nほか " + Count(more) + " 件";
  return text;
}

}  // namespace shell
