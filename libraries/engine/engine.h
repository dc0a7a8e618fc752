// The one engine behind every archiver library: it lists, tests and extracts an archive of
// any family we read, safely, reporting progress per item. The front ends only translate
// their family's command line into a Request.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "selection.h"

namespace engine {

/// Archive families the engine reads.
enum class Format { Unknown, Lha, Zip, Cab, Arj, Tar, Rar, Compressed /* single .gz/.bz2/.Z/.xz */ };

/// Result codes every library returns (0 = success); listed in libraries/README.md.
enum Code : int {
  kOk = 0,
  kWarnSkipped = 0x8001,   ///< done, but some items were skipped (existing identical files)
  kWarnRenamed = 0x8002,   ///< done, but some files got a free name beside an existing one
  kErrCommand = 0x8010,    ///< malformed command line or unknown command
  kErrNotSupported = 0x8011,  ///< a command or a member's method we do not perform
  kErrEncrypted = 0x8012,  ///< a member or the archive needs a password
  kErrOpen = 0x8020,       ///< the archive cannot be opened or is not one we read
  kErrFormat = 0x8021,     ///< broken archive data
  kErrCrc = 0x8022,        ///< an item's check value did not match
  kErrTruncated = 0x8023,  ///< the archive or a member's data ends early
  kErrWrite = 0x8030,      ///< a file could not be written (disk full, permissions)
  /// items were refused because they would leave the destination (and nothing else failed)
  kErrUnsafe = 0x8031,
  kErrSource = 0x8032,     ///< packing: a named source file or member is missing or unreadable
  kErrAborted = 0x8040,    ///< the owner window asked to stop
  kErrInternal = 0x8050,
};

/// One item as the archive describes it, its name decoded to the system code page with
/// "/" between folders.
struct Item {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t compressedSize = 0;
  std::uint32_t crc = 0;
  bool hasCrc = false;
  std::int64_t mtime = 0;       ///< seconds since 1970
  std::uint32_t mode = 0644;    ///< permission bits as stored
  bool isDirectory = false;
  bool isSymlink = false;
  std::string linkTarget;
  std::string method;           ///< "-lh5-", "deflate", "stored", ...
  std::uint32_t index = 0;
};

/// Open: the archive was opened (item.name is its path). Begin: before an item (destName
/// where it is meant to go). Progress: while an item's data is written, at every MiB and every
/// 50 ms once 64 KiB more came (written: its bytes so far). End: the item is in place
/// (destName where it went, written its size). Finished: all done (written the total).
enum class Stage { Open, Begin, Progress, End, Finished };

/// Called on the calling thread as the work goes; return false to stop (the current item is
/// not left behind; the result is kErrAborted). The answer to Finished is ignored.
using ProgressFn = std::function<bool(Stage stage, const Item& item, std::uint64_t written,
                                      const std::string& destName)>;

/// What a request does. Extract, Test and List read an archive; Pack, Delete, MakeSfx and
/// AdjustSfx write one (see PackOptions).
enum class Command {
  Extract,
  Test,
  List,
  Pack,     ///< put files from disk into `archive` (new or changed as PackOptions::mode says)
  Delete,   ///< remove the members that `select` takes from `archive`
  MakeSfx,  ///< write PackOptions::stub followed by `archive` as "<destDir>/<base>.EXE"
  /// Make the offsets of the ZIP archive at the end of `archive` (a program followed by a
  /// ZIP archive) count from the start of the file, so that ZIP readers accept the file.
  AdjustSfx,
};

/// How Pack treats an archive that exists already.
enum class PackMode {
  Add,      ///< keep its members; sources replace members of the same name, or are added
  Update,   ///< as Add, but a member is replaced only when its source is newer
  Freshen,  ///< only members whose source is newer are replaced; nothing is added
  Create,   ///< a new archive of the sources alone takes the place of any existing one
};

/// The writer's side of a request: where sources come from and how they are stored.
/// Sources are read only; stored names are relative, with "/" between folders, never ".."
/// and never the archive itself; devices, FIFOs and sockets are skipped and named.
struct PackOptions {
  PackMode mode = PackMode::Add;
  /// Folder the source names (Request::select) are relative to; empty: the current folder.
  /// Stored names are the source names as given, folders included unless useFolders is off.
  std::string baseDir;
  /// Folders named or matched are packed with everything below them.
  bool recurse = false;
  /// Folders get entries of their own (empty folders survive).
  bool folderEntries = true;
  /// Symbolic links are stored as links (formats that have them); otherwise what they point
  /// to is stored.
  bool keepLinks = false;
  /// Per format: "" its default; ZIP "store"/"deflate"; tar "gzip"/"bzip2"/"" (none); LHA
  /// "-lh5-" .. "-lh7-", "-lh0-"; CAB "mszip"/"none".
  std::string method;
  int level = -1;  ///< 0-9 for methods that have levels; -1 the method's default
  /// The archive file gets the time of its newest member.
  bool archiveTimeFromNewest = false;
  /// A ZIP self-extractor loses its program (otherwise kept in front of the new archive).
  bool stripSfx = false;
  /// Folder for temporary files; empty: the archive's own folder (the new archive itself is
  /// always written beside it, so that it replaces the old one by a rename).
  std::string workDir;
  /// MakeSfx: the self-extractor program put in front of the archive.
  std::string stub;
};

struct Request {
  Command command = Command::Extract;
  std::string archive;                 ///< path of the archive
  std::string destDir;                 ///< destination folder; empty: the current folder
  /// Reading and Delete: the members to take, matched against each decoded name (by
  /// default every one). Pack: `patterns` name the source files, `excludes` leave files out
  /// by their stored names.
  Selection select;
  bool useFolders = true;              ///< false: every file goes straight into destDir
  /// Without it nothing existing is touched: identical content is skipped, different content
  /// extracted as "name (2).ext". With it files are replaced whole (never written through).
  bool overwrite = false;
  Format format = Format::Unknown;     ///< readers to use; Unknown: detect from the content
  /// Pack, Delete, MakeSfx: `format` is the format to write (Tar with method "gzip" for a
  /// .tar.gz, Compressed for a single .gz/.bz2 file); `select` names the source files
  /// (Pack) or the members (Delete; Pack with mode Freshen: which members, all when empty);
  /// `useFolders` false stores every file under its last name alone; `destDir` is where
  /// MakeSfx puts its output (empty: beside the archive).
  PackOptions pack;
};

struct Result {
  int code = kOk;
  std::string text;                    ///< readable report (renamed, skipped, refused, counts)
  std::vector<Item> items;             ///< Command::List: the matching items
  /// Files and links written (Test: items checked), of those renamed, left as identical,
  /// and items that failed or were refused.
  unsigned extracted = 0, renamed = 0, skipped = 0, failed = 0;
};

/// Runs one request; never throws. A request that writes leaves an existing archive byte
/// for byte as it was unless it succeeds: the new archive is written to a temporary file
/// beside it, checked, and renamed over it.
Result Run(const Request& request, const ProgressFn& progress = {});

/// Runs a List request handing each matching item to `each` as it is read instead of
/// keeping it in Result::items (an archive may have hundreds of thousands); never throws.
Result ListEach(const Request& request, const std::function<void(const Item&)>& each);

/// Detects the family from the first bytes of the file only (for a self-extracting .exe a
/// bounded scan); Unknown for anything else, quickly, without reading the whole file.
Format Probe(const std::string& path);

}  // namespace engine
