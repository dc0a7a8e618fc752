/*
 * Character helpers walk a byte string from its start, one character at a time, through
 * CharLength, so a CP932 trail byte such as 0x5C is never taken for a single-byte character;
 * ByteTypeAt, LastCharIndex, LastCharIs, LastDelimiter and AnsiLowerCase all rest on that walk.
 * The default code page is one process-wide atomic value. Iconv owns one iconv descriptor, and the
 * two converter functions keep one per thread.
 */
#include "mbcs.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>

namespace mbcs {

namespace {

// Atomic so that reading the default and a test changing it need no lock.
std::atomic<int> systemCodePage{CP_UTF8};

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length announced by a UTF-8 lead byte; 1 for anything that cannot start a sequence.
std::size_t Utf8SequenceLength(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 1;
}

}  // namespace

int SystemCodePage() { return systemCodePage.load(); }

void SetSystemCodePage(int codePage) { systemCodePage.store(codePage); }

bool IsLeadByte(unsigned char c, int codePage) {
  if (codePage == CP_932) return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
  if (codePage == CP_UTF8) return Utf8SequenceLength(c) > 1;
  return false;
}

std::size_t CharLength(std::string_view s, std::size_t index, int codePage) {
  if (index >= s.size()) return 1;
  const auto c = static_cast<unsigned char>(s[index]);
  if (!IsLeadByte(c, codePage)) return 1;
  // Any byte after a CP932 lead is its trail, unchecked: in "a\x95\\" the 0x95 takes the
  // backslash, and a lead in the last byte stands alone.
  if (codePage == CP_932) return index + 1 < s.size() ? 2 : 1;
  // UTF-8: a broken or cut-off sequence is taken byte by byte.
  std::size_t n = Utf8SequenceLength(c);
  // Example: "\xE8\xA1" at index 0 needs three bytes but has two, so 1 is returned and each byte
  // is walked singly.
  if (index + n > s.size()) return 1;
  for (std::size_t i = 1; i < n; ++i)
    if (!IsContinuation(static_cast<unsigned char>(s[index + i]))) return 1;
  return n;
}

ByteType ByteTypeAt(std::string_view s, std::size_t index, int codePage) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = CharLength(s, i, codePage);
    // Example with "a\x95\x5C" in CP932 and index 2: at i=1 the length is 2, 2 < 3 and 2 != 1, so
    // Trail.
    if (index < i + n) return index == i ? (n > 1 ? ByteType::Lead : ByteType::Single)
                                         : ByteType::Trail;
    i += n;
  }
  // An index at or past the end is reported as Single.
  return ByteType::Single;
}

std::size_t LastCharIndex(std::string_view s, int codePage) {
  std::size_t last = std::string_view::npos;
  // Stays npos for an empty string; otherwise holds the start of the last step taken.
  for (std::size_t i = 0; i < s.size(); i += CharLength(s, i, codePage)) last = i;
  return last;
}

bool LastCharIs(std::string_view s, char c, int codePage) {
  std::size_t i = LastCharIndex(s, codePage);
  // The length test means the first byte of a multi-byte character never matches, even when it
  // equals `c`.
  return i != std::string_view::npos && CharLength(s, i, codePage) == 1 && s[i] == c;
}

std::size_t LastDelimiter(std::string_view delimiters, std::string_view s, int codePage) {
  std::size_t found = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = CharLength(s, i, codePage);
    if (n == 1 && delimiters.find(s[i]) != std::string_view::npos) found = i;
    i += n;
  }
  return found;
}

std::string AnsiLowerCase(std::string_view s, int codePage) {
  std::string out(s);
  for (std::size_t i = 0; i < out.size();) {
    std::size_t n = CharLength(out, i, codePage);
    // Only single-byte characters change, so a trail byte equal to 'A' (as in ア) is kept.
    if (n == 1 && out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    i += n;
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = Utf8SequenceLength(c);
    if (n == 1 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if (!IsContinuation(static_cast<unsigned char>(s[i + k]))) return false;
    // n is at least 2 here, so the second byte exists.
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    // The second byte bounds what the lead allows: no overlong forms, no surrogates, nothing
    // past U+10FFFF. (0xC0 and 0xC1 leads are already refused above.)
    if (c == 0xE0 && c1 < 0xA0) return false;
    if (c == 0xED && c1 > 0x9F) return false;
    if (c == 0xF0 && c1 < 0x90) return false;
    if (c == 0xF4 && c1 > 0x8F) return false;
    i += n;
  }
  return true;
}

Iconv::Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}

Iconv::~Iconv() {
  if (Available()) iconv_close(static_cast<iconv_t>(cd_));
}

bool Iconv::Available() const { return cd_ != reinterpret_cast<void*>(-1); }

bool Iconv::Convert(std::string_view in, std::string& out, Escape escape) {
  out.clear();
  if (!Available()) return false;
  const auto cd = static_cast<iconv_t>(cd_);
  // Resets the shift state, so a conversion that failed earlier leaves nothing behind.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buf[1024];
  std::size_t pos = 0;
  for (;;) {
    char* src = const_cast<char*>(in.data() + pos);
    std::size_t srcLeft = in.size() - pos;
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    // With nothing left to read, this call writes out any state the converter still holds.
    const std::size_t r = srcLeft > 0 ? iconv(cd, &src, &srcLeft, &dst, &dstLeft)
                                      : iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    const int err = errno;
    out.append(buf, static_cast<std::size_t>(dst - buf));
    // Taken before pos moves: true only on the pass that had no input left.
    const bool flushing = pos == in.size();
    // iconv lowered srcLeft by what it consumed, so pos advances by that much.
    pos = in.size() - srcLeft;
    if (r != static_cast<std::size_t>(-1)) {
      if (flushing) return true;
      continue;
    }
    // Output buffer full: what fits is already appended, so loop with an empty buffer.
    if (err == E2BIG) continue;
    // Without an escape, or on a failed flush, stop; `out` keeps what was converted so far.
    if (escape == nullptr || flushing) return false;
    // in[pos] is the byte iconv stopped at; it is escaped, skipped, and the state reset before
    // going on.
    escape(static_cast<unsigned char>(in[pos]), out);
    ++pos;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

bool Cp932ToUtf8(std::string_view in, std::string& out) {
  // One converter per thread, opened on that thread's first call, since an Iconv is not shared
  // between threads.
  thread_local Iconv converter("UTF-8", "CP932");
  return converter.Convert(in, out);
}

bool Utf8ToCp932(std::string_view in, std::string& out) {
  thread_local Iconv converter("CP932", "UTF-8");
  return converter.Convert(in, out);
}

}  // namespace mbcs
