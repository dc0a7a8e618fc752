// Member names of LHA archives both ways: the name a header gives (its UTF-16 header, else
// its bytes as UTF-8, CP932 or EUC-JP), and what a header stores for a name of ours.
#pragma once

#include <string>

#include "names.h"

namespace lha {
struct Header;
}  // namespace lha

namespace engine {

/// The decoded name of the member `h` describes, "/" between folders.
std::string LhaMemberName(const lha::Header& h, NameDecoder& names);

/// A name as an LHA header stores it.
struct LhaStoredName {
  std::string bytes;     ///< CP932 when every character has a CP932 form, else UTF-8
  std::u16string utf16;  ///< the exact name, for the UTF-16 header
};

/// The stored forms of `utf8` ("/" between folders, which no CP932 byte can be mistaken for).
LhaStoredName LhaStoredNameOf(const std::string& utf8, Cp932Encoder& cp932);

}  // namespace engine
