#include "names.h"

#include <algorithm>
#include <cstdio>

namespace engine {

namespace {

void AppendEscaped(unsigned char c, std::string& out) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%%%02X", c);
  out += buf;
}

}  // namespace

std::string CleanDecodedName(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char ch : utf8) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += '/';
    } else if (c < 0x20 || c == 0x7F) {
      AppendEscaped(c, out);
    } else {
      out += ch;
    }
  }
  return out;
}

NameDecoder::NameDecoder() : cp932_("UTF-8", "CP932"), eucJp_("UTF-8", "EUC-JP") {}

std::string NameDecoder::FromCp932(std::string_view raw) {
  std::string out;
  if (cp932_.Available()) {
    cp932_.Convert(raw, out, AppendEscaped);
    return out;
  }
  for (char ch : raw) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) out += ch; else AppendEscaped(c, out);
  }
  return out;
}

Cp932Encoder::Cp932Encoder() : to_("CP932", "UTF-8") {}

bool Cp932Encoder::Encode(std::string_view utf8, std::string& out) {
  std::string bytes;
  if (!mbcs::IsValidUtf8(utf8) || !to_.Convert(utf8, bytes)) return false;
  if (back_.FromCp932(bytes) != utf8) return false;
  out = std::move(bytes);
  return true;
}

namespace {

// Some readers turn every 0x5C byte into "/" before we see the name, trail bytes too. "/" is
// never a CP932 trail byte, so one right after a lead byte was a 0x5C trail byte.
std::string RepairTrailBytes(std::string_view raw) {
  std::string bytes(raw);
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      if (bytes[i + 1] == '/') bytes[i + 1] = '\\';
      ++i;
    }
  }
  return bytes;
}

}  // namespace

std::string NameDecoder::Decode(std::string_view raw) {
  if (mbcs::IsValidUtf8(raw)) return CleanDecodedName(raw);
  return CleanDecodedName(FromCp932(RepairTrailBytes(raw)));
}

bool NameDecoder::DecodeStrict(std::string_view raw, std::string& out) {
  if (mbcs::IsValidUtf8(raw)) {
    out = CleanDecodedName(raw);
    return true;
  }
  const std::string decoded = FromCp932(RepairTrailBytes(raw));
  // FromCp932 escapes what it cannot map; a "%" it did not get from the input means failure.
  if (std::count(decoded.begin(), decoded.end(), '%') != std::count(raw.begin(), raw.end(), '%')) {
    return false;
  }
  out = CleanDecodedName(decoded);
  return true;
}

std::string NameDecoder::DecodeAllowingEucJp(std::string_view raw) {
  std::string out;
  if (DecodeStrict(raw, out)) return out;
  std::string euc;
  if (eucJp_.Available() && eucJp_.Convert(raw, euc)) return CleanDecodedName(euc);
  return Decode(raw);
}

}  // namespace engine
