// The seam between the engine and the writers of archive formats: one writer per format
// (our own for ZIP, libgcab for CAB, libarchive for the tar family, our codec for LHA). The
// engine finds the sources and owns the temporary file; a writer only fills it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "pack_source_list.h"
#include "source.h"

namespace engine {

/// What a writer hears from and tells the engine while it works: progress per member (the
/// owner window's messages) and lines of the report.
class PackContext {
 public:
  virtual ~PackContext() = default;
  /// Before a member is written; false: stop (the writer fails with kErrAborted).
  virtual bool Begin(const Item& member) = 0;
  /// Now and then while a member is written (`written` bytes of it so far); false: stop.
  virtual bool Progress(const Item& member, std::uint64_t written) = 0;
  /// After a member is written.
  virtual void End(const Item& member, std::uint64_t written) = 0;
  /// Adds a line to the report.
  virtual void Line(const std::string& line) = 0;
};

/// The sources of a request found on disk one at a time, as a writer takes them, for a
/// writer that keeps nothing per member.
class SourceWalk {
 public:
  virtual ~SourceWalk() = default;
  /// Hands each source to `each`, in the order they are to be stored, until it answers false.
  virtual void ForEach(const std::function<bool(const PackSource&)>& each) = 0;
};

/// Everything a writer needs for one request.
struct PackJob {
  const Request& request;
  /// Pack: the sources, in the order they are to be stored (stored names unique). Empty for
  /// Delete.
  const PackSourceList& sources;
  /// The request's archive exists, and its members are to be kept as PackOptions::mode says
  /// (false for PackMode::Create and for a new archive).
  bool keepExisting;
  PackContext& context;
  /// When set (only for a writer whose Walks() says so), the sources come from here as they
  /// are found, and `sources` is empty.
  SourceWalk* walk = nullptr;
};

/// What a writer made.
struct WriteResult {
  int code = kOk;
  std::string error;            ///< readable reason when code is not kOk
  std::uint64_t members = 0;    ///< members in the new archive
  std::uint64_t written = 0;    ///< members added or replaced
  std::uint64_t removed = 0;    ///< members deleted (Delete)
  std::int64_t newestMtime = 0; ///< newest member time (for archiveTimeFromNewest)
};

/// A format's writer. It writes the complete new archive to `tempPath`, an empty file of
/// ours beside the archive (it may truncate it, or replace it by a rename in that folder),
/// which the engine checks and renames over the archive only when the writer succeeds. It
/// reads the existing archive, when there is one, and never changes it.
class Writer {
 public:
  virtual ~Writer() = default;
  /// Pack or Delete, as job.request.command says.
  virtual WriteResult Write(const PackJob& job, const std::string& tempPath) = 0;
  /// Whether the written temporary file reads back as an archive of `members` members; the
  /// engine calls it before the rename.
  virtual bool Check(const std::string& tempPath, std::uint64_t members, std::string& why) = 0;
  /// Whether Write can take a new archive's sources from PackJob::walk.
  virtual bool Walks() const { return false; }
  /// Hands `each` the name of every member of the request's existing archive that is not a
  /// folder, in the archive's order, until it answers false: freshening every member looks
  /// for each of them on disk. By default the archive is read as a List reads it.
  virtual void ForEachMemberName(const Request& request,
                                 const std::function<bool(const std::string&)>& each) const {
    Request members;
    members.archive = request.archive;
    members.format = request.format;
    bool more = true;
    ListEach(members, [&](const Item& item) {
      if (more && !item.isDirectory) more = each(item.name);
    });
  }
};

/// The writer of `format` for a request (`method` may choose among variants), null when the
/// engine cannot write it. Each family's unit registers its writer (format.h, formats.cpp).
std::unique_ptr<Writer> MakeWriter(Format format, const Request& request);

}  // namespace engine
