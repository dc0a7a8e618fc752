#include "cab_writer.h"

#include <fcntl.h>
#include <libgcab.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "names.h"

namespace engine {

namespace {

constexpr std::size_t kMaxFiles = 0xFFFF;             // the file table's count is 16 bits
constexpr std::uint64_t kMaxFolder = 0x7FFF8000;      // what a folder may hold, uncompressed
constexpr guint32 kArchiveAttribute = 0x20;
constexpr guint32 kExecAttribute = 0x40;
constexpr guint32 kUtfAttribute = 0x80;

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

std::string Message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// A temporary folder for the members of an existing cabinet, removed with everything in it.
class ScratchFolder {
 public:
  bool Create(const std::string& besideOrIn, bool inside) {
    std::string name = inside ? besideOrIn + "/.pukonpa-XXXXXX" : besideOrIn + ".pukonpa-XXXXXX";
    if (!::mkdtemp(name.data())) return false;
    path_ = std::move(name);
    return true;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct Member {
  const PackSource* source;
  Item item;
};

// Tells the owner window of each member as libgcab comes to it.
struct Progress {
  PackContext& context;
  std::map<GCabFile*, std::size_t> index;  // file -> position in `members`
  std::vector<Member>& members;
  std::size_t current = SIZE_MAX;  // the member being written, SIZE_MAX between members
  std::size_t last = SIZE_MAX;     // the member begun last
  bool stopped = false;

  static gboolean OnFile(GCabFile* file, gpointer self) {
    auto* p = static_cast<Progress*>(self);
    p->Finish();
    auto it = p->index.find(file);
    if (it == p->index.end() || p->stopped) return TRUE;
    p->current = p->last = it->second;
    if (!p->context.Begin(p->members[p->current].item)) p->stopped = true;
    return !p->stopped;
  }
  void Finish() {
    if (current != SIZE_MAX && !stopped) {
      context.End(members[current].item, members[current].item.size);
    }
    current = SIZE_MAX;
  }
};

class CabWriter : public Writer {
 public:
  WriteResult Write(const PackJob& job, const std::string& tempPath) override;
  bool Check(const std::string& tempPath, std::uint64_t members, std::string& why) override;

 private:
  // What the new cabinet holds, in order: the existing members (extracted into `scratch`)
  // or the newer files that replace them, then the files that are new. Only files: a
  // cabinet holds no folders or links.
  static bool Plan(const PackJob& job, ScratchFolder& scratch, std::vector<PackSource>& plan,
                   WriteResult& result);
};

bool Newer(std::int64_t source, std::int64_t member) { return source > member + 1; }

bool CabWriter::Plan(const PackJob& job, ScratchFolder& scratch, std::vector<PackSource>& plan,
                     WriteResult& result) {
  const Request& req = job.request;
  std::map<std::string, const PackSource*> sources;
  for (const PackSource& s : job.sources) {
    if (s.kind == EntryKind::File) sources.emplace(s.name, &s);
  }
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
      result.code = r.code == kErrWrite ? kErrWrite : kErrFormat;
      result.error = "cannot read the members of " + req.archive + ": " + r.text;
      return false;
    }
    Request list = extract;
    list.command = Command::List;
    for (const Item& item : Run(list).items) {
      if (item.isDirectory) continue;
      auto it = sources.find(item.name);
      if (it != sources.end()) {
        const PackSource* s = it->second;
        sources.erase(it);
        if (req.pack.mode == PackMode::Add || Newer(s->mtime, item.mtime)) {
          plan.push_back(*s);
          ++result.written;
          continue;
        }
      }
      PackSource old;
      old.path = scratch.Path() + "/" + item.name;
      old.name = item.name;
      old.size = item.size;
      old.mtime = item.mtime;
      old.mode = item.mode;
      plan.push_back(std::move(old));
    }
  }
  if (job.keepExisting && req.pack.mode == PackMode::Freshen) return true;
  for (const PackSource& s : job.sources) {
    if (s.kind != EntryKind::File || sources.erase(s.name) == 0) continue;
    plan.push_back(s);
    ++result.written;
  }
  return true;
}

WriteResult CabWriter::Write(const PackJob& job, const std::string& tempPath) {
  const Request& req = job.request;
  WriteResult result;
  if (req.command != Command::Pack) {
    result.code = kErrNotSupported;
    result.error = "members cannot be removed from a cabinet";
    return result;
  }
  ScratchFolder scratch;
  std::vector<PackSource> plan;
  if (!Plan(job, scratch, plan, result)) return result;
  std::vector<Member> members;
  for (const PackSource& s : plan) {
    Member m{&s, {}};
    m.item.name = s.name;
    m.item.size = s.size;
    m.item.mtime = s.mtime;
    m.item.index = static_cast<std::uint32_t>(members.size());
    members.push_back(std::move(m));
  }
  std::uint64_t total = 0;
  for (const Member& m : members) total += m.item.size;
  if (members.size() > kMaxFiles || total > kMaxFolder) {
    result.code = kErrNotSupported;
    result.error = "a cabinet holds at most 65535 files and 2 GB";
    return result;
  }

  GObjectRef<GCabCabinet> cab(gcab_cabinet_new());
  GObjectRef<GCabFolder> folder(
      gcab_folder_new(req.pack.method == "none" ? GCAB_COMPRESSION_NONE : GCAB_COMPRESSION_MSZIP));
  Cp932Encoder cp932;
  std::unordered_set<std::string> cp932Names;
  Progress progress{job.context, {}, members};
  GError* error = nullptr;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const PackSource& s = *members[i].source;
    std::string name = s.name;
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    std::string stored;
    const bool legacy = cp932.Encode(name, stored);
    if (!legacy) stored = name;
    GObjectRef<GFile> file(g_file_new_for_path(s.path.c_str()));
    GCabFile* cf = gcab_file_new_with_file(stored.c_str(), file.p);
    GDateTime* when = g_date_time_new_from_unix_local(s.mtime);
    if (when) {
      gcab_file_set_date_time(cf, when);
      g_date_time_unref(when);
    }
    const bool ascii = std::all_of(stored.begin(), stored.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (legacy && !ascii) cp932Names.insert(stored);
    gcab_file_set_attributes(cf, kArchiveAttribute | ((s.mode & 0111) ? kExecAttribute : 0) |
                                     (!legacy && !ascii ? kUtfAttribute : 0));
    progress.index.emplace(cf, i);
    const gboolean ok = gcab_folder_add_file(folder.p, cf, FALSE, nullptr, &error);
    g_object_unref(cf);
    if (!ok) {
      result.code = kErrSource;
      result.error = "cannot read " + s.path + ": " + Message(error);
      return result;
    }
  }
  if (!gcab_cabinet_add_folder(cab.p, folder.p, &error)) {
    result.code = kErrInternal;
    result.error = Message(error);
    return result;
  }
  // libgcab seeks back to fill in the header: a file opened for reading and writing.
  GObjectRef<GFile> target(g_file_new_for_path(tempPath.c_str()));
  GObjectRef<GFileIOStream> io(g_file_open_readwrite(target.p, nullptr, &error));
  if (!io.p) {
    result.code = kErrWrite;
    result.error = "cannot write " + tempPath + ": " + Message(error);
    return result;
  }
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(io.p));
  gboolean written =
      gcab_cabinet_write_simple(cab.p, out, &Progress::OnFile, &progress, nullptr, &error);
  progress.Finish();
  GError* closeError = nullptr;
  if (!g_io_stream_close(G_IO_STREAM(io.p), nullptr, &closeError) && written) {
    written = FALSE;
    error = closeError;
  } else if (closeError) {
    g_error_free(closeError);
  }
  if (progress.stopped) {
    if (error) g_error_free(error);
    result.code = kErrAborted;
    result.error = "stopped";
    return result;
  }
  if (!written) {
    // A full disk fails the cabinet; anything else fails the file that was being read.
    const bool full = error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE) ||
                                std::strstr(error->message, "too large") != nullptr);
    const std::size_t at = progress.last;
    const std::string why = Message(error);
    if (full || at == SIZE_MAX) {
      result.code = kErrWrite;
      result.error = "cannot write the new archive: " + why;
    } else {
      result.code = kErrSource;
      result.error = "cannot read " + members[at].source->path + ": " + why;
    }
    return result;
  }
  if (!cp932Names.empty()) {
    const int fd = ::open(tempPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    const bool patched = fd >= 0 && ClearUtfFlags(fd, cp932Names);
    if (fd < 0 || ::close(fd) != 0 || !patched) {
      result.code = kErrWrite;
      result.error = "cannot finish the cabinet";
      return result;
    }
  }
  for (const Member& m : members) result.newestMtime = std::max(result.newestMtime, m.item.mtime);
  result.members = members.size();
  return result;
}

bool CabWriter::Check(const std::string& tempPath, std::uint64_t members, std::string& why) {
  GObjectRef<GFile> file(g_file_new_for_path(tempPath.c_str()));
  GError* error = nullptr;
  GObjectRef<GFileInputStream> in(g_file_read(file.p, nullptr, &error));
  GObjectRef<GCabCabinet> cab(gcab_cabinet_new());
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

std::uint32_t Get16(const unsigned char* p) { return p[0] | p[1] << 8; }
std::uint32_t Get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

bool ClearUtfFlags(int fd, const std::unordered_set<std::string>& names) {
  unsigned char head[36];
  if (::pread(fd, head, sizeof head, 0) != sizeof head || std::memcmp(head, "MSCF", 4) != 0) {
    return false;
  }
  const std::uint32_t size = Get32(head + 8);
  std::uint64_t at = Get32(head + 16);  // the file table
  const std::uint32_t count = Get16(head + 28);
  constexpr std::size_t kFixed = 16, kMaxName = 257;
  unsigned char entry[kFixed + kMaxName];
  for (std::uint32_t i = 0; i < count; ++i) {
    const ssize_t got = ::pread(fd, entry, sizeof entry, static_cast<off_t>(at));
    if (got < static_cast<ssize_t>(kFixed + 1) || at + static_cast<std::uint64_t>(got) > size + sizeof entry) {
      return false;
    }
    const auto* name = reinterpret_cast<const char*>(entry + kFixed);
    const std::size_t len = strnlen(name, static_cast<std::size_t>(got) - kFixed);
    if (len == static_cast<std::size_t>(got) - kFixed) return false;
    std::uint32_t attribs = Get16(entry + 14);
    if ((attribs & kUtfAttribute) && names.count(std::string(name, len))) {
      attribs &= ~kUtfAttribute;
      const unsigned char le[2] = {static_cast<unsigned char>(attribs),
                                   static_cast<unsigned char>(attribs >> 8)};
      if (::pwrite(fd, le, 2, static_cast<off_t>(at + 14)) != 2) return false;
    }
    at += kFixed + len + 1;
  }
  return true;
}

std::unique_ptr<Writer> MakeCabWriter() { return std::make_unique<CabWriter>(); }

}  // namespace engine
