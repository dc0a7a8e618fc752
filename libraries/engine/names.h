// Member names to the system code page (UTF-8): a name that already is valid UTF-8 stays,
// anything else is read as CP932 (archives made on Japanese Windows), and what still cannot
// be decoded becomes a valid name with %XX escapes, so that no member is lost for its name.
#pragma once

#include <string>
#include <string_view>

#include "platform/mbcs.h"

namespace engine {

/// Decodes member names; holds its converter, so one serves a whole archive.
class NameDecoder {
 public:
  NameDecoder();

  /// Decodes raw name bytes as described above; control characters are escaped too and
  /// "\" becomes "/" (a folder separator in every family we read).
  std::string Decode(std::string_view raw);

  /// As Decode, but false (and `out` untouched) when anything would need an escape.
  bool DecodeStrict(std::string_view raw, std::string& out);

  /// As Decode, but a name that is not CP932 while it is EUC-JP (as Unix packers of the
  /// 1990s wrote) is read as EUC-JP.
  std::string DecodeAllowingEucJp(std::string_view raw);

  /// CP932 to UTF-8, escaping each byte that has no mapping as %XX.
  std::string FromCp932(std::string_view raw);

 private:
  mbcs::Iconv cp932_;
  mbcs::Iconv eucJp_;
};

/// Encodes names in CP932 for archives read on Japanese Windows; holds its converter.
class Cp932Encoder {
 public:
  Cp932Encoder();

  /// `utf8` in CP932; false (and `out` untouched) unless every character converts and the
  /// bytes decode back to the same name (no character may turn into a "\").
  bool Encode(std::string_view utf8, std::string& out);

 private:
  mbcs::Iconv to_;
  NameDecoder back_;
};

/// Escapes control characters (below 0x20 and 0x7F) as %XX and turns "\" into "/".
std::string CleanDecodedName(std::string_view utf8);

}  // namespace engine
