// The member-name decoders and the code-page helpers on any bytes. A decoded name must be a
// name we can create: valid UTF-8 with no control character and no "\"; the helpers must agree
// with each other on where characters start.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "names.h"
#include "platform/mbcs.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "names: %s\n", what);
  std::abort();
}

// Walks `s` one character at a time with `CharLength`. Each step must advance and stay in bounds,
// and must not start on a trail byte. `last` ends at the final character's start (npos when `s` is
// empty), which `LastCharIndex` must match.
void CheckCodePage(std::string_view s, int codePage) {
  std::size_t last = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = mbcs::CharLength(s, i, codePage);
    Check(n >= 1 && i + n <= s.size(), "CharLength runs past the end");
    Check(mbcs::ByteTypeAt(s, i, codePage) != mbcs::ByteType::Trail, "a character starts on a trail byte");
    last = i;
    i += n;
  }
  Check(mbcs::LastCharIndex(s, codePage) == last, "LastCharIndex disagrees with CharLength");
  // Any delimiter found must be a single-byte character and one of the three listed, never a trail
  // byte that happens to look like one.
  const std::size_t slash = mbcs::LastDelimiter("\\/:", s, codePage);
  Check(slash == std::string_view::npos ||
            (mbcs::ByteTypeAt(s, slash, codePage) == mbcs::ByteType::Single &&
             std::string_view("\\/:").find(s[slash]) != std::string_view::npos),
        "LastDelimiter found a trail byte");
  Check(mbcs::AnsiLowerCase(s, codePage).size() == s.size(), "AnsiLowerCase changed the length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One decoder is kept across all inputs.
  static engine::NameDecoder decoder;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  const std::string name = decoder.Decode(raw);
  Check(mbcs::IsValidUtf8(name), "a decoded name is not UTF-8");
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    Check(c >= 0x20 && c != 0x7F && c != '\\', "a decoded name holds a control character or \\");
  }
  std::string strict;
  // Checked only when strict decoding succeeds; its result must then equal the lenient one.
  if (decoder.DecodeStrict(raw, strict)) Check(strict == name, "DecodeStrict differs from Decode");
  Check(mbcs::IsValidUtf8(decoder.FromCp932(raw)), "FromCp932 made invalid UTF-8");

  std::string converted;
  if (mbcs::Cp932ToUtf8(raw, converted)) Check(mbcs::IsValidUtf8(converted), "CP932 became invalid UTF-8");
  // The conversion back is run with its result unchecked.
  mbcs::Utf8ToCp932(raw, converted);
  // The same bytes are checked as both CP932 and UTF-8, since a name may be either.
  CheckCodePage(raw, mbcs::CP_932);
  CheckCodePage(raw, mbcs::CP_UTF8);
  return 0;
}
