/*
 * Builds a cabinet in one pass into an existing temporary file and then verifies it. Plan merges
 * an existing cabinet's members, extracted into a ScratchFolder by a nested Run, with the new
 * sources. Write then sizes the file table first, because the header, the single folder record and
 * that table come before the data. Each member's bytes stream through ParallelGzip (MSZIP) or into
 * stored blocks of the same size. DataBlocks writes those blocks past the reserved space, and the
 * header and table are filled in at offset 0 only after every size is known. Check reloads the
 * result with libgcab and compares its member count with the count written.
 */
#include "cab_writer.h"

#include <fcntl.h>
#include <libgcab.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "cab_checksum.h"
#include "cores.h"
#include "fd_io.h"
#include "lha/lha_header_writer.h"
#include "names.h"
#include "parallel_gzip.h"

namespace engine {

namespace {

constexpr std::size_t kMaxFiles = 0xFFFF;             // the file table's count is 16 bits
constexpr std::uint64_t kMaxFolder = 0x7FFF8000;      // what a folder may hold, uncompressed
constexpr guint32 kArchiveAttribute = 0x20;
constexpr guint32 kExecAttribute = 0x40;
constexpr guint32 kUtfAttribute = 0x80;
constexpr int kMszipLevel = 6;                        // zlib's default, as gcab packs
// Each read from a member takes at most 256 KiB.
constexpr std::size_t kReadSize = 256 << 10;
// Progress is reported at most once per MiB read from a member.
constexpr std::uint64_t kProgressStep = 1 << 20;

// Holds one GObject reference and drops it when the scope ends; copying is deleted so the
// reference is released exactly once.
template <typename T>
struct GObjectRef {
  T* p = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* q) : p(q) {}
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
};

// Takes ownership of `error` and frees it, returning its message, or "unknown error" when there is
// no error or no message.
std::string Message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// A temporary folder for the members of an existing cabinet, removed with everything in it.
class ScratchFolder {
 public:
  // When `inside`, the folder is created in `besideOrIn`; otherwise it is a sibling named after
  // it. mkdtemp rewrites the Xs in place, and `path_` is set only on success, so a failed Create
  // leaves nothing for the destructor to remove.
  bool Create(const std::string& besideOrIn, bool inside) {
    std::string name = inside ? besideOrIn + "/.pukonpa-XXXXXX" : besideOrIn + ".pukonpa-XXXXXX";
    if (!::mkdtemp(name.data())) return false;
    path_ = std::move(name);
    return true;
  }
  // Removal errors land in `ec` and are ignored, so a destructor never throws.
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class CabWriter : public Writer {
 public:
  WriteResult Write(const PackJob& job, const std::string& tempPath) override;
  bool Check(const std::string& tempPath, std::uint64_t members, std::string& why) override;
  // The walk's files are gathered before writing (the file table comes before the data), but
  // no further than a cabinet can hold: more are refused without all of them held first.
  bool Walks() const override { return true; }

 private:
  // What the new cabinet holds, in order: the existing members (extracted into `scratch`)
  // or the newer files that replace them, then the files that are new. Only files: a
  // cabinet holds no folders or links.
  static bool Plan(const PackJob& job, ScratchFolder& scratch, std::vector<PackSource>& plan,
                   WriteResult& result);
};

// Counts as newer only when more than one unit ahead: 102 against 100 is newer, 101 against 100 is
// not.
bool Newer(std::int64_t source, std::int64_t member) { return source > member + 1; }

bool CabWriter::Plan(const PackJob& job, ScratchFolder& scratch, std::vector<PackSource>& plan,
                     WriteResult& result) {
  const Request& req = job.request;
  // With two sources of the same name, emplace keeps the first index.
  std::map<std::string, std::size_t> sources;  // files by stored name
  for (std::size_t i = 0; i < job.sources.size(); ++i) {
    const PackSource s = job.sources[i];
    if (s.kind == EntryKind::File) sources.emplace(s.name, i);
  }
  // The scratch folder goes inside the work folder when one is set, else beside the archive
  // itself.
  if (job.keepExisting) {
    const std::string& work = req.pack.workDir;
    if (!(work.empty() ? scratch.Create(req.archive, false) : scratch.Create(work, true))) {
      result.code = kErrWrite;
      result.error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
      return false;
    }
    Request extract;
    extract.archive = req.archive;
    extract.destDir = scratch.Path();
    extract.format = Format::Cab;
    const Result r = Run(extract);
    if (r.code != kOk) {
      // Any failure other than a write error is reported as a format error in the existing
      // archive.
      result.code = r.code == kErrWrite ? kErrWrite : kErrFormat;
      result.error = "cannot read the members of " + req.archive + ": " + r.text;
      return false;
    }
    Request list = extract;
    list.command = Command::List;
    // The listing's order becomes the plan's order; folders are skipped because a cabinet stores
    // only files.
    for (const Item& item : Run(list).items) {
      if (item.isDirectory) continue;
      auto it = sources.find(item.name);
      if (it != sources.end()) {
        PackSource s = job.sources[it->second];
        sources.erase(it);
        // Add replaces a member unconditionally, other modes only with a newer file. Erasing the
        // map entry keeps the file from being added again as new below.
        if (req.pack.mode == PackMode::Add || Newer(s.mtime, item.mtime)) {
          plan.push_back(std::move(s));
          ++result.written;
          continue;
        }
      }
      // The member is kept, packed again from its extracted copy in the scratch folder.
      PackSource old;
      old.path = scratch.Path() + "/" + item.name;
      old.name = item.name;
      old.size = item.size;
      old.mtime = item.mtime;
      old.mode = item.mode;
      plan.push_back(std::move(old));
    }
  }
  // Freshen over an existing cabinet only replaces members and adds no new files.
  if (job.keepExisting && req.pack.mode == PackMode::Freshen) return true;
  for (const PackSource& s : job.sources) {
    // Erase returns 0 for names already placed as replacements and for later duplicates of a name,
    // so each name enters the plan once.
    if (s.kind != EntryKind::File || sources.erase(s.name) == 0) continue;
    plan.push_back(s);
    ++result.written;
  }
  return true;
}

// Cabinet fields are little-endian.
void Put16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// The cabinet's data blocks on their way to the file, after the space left for the header
// and the file table; each block gets its CFDATA header and checksum here.
class DataBlocks {
 public:
  DataBlocks(int fd, std::uint64_t start) : fd_(fd), at_(start) {}
  // `size` is the bytes stored and `input` the uncompressed bytes they stand for. The checksum is
  // first taken over the data, then continued over the two 16-bit size fields, and stored in the
  // first four bytes. Blocks are buffered until 1 MiB collects.
  bool Add(const void* data, std::size_t size, std::size_t input) {
    unsigned char head[8];
    Put16(head + 4, static_cast<std::uint32_t>(size));
    Put16(head + 6, static_cast<std::uint32_t>(input));
    const auto* bytes = static_cast<const unsigned char*>(data);
    Put32(head, CabChecksum(head + 4, 4, CabChecksum(bytes, size, 0)));
    buffer_.insert(buffer_.end(), head, head + sizeof head);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    ++count_;
    return buffer_.size() < kFlushAt || Flush();
  }
  // The write position advances only on success; the buffer is cleared either way, so a failed
  // Flush loses its blocks.
  bool Flush() {
    const bool ok = WriteAllAt(fd_, buffer_.data(), buffer_.size(), at_);
    if (ok) at_ += buffer_.size();
    buffer_.clear();
    return ok;
  }
  std::uint32_t Count() const { return count_; }
  // The offset just past the last block, counting bytes still buffered; Write uses it as the
  // cabinet's total size.
  std::uint64_t End() const { return at_ + buffer_.size(); }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;
  int fd_;
  std::uint64_t at_;
  std::vector<unsigned char> buffer_;
  std::uint32_t count_ = 0;
};

// One file-table entry: where the member's bytes start in the folder's data, its size, the
// stored name (CP932 where every character converts, else UTF-8 with the UTF attribute).
struct TableEntry {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t dosTime = 0;
  std::uint16_t attributes = 0;
  std::string name;
};

WriteResult CabWriter::Write(const PackJob& job, const std::string& tempPath) {
  const Request& req = job.request;
  WriteResult result;
  // Only packing is supported, since removing members would need a rewrite this writer does not
  // offer.
  if (req.command != Command::Pack) {
    result.code = kErrNotSupported;
    result.error = "members cannot be removed from a cabinet";
    return result;
  }
  auto tooMuch = [&result] {
    result.code = kErrNotSupported;
    result.error = "a cabinet holds at most 65535 files and 2 GB";
    return result;
  };
  PackSourceList files;  // the walk's files
  bool more = false;
  if (job.walk) {
    // A non-file is skipped and the walk continues. The walk stops when a 65536th file arrives, so
    // an oversized walk is refused without every file being gathered first.
    job.walk->ForEach([&](const PackSource& s) {
      if (s.kind != EntryKind::File) return true;
      more = files.size() == kMaxFiles;
      if (!more) files.Add(s);
      return !more;
    });
    if (more) return tooMuch();
  }
  // The gathered files take the place of the sources, so Plan sees the walk like any other source
  // list.
  const PackJob gathered{req, job.walk ? files : job.sources, job.keepExisting, job.context};
  ScratchFolder scratch;
  std::vector<PackSource> plan;
  if (!Plan(gathered, scratch, plan, result)) return result;
  std::uint64_t total = 0;
  for (const PackSource& s : plan) total += s.size;
  // Checked again after planning, since kept existing members add to the new files.
  if (plan.size() > kMaxFiles || total > kMaxFolder) return tooMuch();

  Cp932Encoder cp932;
  std::vector<TableEntry> table(plan.size());
  std::uint64_t tableSize = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PackSource& s = plan[i];
    std::string name = s.name;
    // Stored names use backslashes as separators.
    std::replace(name.begin(), name.end(), '/', '\\');
    TableEntry& e = table[i];
    // Encode reports whether every character converted. When one does not, the UTF-8 name is
    // stored instead, and the UTF attribute is set only if that name is not plain ASCII.
    const bool legacy = cp932.Encode(name, e.name);
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!legacy) e.name = std::move(name);
    e.dosTime = lha::ToDosTime(s.mtime);
    e.attributes = static_cast<std::uint16_t>(kArchiveAttribute |
                                              ((s.mode & 0111) ? kExecAttribute : 0) |
                                              (!legacy && !ascii ? kUtfAttribute : 0));
    // Each entry takes 16 fixed bytes, the name, and a terminating NUL: "a\b.txt" (7 bytes) takes
    // 24.
    tableSize += 16 + e.name.size() + 1;
  }
  constexpr std::uint64_t kHeader = 36, kFolder = 8;
  // With one 24-byte entry, the data starts at 36 + 8 + 24 = 68.
  const std::uint64_t dataStart = kHeader + kFolder + tableSize;

  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } out{::open(tempPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW)};
  auto writeFailed = [&] {
    result.code = kErrWrite;
    result.error = std::string("cannot write the new archive: ") + std::strerror(errno);
    return result;
  };
  if (out.fd < 0) return writeFailed();

  // The data: every member's bytes one after another, cut into blocks of 32 KiB, deflated on
  // every core (MSZIP) or stored.
  DataBlocks blocks(out.fd, dataStart);
  // Method "none" stores the blocks uncompressed; any other method uses MSZIP.
  const bool stored = req.pack.method == "none";
  ParallelGzip mszip(
      kMszipLevel, AvailableCores(),
      [&](const void* data, std::size_t size, std::size_t input) {
        return blocks.Add(data, size, input);
      },
      ParallelGzip::Framing::Mszip);
  std::vector<unsigned char> pending;  // stored: the block being filled
  auto put = [&](const unsigned char* p, std::size_t n) {
    if (!stored) return mszip.Write(p, n);
    while (n > 0) {
      // Fills the pending block to its full size. With 100 bytes free and 250 arriving, 100
      // complete a block and 150 begin the next.
      const std::size_t take = std::min(n, ParallelGzip::kMszipBlock - pending.size());
      pending.insert(pending.end(), p, p + take);
      p += take;
      n -= take;
      if (pending.size() == ParallelGzip::kMszipBlock) {
        if (!blocks.Add(pending.data(), pending.size(), pending.size())) return false;
        pending.clear();
      }
    }
    return true;
  };
  std::vector<unsigned char> buffer(kReadSize);
  std::uint64_t folderBytes = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PackSource& s = plan[i];
    Item item;
    item.name = s.name;
    item.size = s.size;
    item.mtime = s.mtime;
    item.index = static_cast<std::uint32_t>(i);
    // A false answer from Begin stops the whole pack.
    if (!job.context.Begin(item)) {
      result.code = kErrAborted;
      result.error = "stopped";
      return result;
    }
    const Fd in{::open(s.path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
      result.code = kErrSource;
      result.error = "cannot read " + s.path + ": " + std::strerror(errno);
      return result;
    }
    // `next` is the byte count at which the next progress report is due.
    std::uint64_t done = 0, next = kProgressStep;
    for (;;) {
      const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
      // A read interrupted by a signal is simply retried.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result.code = kErrSource;
        result.error = "cannot read " + s.path + ": " + std::strerror(errno);
        return result;
      }
      if (n == 0) break;
      done += static_cast<std::uint64_t>(n);
      // The limit is checked against bytes actually read, because a file can grow after its size
      // was planned.
      if (folderBytes + done > kMaxFolder) {
        result.code = kErrNotSupported;
        result.error = "a cabinet holds at most 2 GB (" + s.path + " grew while it was packed)";
        return result;
      }
      if (!put(buffer.data(), static_cast<std::size_t>(n))) return writeFailed();
      if (done >= next) {
        if (!job.context.Progress(item, done)) {
          result.code = kErrAborted;
          result.error = "stopped";
          return result;
        }
        next = done + kProgressStep;
      }
    }
    // Offset and size come from the bytes read, not the planned size. Both fit in 32 bits because
    // the folder never exceeds kMaxFolder.
    table[i].offset = static_cast<std::uint32_t>(folderBytes);
    table[i].size = static_cast<std::uint32_t>(done);
    folderBytes += done;
    job.context.End(item, done);
    result.newestMtime = std::max(result.newestMtime, s.mtime);
  }
  // In stored mode, a final partial block is written only if it holds bytes. Finish drains MSZIP's
  // remaining blocks through the callback.
  const bool finished = stored ? pending.empty() || blocks.Add(pending.data(), pending.size(),
                                                               pending.size())
                               : mszip.Finish();
  // The flush writes the last buffered blocks, so the data is complete before the header that
  // describes it.
  if (!finished || !blocks.Flush()) return writeFailed();

  // The header, the one folder and the file table, in the space left before the data.
  std::vector<unsigned char> head(dataStart, 0);
  std::memcpy(head.data(), "MSCF", 4);
  Put32(head.data() + 8, static_cast<std::uint32_t>(blocks.End()));  // cbCabinet
  Put32(head.data() + 16, static_cast<std::uint32_t>(kHeader + kFolder));  // coffFiles
  head[24] = 3;  // version 1.3
  head[25] = 1;
  Put16(head.data() + 26, 1);  // one folder
  Put16(head.data() + 28, static_cast<std::uint32_t>(table.size()));
  unsigned char* folder = head.data() + kHeader;
  // The folder record points to its first data block, which sits just past the file table.
  Put32(folder, static_cast<std::uint32_t>(dataStart));
  Put16(folder + 4, blocks.Count());
  Put16(folder + 6, stored ? 0 : 1);  // no compression, or MSZIP
  unsigned char* p = folder + kFolder;
  for (const TableEntry& e : table) {
    Put32(p, e.size);
    Put32(p + 4, e.offset);
    Put16(p + 8, 0);  // the first folder
    // DOS date in the high half, time in the low half.
    Put16(p + 10, e.dosTime >> 16);
    Put16(p + 12, e.dosTime & 0xFFFF);
    Put16(p + 14, e.attributes);
    std::memcpy(p + 16, e.name.data(), e.name.size());
    // Steps past the name and the NUL left by the zero fill.
    p += 16 + e.name.size() + 1;
  }
  if (!WriteAllAt(out.fd, head.data(), head.size(), 0)) return writeFailed();
  // Close is called directly so its error is seen; `out.fd` is set to -1 first so the destructor
  // does not close it a second time.
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return writeFailed();
  result.members = plan.size();
  return result;
}

// Loads the cabinet with libgcab, sums the files of all its folders, and fails with a reason when
// the load fails or the sum differs from `members`.
bool CabWriter::Check(const std::string& tempPath, std::uint64_t members, std::string& why) {
  GObjectRef<GFile> file(g_file_new_for_path(tempPath.c_str()));
  GError* error = nullptr;
  GObjectRef<GFileInputStream> in(g_file_read(file.p, nullptr, &error));
  GObjectRef<GCabCabinet> cab(gcab_cabinet_new());
  // Message frees `error`, which may still be null if g_file_read failed without setting it.
  if (!in.p || !gcab_cabinet_load(cab.p, G_INPUT_STREAM(in.p), nullptr, &error)) {
    why = Message(error);
    return false;
  }
  std::uint64_t n = 0;
  GPtrArray* folders = gcab_cabinet_get_folders(cab.p);
  for (guint i = 0; folders && i < folders->len; ++i) {
    n += gcab_folder_get_nfiles(GCAB_FOLDER(g_ptr_array_index(folders, i)));
  }
  if (n != members) {
    why = std::to_string(n) + " members instead of " + std::to_string(members);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Writer> MakeCabWriter() { return std::make_unique<CabWriter>(); }

}  // namespace engine
