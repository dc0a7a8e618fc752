/*
 * Carries out the writing commands. RunWrite sends each request to one of three jobs: making a
 * self-extractor (stub then archive, copied byte for byte), rebasing a ZIP self-extractor's
 * offsets, or packing, deleting and freshening through a format's Writer. Every job writes into a
 * TempArchive and commits it only after everything succeeded, so a failure leaves the archive or
 * output as it was. Pack first checks the archive and gathers its sources, either all at once or
 * by a walk the writer drives while it writes. Context passes each stage to the caller's progress
 * callback and gathers the report lines.
 */
#include "pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "fd_io.h"
#include "pack_sources.h"
#include "probe.h"
#include "temp_archive.h"
#include "writer.h"
#include "zip_sfx.h"

namespace engine {

namespace {

// Once the report has this many lines, later ones are dropped without notice.
constexpr std::size_t kMaxReportLines = 1000;

// Label for error messages; Unknown gives "unknown".
const char* FormatName(Format format) {
  switch (format) {
    case Format::Lha:
      return "LHA";
    case Format::Zip:
      return "ZIP";
    case Format::Cab:
      return "CAB";
    case Format::Arj:
      return "ARJ";
    case Format::Tar:
      return "tar";
    case Format::Compressed:
      return "compressed";
    case Format::Rar:
      return "RAR";
    case Format::Unknown:
      break;
  }
  return "unknown";
}

// Tar and compressed archives count as one family when a probed format is compared with a
// requested one, so a probed Compressed archive passes for a requested Tar.
bool TarLike(Format f) { return f == Format::Tar || f == Format::Compressed; }

// Progress and report of one writing request.
class Context : public PackContext {
 public:
  // Holds references, so `progress` and `archive` must outlive the context; both callers keep them
  // as locals or in the request.
  Context(const ProgressFn& progress, const std::string& archive)
      : progress_(progress), archive_(archive) {}

  bool Begin(const Item& member) override { return Tell(Stage::Begin, member, 0); }
  bool Progress(const Item& member, std::uint64_t written) override {
    return Tell(Stage::Progress, member, written);
  }
  void End(const Item& member, std::uint64_t written) override {
    Tell(Stage::End, member, written);
  }
  void Line(const std::string& line) override {
    if (++lines_ > kMaxReportLines) return;
    text_ += line;
    text_ += '\n';
  }

  // No callback means go on. Once the callback answers false, the context stays aborted and every
  // later Tell returns false without asking again. A false answer at Finished is ignored, so a
  // completed write is never turned into an abort.
  bool Tell(Stage stage, const Item& item, std::uint64_t written) {
    if (aborted_) return false;
    if (!progress_ || progress_(stage, item, written, archive_) || stage == Stage::Finished) {
      return true;
    }
    aborted_ = true;
    return false;
  }
  bool Aborted() const { return aborted_; }
  std::string& Text() { return text_; }

 private:
  const ProgressFn& progress_;
  const std::string& archive_;
  bool aborted_ = false;
  std::size_t lines_ = 0;
  std::string text_;
};

Result Fail(int code, std::string text) {
  Result r;
  r.code = code;
  r.text = std::move(text);
  // Adds a newline only when the text lacks one; empty text becomes "\n".
  if (r.text.empty() || r.text.back() != '\n') r.text += '\n';
  return r;
}

// Keeps the trailing slash: "d/a.zip" gives "d/"; a bare name gives an empty string.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

// "<folder>/<archive's name without its last extension>.EXE".
std::string SfxName(const std::string& archive, const std::string& destDir) {
  const std::size_t slash = archive.rfind('/');
  std::string name = slash == std::string::npos ? archive : archive.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 is kept: ".zip" gives ".zip.EXE", while "a.b.zip" gives "a.b.EXE".
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  name += ".EXE";
  // Without a destination folder the executable goes beside the archive, or into the current
  // folder for a bare name.
  if (destDir.empty()) return FolderOf(archive) + name;
  return destDir.back() == '/' ? destDir + name : destDir + "/" + name;
}

// Appends the whole file `from` to `to`.
bool CopyInto(int to, const std::string& from, std::string& error) {
  const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && CopyBytes(fd, to, 0, UINT64_MAX);
  // The message takes errno from whichever of open or the copy failed.
  if (!ok) error = "cannot copy " + from + ": " + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return ok;
}

// The stub followed by the archive, byte for byte, as an executable "<base>.EXE".
Result MakeSelfExtractor(const Request& req, const ProgressFn& progress) {
  // The archive must be recognised. With a requested format it must match it, or both must be
  // tar-like; an Unknown request accepts any recognised archive.
  const Format probed = Probe(req.archive);
  if (probed == Format::Unknown || (req.format != Format::Unknown && probed != req.format &&
                                    !(TarLike(probed) && TarLike(req.format)))) {
    return Fail(kErrOpen, req.archive + " is not a " + FormatName(req.format) + " archive");
  }
  struct stat st {};
  if (req.pack.stub.empty() || ::stat(req.pack.stub.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail(kErrNotSupported, "the self-extractor program " +
                                      (req.pack.stub.empty() ? std::string("(none)") : req.pack.stub) +
                                      " is not there");
  }
  const std::string output = SfxName(req.archive, req.destDir);
  Context context(progress, output);
  Item item;
  item.name = req.archive;
  // The callback may stop the job here, before any file is made.
  if (!context.Tell(Stage::Begin, item, 0)) {
    return Fail(kErrAborted, "stopped by the owner window; nothing was written");
  }
  TempArchive temp(output);
  std::string error;
  if (!temp.Create(error)) return Fail(kErrWrite, error);
  // O_NOFOLLOW makes the open fail if the temporary path has become a symbolic link.
  const int fd = ::open(temp.Path().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  bool ok = fd >= 0 && CopyInto(fd, req.pack.stub, error) && CopyInto(fd, req.archive, error);
  // A close error counts only when the copies succeeded, so it never hides the first error.
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    error = std::string("cannot write: ") + std::strerror(errno);
    ok = false;
  }
  if (!ok) return Fail(kErrWrite, (error.empty() ? "cannot write " + output : error));
  // Full permissions are asked for so that the stub-led file can be run.
  temp.SetNewMode(0777);
  if (!temp.Commit(error)) return Fail(kErrWrite, error);
  context.Tell(Stage::End, item, 0);
  Result r;
  r.text = "made " + output + "\n";
  r.extracted = 1;
  return r;
}

// A ZIP self-extractor made readable as a whole: the same file with its offsets moved.
Result AdjustSelfExtractor(const Request& req) {
  // The rebased ZIP goes into a temporary made for the archive's own path, which takes the
  // archive's place only at Commit.
  const int in = ::open(req.archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(kErrOpen, "cannot read " + req.archive + ": " + std::strerror(errno));
  TempArchive temp(req.archive);
  std::string error;
  bool ok = temp.Create(error);
  const int out = ok ? ::open(temp.Path().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
  int code = kErrWrite;
  if (out >= 0) {
    ok = RebaseZip(in, out, error);
    // A failure whose text does not mention "write" is blamed on the archive's content and
    // reported as kErrFormat; otherwise the code stays kErrWrite.
    if (!ok && error.find("write") == std::string::npos) code = kErrFormat;
    if (::close(out) != 0 && ok) {
      ok = false;
      error = std::string("cannot write: ") + std::strerror(errno);
    }
  } else if (ok) {
    ok = false;
    error = "cannot write " + temp.Path() + ": " + std::strerror(errno);
  }
  ::close(in);
  // Commit runs only when all went well; the short circuit keeps the earlier error text.
  if (!ok || !temp.Commit(error)) {
    return Fail(code, error + "; " + req.archive + " is left as it was");
  }
  Result r;
  r.text = "adjusted " + req.archive + "\n";
  return r;
}

// What the search for the sources found besides them: the special files it left out go to
// the report; a clash, names not found (unless freshening) or nothing to pack (unless
// `mayBeEmpty`) is the failure returned.
std::optional<Result> Found(const SourceList& list, const Request& req, bool exists,
                            bool mayBeEmpty, Context& context) {
  // Skipped special files go to the report first, so every failure text below, built from
  // context.Text(), includes them.
  for (const std::string& path : list.special) {
    context.Line("skipped (not a file, folder or link): " + path);
  }
  // An error from the search takes precedence over missing names and an empty list.
  if (!list.error.empty()) {
    return Fail(kErrSource, context.Text() + list.error + "; nothing was written");
  }
  // Freshening only updates existing members, so names not on disk are not an error.
  const bool freshen = req.command == Command::Pack && req.pack.mode == PackMode::Freshen;
  if (!list.missing.empty() && !freshen) {
    std::string text = context.Text();
    for (const std::string& name : list.missing) text += "not found: " + name + "\n";
    return Fail(kErrSource, text + (exists ? req.archive + " is left as it was"
                                           : std::string("nothing was written")));
  }
  if (list.count == 0 && !mayBeEmpty) {
    return Fail(kErrSource, context.Text() + "nothing to pack into " + req.archive);
  }
  return std::nullopt;
}

// The sources found on disk as the writer takes them; what the walk finds besides them goes
// to `found`.
class DiskWalk : public SourceWalk {
 public:
  DiskWalk(const Request& req, std::vector<FileId> skip, SourceList& found)
      : req_(req), skip_(std::move(skip)), found_(found) {}
  void ForEach(const std::function<bool(const PackSource&)>& each) override {
    // Each ForEach runs the walk again and replaces `found` with that run's list, so after Write
    // `found` holds what the last walk found.
    found_ = WalkSources(req_, skip_, each);
  }

 private:
  const Request& req_;
  const std::vector<FileId> skip_;
  SourceList& found_;
};

Result Pack(const Request& req, const ProgressFn& progress) {
  const bool deleting = req.command == Command::Delete;
  struct stat st {};
  const bool exists = ::stat(req.archive.c_str(), &st) == 0;
  // Anything but a regular file at the archive's path is refused before any work.
  if (exists && !S_ISREG(st.st_mode)) return Fail(kErrOpen, req.archive + " is not a file");
  const bool freshen = !deleting && req.pack.mode == PackMode::Freshen;
  if ((deleting || freshen) && !exists) return Fail(kErrOpen, "there is no archive " + req.archive);
  // Write access is checked early, so an unwritable archive fails before sources are gathered.
  if (exists && ::access(req.archive.c_str(), W_OK) != 0) {
    return Fail(kErrWrite, "cannot change " + req.archive + ": " + std::strerror(errno));
  }
  // Members are carried over unless the mode is Create, which rebuilds the archive from scratch;
  // only a kept archive has its format checked against the request.
  const bool keep = exists && (deleting || req.pack.mode != PackMode::Create);
  if (keep) {
    const Format probed = Probe(req.archive);
    if (probed != req.format && !(TarLike(probed) && TarLike(req.format))) {
      return Fail(kErrOpen, req.archive + " is not a " + FormatName(req.format) +
                                " archive; it is left as it is");
    }
  }
  std::unique_ptr<Writer> writer = MakeWriter(req.format, req);
  if (!writer) {
    return Fail(kErrNotSupported, std::string("writing ") + FormatName(req.format) +
                                      " archives is not supported");
  }

  Context context(progress, req.archive);
  // A writer that takes the sources as they are found walks the disk while it writes, and
  // nothing is kept per member. (Freshening looks for the members' names: it keeps a list.)
  const bool walking = !deleting && !freshen && writer->Walks();
  SourceList list;
  if (walking) {
    // The names given that are not there are found before anything is written; the rest of
    // what the walk finds besides the sources is reported after the writer is done.
    list.missing = MissingSources(req);
    // Emptiness cannot be judged before the walk, so it is allowed here and checked at the second
    // Found call below.
    if (std::optional<Result> failed = Found(list, req, exists, true, context)) return *failed;
  } else if (!deleting) {
    const dev_t dev = exists ? st.st_dev : 0;
    const ino_t ino = exists ? st.st_ino : 0;
    // Past a megabyte the list spills to a scratch file beside the archive.
    std::string spill = FolderOf(req.archive);
    // A bare archive name spills into the current folder.
    if (spill.empty()) spill = ".";
    if (freshen && req.select.patterns.empty()) {
      // Freshening every member: each member's own name is looked for below the base folder,
      // as the archive is read.
      list = CollectSourcesOf(
          req, dev, ino, [&](const auto& give) { writer->ForEachMemberName(req, give); }, spill);
    } else {
      list = CollectSources(req, dev, ino, spill);
    }
    // An empty source list is an error only when no existing members are kept.
    if (std::optional<Result> failed = Found(list, req, exists, keep, context)) return *failed;
  }

  Item archiveItem;
  archiveItem.name = req.archive;
  // The answer is ignored here; an abort is noticed after Write through Aborted.
  context.Tell(Stage::Open, archiveItem, 0);
  TempArchive temp(req.archive);
  std::string error;
  if (!temp.Create(error)) return Fail(kErrWrite, context.Text() + error);
  PackJob job{req, list.sources, keep, context};
  std::vector<FileId> skip;  // the archive and its temporary are never sources
  struct stat tempSt {};
  // The archive and the temporary are skipped by device and inode, so a walk over their folder
  // never packs them into themselves.
  if (walking && exists) skip.emplace_back(st.st_dev, st.st_ino);
  if (walking && ::stat(temp.Path().c_str(), &tempSt) == 0) {
    skip.emplace_back(tempSt.st_dev, tempSt.st_ino);
  }
  DiskWalk walk(req, std::move(skip), list);
  if (walking) job.walk = &walk;
  const WriteResult w = writer->Write(job, temp.Path());
  const std::string unchanged = exists ? req.archive + " is left as it was" : "nothing was written";
  // An abort is checked before the writer's code, so it is reported as a stop even when the writer
  // then failed.
  if (context.Aborted()) {
    return Fail(kErrAborted, context.Text() + "stopped by the owner window; " + unchanged);
  }
  if (w.code != kOk) return Fail(w.code, context.Text() + w.error + "; " + unchanged);
  if (walking) {
    // The walk has filled `list` by now, so special files, a search error and emptiness (allowed
    // only when members are kept) are judged here.
    if (std::optional<Result> failed = Found(list, req, exists, keep, context)) return *failed;
  }
  // A delete that matched no member is a failure, and the temporary is not committed.
  if (deleting && w.removed == 0) {
    return Fail(kErrSource, context.Text() + "no member of " + req.archive +
                                " matches the names given; it is left as it was");
  }
  Result result;
  // Nothing added or removed: the temporary is left uncommitted and the archive untouched.
  if (keep && w.written == 0 && w.removed == 0) {
    result.text = context.Text() + "nothing to change in " + req.archive + "\n";
    context.Tell(Stage::Finished, archiveItem, 0);
    return result;
  }
  std::string why;
  // The new archive is read back and must hold `w.members` before it may replace anything.
  if (!writer->Check(temp.Path(), w.members, why)) {
    return Fail(kErrInternal, context.Text() + "the new archive does not read back (" + why +
                                  "); " + unchanged);
  }
  // The archive's time is taken from the newest member only when asked for and the archive has at
  // least one member.
  if (!temp.Commit(error, req.pack.archiveTimeFromNewest && w.members ? &w.newestMtime : nullptr)) {
    return Fail(kErrWrite, context.Text() + error + "; " + unchanged);
  }
  context.Tell(Stage::Finished, archiveItem, 0);
  result.text = context.Text();
  result.text += deleting ? std::to_string(w.removed) + " removed, "
                          : std::to_string(w.written) + " added or replaced, ";
  result.text += std::to_string(w.members) + " in " + req.archive + "\n";
  result.extracted = static_cast<unsigned>(deleting ? w.removed : w.written);
  result.skipped = static_cast<unsigned>(list.special.size());
  // Skipped special files make a successful run a warning.
  if (!list.special.empty()) result.code = kWarnSkipped;
  return result;
}

}  // namespace

Result RunWrite(const Request& request, const ProgressFn& progress) {
  // Any exception, std::exception or not, becomes a kErrInternal result, so none leaves RunWrite.
  try {
    if (request.command == Command::MakeSfx) return MakeSelfExtractor(request, progress);
    if (request.command == Command::AdjustSfx) return AdjustSelfExtractor(request);
    return Pack(request, progress);
  } catch (const std::exception& e) {
    return Fail(kErrInternal, std::string("internal error: ") + e.what());
  } catch (...) {
    return Fail(kErrInternal, "internal error");
  }
}

}  // namespace engine
