// The files a packing request names, found on disk: exact names and wildcards below the
// base folder, folders walked when asked, each with the relative name it is stored under.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "writer.h"

namespace engine {

/// What CollectSources found.
struct SourceList {
  PackSourceList sources;            ///< in order: names as given, each folder's entries sorted
  std::vector<std::string> special;  ///< devices, FIFOs, sockets left out (paths)
  std::vector<std::string> missing;  ///< names given that match nothing on disk
  std::string error;                 ///< a reason that stops packing (a name stored twice)
  std::size_t count = 0;             ///< sources found (WalkSources keeps none in `sources`)
};

/// A file's identity on disk (device, inode).
using FileId = std::pair<dev_t, ino_t>;
/// Takes one source found; false stops the walk.
using SourceSink = std::function<bool(const PackSource&)>;

/// The sources of a Pack request (`request.select.patterns` below `request.pack.baseDir`,
/// less what `request.select.excludes` takes, with the pack options). A name that exists is
/// taken as it is, even with "*" or "?" in it; otherwise "*" and "?" in its last part match
/// there (at any depth with `recurse`). Stored names are relative: leading "/", "." and ".."
/// parts are dropped. The file with the identity (`archiveDev`, `archiveIno`), the archive
/// itself, is never a source (`archiveIno` 0: none). Past kSourcesHeld bytes the list spills
/// to a scratch file in `spillFolder` (empty: it is all kept in memory).
SourceList CollectSources(const Request& request, dev_t archiveDev, ino_t archiveIno,
                          const std::string& spillFolder = {});

/// Hands names one at a time to `give`, which answers false once the search has stopped.
using NameFeed = std::function<void(const std::function<bool(const std::string&)>& give)>;

/// The sources of the names `names` hands on (instead of `request.select.patterns`: e.g. an
/// archive's members, which may be hundreds of thousands), found as CollectSources finds
/// them (and spilled as it spills them), without the names being held.
SourceList CollectSourcesOf(const Request& request, dev_t archiveDev, ino_t archiveIno,
                            const NameFeed& names, const std::string& spillFolder = {});

/// The sources CollectSources finds, in the same order and by the same rules, each handed to
/// `each` as it is found instead of kept, so that memory does not grow with their number
/// (the names are kept only where the names given may store one name twice: flat names, or
/// a name given inside another). The walk stops at the first clash or missing thing it
/// finds, or when `each` answers false. The files `skip` (the archive, its temporary) are
/// never sources. The result holds no `sources`. (MissingSources first finds the names
/// given that are not there, before anything is handed on.)
SourceList WalkSources(const Request& request, std::vector<FileId> skip, const SourceSink& each);

/// The paths of the names given without a wildcard (`request.select.patterns`) that are not
/// there below `request.pack.baseDir`, as CollectSources reports them missing.
std::vector<std::string> MissingSources(const Request& request);

/// The stored name for a relative source path: parts joined by "/", without empty, "." and
/// ".." parts (a ".." takes back the part before it, none above the base); only the last
/// part when `folders` is false. Empty when nothing is left.
std::string StoredName(const std::string& path, bool folders);

}  // namespace engine
