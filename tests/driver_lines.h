// The command lines the drivers build, one row per line: the driver call that builds it, the
// line and the library entry it goes to, and what that library's parser makes of it. The
// driver tests check the first half, the libraries' syntax tests the second, so a line a
// driver writes is proven to parse as meant. Plain data: neither side's types appear here.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace driver_lines {

/// The driver class a row constructs (Tgz and Bz2 are the TAR family's subclasses).
enum class Driver { Lha, Arj, Zip, Cab, Tar, Tgz, Bz2, Rar };

/// The driver operation a row calls.
enum class Op { Unpack, Pack, Update, RemoveItem, MakeSFX };

/// Stands, in every text of a row, for a fresh folder each side makes for the row: response
/// files and self-extractors are real files there.
inline constexpr const char* kTemp = "{T}";

struct Row {
  const char* what;

  // The call: driver, operation, archive, folder, the names (none: no list is passed), the
  // options as a form file stores them (TArchiverOptions::ReadProperty), the owner window.
  Driver driver;
  Op op;
  std::string archive;
  std::string folder;
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> options;
  unsigned long owner;

  // What the driver sends: the library file, its entry, the line byte for byte.
  const char* library;
  const char* entry;
  std::string line;

  /// What the parser makes of the line, as the syntax tests describe a parsed command:
  /// `extract "/a.lzh" dir "/o/" names "a.txt" except "*.bak" classes flat overwrite ...`,
  /// or `refused: <part of the reason>`.
  std::string meaning;

  /// The response file's content when the line names one (the ResFileName option).
  std::string list = {};
  /// The UseResFile argument of the call.
  bool useResFile = false;
  /// The recording libraries' folder the driver loads from ("full", "lmzip_only", ...).
  const char* libraries = "full";
};

/// Every row.
const std::vector<Row>& Rows();

/// `text` with every kTemp replaced by `folder`.
std::string WithTemp(std::string text, const std::string& folder);

/// The row's ResFileName option with kTemp replaced ("" when it has none).
std::string ListFile(const Row& row, const std::string& folder);

}  // namespace driver_lines
