/*
 * Converts member names between an LHA header's forms and the UTF-8 names used elsewhere. Reading
 * prefers the header's UTF-16 name, converted here and cleaned, and otherwise hands the raw name
 * bytes to the NameDecoder. Writing produces the UTF-16 form, plus a byte form that is CP932 when
 * the encoder accepts the whole name and the UTF-8 text itself otherwise.
 */
#include "lha_names.h"

#include "lha_header.h"

namespace engine {

namespace {

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t c = s[i];
    // A high surrogate followed by a low one combines into one code point: D83D DE00 gives 0x10000
    // + (0x3D << 10) + 0x200 = 0x1F600, which the last branch writes as four bytes.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00u);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// UTF-8 (valid, as stored names are) to UTF-16.
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the sequence length. Continuation bytes past the string's end are not
    // read, so a cut-off last sequence yields only the bits gathered so far.
    const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < len && i + static_cast<std::size_t>(k) < s.size(); ++k) {
      cp = cp << 6 | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    }
    i += static_cast<std::size_t>(len);
    // Code points above U+FFFF split back into a surrogate pair, the inverse of the combining step
    // in Utf8.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace

std::string LhaMemberName(const lha::Header& h, NameDecoder& names) {
  // The UTF-16 name is exact when present. Otherwise the raw bytes go to the decoder, which may
  // also consider EUC-JP.
  return h.hasUnicodeName ? CleanDecodedName(Utf8(h.unicodeName)) : names.DecodeAllowingEucJp(h.rawName);
}

LhaStoredName LhaStoredNameOf(const std::string& utf8, Cp932Encoder& cp932) {
  LhaStoredName stored;
  stored.utf16 = Utf16(utf8);
  if (!cp932.Encode(utf8, stored.bytes)) stored.bytes = utf8;
  return stored;
}

}  // namespace engine
