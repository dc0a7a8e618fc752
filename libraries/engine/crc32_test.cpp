/*
 * Checks the CRC-32 of "123456789" and of a known sentence. It also checks that every split of the
 * sentence, with an empty piece between the halves, adds up to the whole CRC.
 */
#include "crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Crc32, KnownValuesAndPiecesInAnyCut) {
  EXPECT_EQ(engine::Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(engine::Crc32("", 0), 0u);
  const std::string text = "The quick brown fox jumps over the lazy dog";
  const std::uint32_t whole = engine::Crc32(text.data(), text.size());
  EXPECT_EQ(whole, 0x414FA339u);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    std::uint32_t c = engine::Crc32(text.data(), cut);
    c = engine::Crc32(nullptr, 0, c);  // a stored member's final empty block
    EXPECT_EQ(engine::Crc32(text.data() + cut, text.size() - cut, c), whole) << cut;
  }
}

}  // namespace
