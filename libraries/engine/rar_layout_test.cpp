// The walk over RAR block headers: where each member's header and data lie, and the archives
// whose members must be read in order (solid, split across volumes, encrypted, damaged, cut
// short). Archives come from the stored-RAR writer of the tests, some with a flag changed.
#include "rar_layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crc32.h"
#include "rarwriter.h"

namespace {

using engine::rar::Layout;
using engine::rar::ReadLayout;

const std::vector<rarwriter::Entry> kMembers = {{"a.txt", "", "first member\n", false},
                                                {"sub", "", "", true},
                                                {"sub/b.bin", "", std::string(70000, 'b'), false},
                                                {"empty", "", "", false}};

Layout Walk(const std::string& archive, std::uint64_t start = 0) {
  return ReadLayout(reinterpret_cast<const unsigned char*>(archive.data()), archive.size(), start);
}

// Sets `bits` in the flags of the RAR 4 block at `at` and mends its check value.
void SetFlags4(std::string& archive, std::size_t at, std::uint16_t bits) {
  archive[at + 3] = static_cast<char>(archive[at + 3] | (bits & 0xFF));
  archive[at + 4] = static_cast<char>(archive[at + 4] | (bits >> 8));
  const std::size_t size = static_cast<unsigned char>(archive[at + 5]) |
                           static_cast<unsigned char>(archive[at + 6]) << 8;
  const std::uint32_t crc = engine::Crc32(archive.data() + at + 2, size - 2);
  archive[at] = static_cast<char>(crc & 0xFF);
  archive[at + 1] = static_cast<char>((crc >> 8) & 0xFF);
}

// Sets the first field after the type and flags of the one-byte-sized RAR 5 header at `at`
// (the archive's flags in the main header, the end block's flags) and mends its CRC-32.
void SetField5(std::string& archive, std::size_t at, char value) {
  archive[at + 7] = value;
  const std::size_t size = static_cast<unsigned char>(archive[at + 4]);
  const std::uint32_t crc = engine::Crc32(archive.data() + at + 4, 1 + size);
  for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<char>(crc >> (8 * i));
}

TEST(RarLayout, FindsEveryMembersHeaderAndData) {
  const std::string stub = "MZ" + std::string(3000, '\x90');
  for (const std::string& archive :
       {rarwriter::WriteRar4(kMembers), rarwriter::WriteRar5(kMembers), stub + rarwriter::WriteRar4(kMembers),
        stub + rarwriter::WriteRar5(kMembers)}) {
    const std::uint64_t start = archive.compare(0, 2, "MZ") == 0 ? stub.size() : 0;
    const Layout l = Walk(archive, start);
    SCOPED_TRACE(std::to_string(l.version) + " from " + std::to_string(start));
    EXPECT_TRUE(l.apart);
    ASSERT_EQ(l.files.size(), kMembers.size());
    // The head ends where the first member's header starts, the end block ends the file.
    EXPECT_EQ(l.headEnd, l.files[0].at);
    EXPECT_EQ(l.endAt + l.endSize, archive.size());
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      const engine::rar::FileBlock& f = l.files[i];
      EXPECT_EQ(archive.substr(f.at + f.headerSize, f.dataSize), kMembers[i].data) << i;
      EXPECT_EQ(f.size, kMembers[i].data.size()) << i;
      EXPECT_EQ(f.isDirectory, kMembers[i].isDirectory) << i;
      const std::uint64_t next = i + 1 < kMembers.size() ? l.files[i + 1].at : l.endAt;
      EXPECT_EQ(f.at + f.headerSize + f.dataSize, next) << i;
    }
  }
}

TEST(RarLayout, GivesEveryFileHeadersNameToTheCaller) {
  std::vector<std::string> names;
  const std::string archive = rarwriter::WriteRar4(kMembers);
  ReadLayout(reinterpret_cast<const unsigned char*>(archive.data()), archive.size(), 0,
             [&](const engine::rar::FileBlock& f) { names.push_back(f.name); });
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub", "sub/b.bin", "empty"}));
}

TEST(RarLayout, MembersThatDependOnOthersOrCannotBeCheckedAreReadInOrder) {
  const std::string v4 = rarwriter::WriteRar4(kMembers);
  const std::string v5 = rarwriter::WriteRar5(kMembers);
  const Layout l4 = Walk(v4);
  const Layout l5 = Walk(v5);
  ASSERT_TRUE(l4.apart && l5.apart);
  const std::size_t second4 = l4.files[2].at;
  std::vector<rarwriter::Entry> solid = kMembers;
  solid[2].compression = 0x40;
  struct Case {
    const char* what;
    std::function<std::string()> make;
  };
  const Case cases[] = {
      {"v4 solid archive", [&] { std::string a = v4; SetFlags4(a, 7, 0x08); return a; }},
      {"v4 volume", [&] { std::string a = v4; SetFlags4(a, 7, 0x01); return a; }},
      {"v4 encrypted headers", [&] { std::string a = v4; SetFlags4(a, 7, 0x80); return a; }},
      {"v4 solid member", [&] { std::string a = v4; SetFlags4(a, second4, 0x10); return a; }},
      {"v4 member split", [&] { std::string a = v4; SetFlags4(a, second4, 0x02); return a; }},
      {"v4 member encrypted", [&] { std::string a = v4; SetFlags4(a, second4, 0x04); return a; }},
      {"v4 more volumes", [&] { std::string a = v4; SetFlags4(a, l4.endAt, 0x01); return a; }},
      {"v4 header check value", [&] { std::string a = v4; a[second4 + 20] ^= 1; return a; }},
      {"v4 cut short", [&] { return v4.substr(0, l4.files[2].at + 100); }},
      {"v4 cut after the end block's start", [&] { return v4.substr(0, v4.size() - 2); }},
      {"v5 solid archive", [&] { std::string a = v5; SetField5(a, 8, 0x04); return a; }},
      {"v5 volume", [&] { std::string a = v5; SetField5(a, 8, 0x01); return a; }},
      {"v5 solid member", [&] { return rarwriter::WriteRar5(solid); }},
      {"v5 more volumes", [&] { std::string a = v5; SetField5(a, l5.endAt, 0x01); return a; }},
      {"v5 header check value", [&] { std::string a = v5; a[l5.files[1].at + 8] ^= 1; return a; }},
      {"v5 cut short", [&] { return v5.substr(0, l5.files[2].at + 100); }},
      {"v5 data past the end", [&] { return v5.substr(0, l5.endAt) + "x"; }},
  };
  for (const Case& c : cases) {
    const Layout l = Walk(c.make());
    EXPECT_FALSE(l.apart) << c.what;
    EXPECT_TRUE(l.files.empty()) << c.what;
  }
}

// Whether a member may be a hard link to another decides whether every file placed must be
// remembered: only a link record says so, or a walk that stopped before the end.
TEST(RarLayout, TellsWhetherAMemberMayLinkToAnother) {
  const std::string v5 = rarwriter::WriteRar5(kMembers);
  const Layout plain = Walk(v5);
  std::string badCheck = v5;
  badCheck[plain.files[1].at + 8] ^= 1;
  std::vector<rarwriter::Entry> linked = kMembers;
  linked.push_back({"sub/c.bin", "", "", false});
  linked.back().hardlinkTo = "sub/b.bin";
  const struct {
    const char* what;
    std::string archive;
    bool links;
  } cases[] = {
      {"no link", v5, false},
      {"no end block", v5.substr(0, plain.endAt), false},
      {"a hard link", rarwriter::WriteRar5(linked), true},
      {"cut short", v5.substr(0, plain.files[2].at + 100), true},
      {"a header's check value", badCheck, true},
  };
  for (const auto& c : cases) EXPECT_EQ(Walk(c.archive).links, c.links) << c.what;
}

}  // namespace
