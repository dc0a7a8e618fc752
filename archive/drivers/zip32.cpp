/*
 * Drives ZIP archives through up to three optional libraries loaded together: UNZIP32.DLL for
 * extraction, ZIP32J.DLL for packing and LMZIP32.DLL for both. Each TZip32 command builds a line
 * in the syntax of the library meant to run it, stores it in CommandLine, and hands it to Zip or
 * UnZip. Those check that a suitable library is loaded before resolving the entry. Entry points
 * are resolved lazily into the shared Cache from the first library, in a per-call order, that
 * exports them, and FreeLib clears the cache. Packing through LMZIP32.DLL moves an existing
 * archive aside and restores it unless the library reports success.
 */
#include "archive/drivers/zip32.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "archive/cmdopt.h"
#include "archive/drivers/sfxfile.h"
#include "platform/mbcs.h"

namespace archive {

namespace {

// Indexes into Cache. kEntryCount sizes the array, so a new entry must be added before it.
enum Entry : std::size_t {
  eZip,
  eUnZip,
  eOpenArchive,
  eCloseArchive,
  eFindFirst,
  eFindNext,
  eCheckArchive,
  eSetOwnerWindowEx,
  eKillOwnerWindowEx,
  kEntryCount,
};

// The libraries are loaded and freed as a group; each entry is cached from whichever library
// answered first when it was looked up.
TDriverLibrary<0> UnzipLib("UNZIP32.DLL", "", {});
TDriverLibrary<0> ZipLib("ZIP32J.DLL", "", {});
TDriverLibrary<0> LmzipLib("LMZIP32.DLL", "", {});
// A null slot means the entry has not been resolved yet. The pointers point into the loaded
// libraries, which is why FreeLib clears them.
std::array<void*, kEntryCount> Cache{};

const char* const kNoLibrary =
    "ZIP 形式書庫を解凍するには UNZIP32.DLL が、作成するには ZIP32J.DLL が必要です。";
const char* const kNoPacker = "ZIP 形式書庫の作成には ZIP32J.DLL または LMZIP32.DLL が必要です。";
const char* const kNoUnpacker =
    "ZIP 形式書庫の解凍には UNZIP32.DLL または LMZIP32.DLL が必要です。";

// Each library is tried on its own. This throws only when none of the three loads, so callers
// still have to check for the specific library they need.
void LoadLib() {
  UnzipLib.TryLoadLib();
  ZipLib.TryLoadLib();
  LmzipLib.TryLoadLib();
  if (!UnzipLib.Loaded() && !ZipLib.Loaded() && !LmzipLib.Loaded()) throw EArchiver(kNoLibrary);
}

// Clearing the cache together with the libraries ensures no cached pointer outlives the module it
// came from. After a reload, entries are looked up again.
void FreeLib() {
  UnzipLib.FreeLib();
  LmzipLib.FreeLib();
  ZipLib.FreeLib();
  Cache.fill(nullptr);
}

// The first of the given libraries that exports `name`; LMZIP32.DLL spells the prefix
// "Unzip" where the others spell "UnZip".
void* FindZipEntry(const char* name, std::array<const TDriverLibrary<0>*, 3> libraries) {
  // Null slots and unloaded libraries are skipped, so a caller may list fewer than three
  // libraries.
  for (const auto* lib : libraries) {
    if (!lib || !lib->Loaded()) continue;
    std::string copy = name;
    // For LMZIP32.DLL, "UnZipOpenArchive" becomes "UnzipOpenArchive" and "UnZip" becomes "Unzip".
    // "Zip" has 'p' at index 2 and is left alone, and the size check keeps names of one or two
    // characters from being indexed.
    if (lib == &LmzipLib && copy.size() > 2 && copy[2] == 'Z') copy[2] = 'z';
    if (void* p = platform::GetProcAddress(lib->Handle(), copy.c_str())) return p;
  }
  // Reached only when no listed library exports the name. The message carries the name as asked,
  // not the LMZIP32.DLL spelling.
  throw EArchiver(std::string(name) + " のエントリが見つかりません。");
}

template <class Fn>
Fn ZipEntry(Entry index, const char* name, bool load,
            std::array<const TDriverLibrary<0>*, 3> libraries) {
  // Zip and UnZip pass false because they have just loaded. FindNext passes false because it
  // relies on FindFirst having loaded.
  if (load) LoadLib();
  // Once a slot is filled, the library order is not consulted again until FreeLib. The library
  // that answered first keeps serving that entry.
  if (!Cache[index]) Cache[index] = FindZipEntry(name, libraries);
  return reinterpret_cast<Fn>(Cache[index]);
}

// Inspection asks LMZIP32.DLL first, then ZIP32J.DLL, then UNZIP32.DLL.
constexpr std::array<const TDriverLibrary<0>*, 3> kInspectOrder{&LmzipLib, &ZipLib, &UnzipLib};

// ZIP32J.DLL is preferred over LMZIP32.DLL. The size of output is passed as the buffer's size.
int Zip(HWND wnd, const std::string& cmdLine, std::string& output) {
  LoadLib();
  if (!ZipLib.Loaded() && !LmzipLib.Loaded()) throw EArchiver(kNoPacker);
  auto fn = ZipEntry<libapi::TCommandEntry>(eZip, "Zip", false, {&ZipLib, &LmzipLib, nullptr});
  return fn(wnd, cmdLine.c_str(), OutputBuffer(output), static_cast<DWORD>(output.size()));
}

// UNZIP32.DLL is preferred over LMZIP32.DLL. Without either, this throws before any entry lookup,
// even if ZIP32J.DLL is loaded.
int UnZip(HWND wnd, const std::string& cmdLine, std::string& output) {
  LoadLib();
  if (!UnzipLib.Loaded() && !LmzipLib.Loaded()) throw EArchiver(kNoUnpacker);
  auto fn =
      ZipEntry<libapi::TCommandEntry>(eUnZip, "UnZip", false, {&UnzipLib, &LmzipLib, nullptr});
  return fn(wnd, cmdLine.c_str(), OutputBuffer(output), static_cast<DWORD>(output.size()));
}

HARC UnZipOpenArchive(HWND wnd, const std::string& fileName, DWORD mode) {
  return ZipEntry<libapi::TOpenArchiveEntry>(eOpenArchive, "UnZipOpenArchive", true,
                                             kInspectOrder)(wnd, fileName.c_str(), mode);
}

int UnZipCloseArchive(HARC arc) {
  return ZipEntry<libapi::TCloseArchiveEntry>(eCloseArchive, "UnZipCloseArchive", true,
                                              kInspectOrder)(arc);
}

// The owner-window entries come from UNZIP32.DLL alone, and a lookup failure is reported.
template <class Fn>
Fn OwnerEntry(Entry index, const char* name) {
  if (!Cache[index]) Cache[index] = GetDLLEntry(UnzipLib.Handle(), name);
  return reinterpret_cast<Fn>(Cache[index]);
}

// Example: with c=1, n=0, x=0 and no owner window, the line gets "-o" and "-j". "--i" is added
// when n is positive or an owner window is set. Every file name passes through ZipFileNameFilter.
std::string BuildUnZipCommandLine(const TArchiver& driver, const std::string& command,
                                  const std::string& ArchiveName,
                                  const TArchiverOptions& Options, const std::string& Dir,
                                  const TStrings* Files, bool UseResFile) {
  TCmdOpt opt;
  opt.FileNameFilter = &ZipFileNameFilter;
  if (Options.c == 1) opt.Add("-o");
  if (Options.n > 0 || driver.OwnerWindow != 0) opt.Add("--i");
  if (Options.x == 0) opt.Add("-j");
  opt.Add(Options.UserOptions);
  TArchiver::AddArchiveAndDir(opt, ArchiveName, Dir);
  TArchiver::AddFileArgs(opt, Options, UseResFile, Files);
  return command + opt.CmdLine;
}

// With a=0 only "-D" is added, with a=1 both "-S" and "-D", and with a of 2 or more only "-S". A
// positive n adds both "-q" and "-o". A jm other than -1 is added as a bare number.
std::string BuildZipCommandLine(const std::string& command, const std::string& ArchiveName,
                                const TArchiverOptions& Options, const std::string& Dir,
                                const TStrings* Files, bool UseResFile) {
  TCmdOpt opt;
  opt.FileNameFilter = &ZipFileNameFilter;
  if (Options.a > 0) opt.Add("-S");
  if (Options.a < 2) opt.Add("-D");
  if (Options.l > 0) opt.Add("-v");
  if (Options.n > 0) opt.Add("-q");
  if (Options.r > 0) opt.Add("-r");
  if (Options.n > 0) opt.Add("-o");
  if (Options.u > 0) opt.Add("-u");
  if (Options.x == 0) opt.Add("-j");
  if (Options.jc > 0) opt.Add("-FF");
  if (Options.ji > 0) opt.Add("-k");
  if (Options.jm != -1) opt.AddInt("", Options.jm);
  if (Options.gd > 0) opt.Add("-J");
  opt.Add(Options.UserOptions);
  TArchiver::AddArchiveAndDir(opt, ArchiveName, Dir);
  TArchiver::AddFileArgs(opt, Options, UseResFile, Files);
  return command + opt.CmdLine;
}

std::string BuildLmZipCommandLine(const std::string& command, const std::string& ArchiveName,
                                  const TArchiverOptions& Options, const std::string& Dir,
                                  const TStrings* Files, bool UseResFile) {
  TCmdOpt opt;
  if (Options.c == 1) opt.Add("-o");
  if (Options.x == 0) opt.Add("-j");
  opt.Add(Options.UserOptions);
  TArchiver::AddArchiveAndDir(opt, ArchiveName, Dir);
  TArchiver::AddFileArgs(opt, Options, UseResFile, Files);
  return command + opt.CmdLine;
}

// LMZIP32.DLL writes a new archive in place of an existing one. The old one is moved to a
// free name beside it rather than deleted, so that a failed pack does not lose it.
class MovedAside {
 public:
  explicit MovedAside(const std::string& path) : path_(path) {
    // When there is no existing file, or when the temporary name or the rename fails, temp_ stays
    // empty and both Discard and Restore do nothing.
    if (!platform::FileExists(path)) return;
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the trailing XXXXXX in place and creates the file, so the string's buffer
    // must be writable and keep its six trailing Xs.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return;
    ::close(fd);
    // rename replaces the placeholder just created. If it fails, the placeholder is removed so no
    // empty file is left beside the archive.
    if (std::rename(path.c_str(), temp.c_str()) != 0) {
      ::unlink(temp.c_str());
      return;
    }
    temp_ = temp;
  }
  ~MovedAside() { Restore(); }
  MovedAside(const MovedAside&) = delete;
  MovedAside& operator=(const MovedAside&) = delete;
  /// The pack succeeded: the old archive is no longer needed.
  void Discard() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }
  /// The pack failed: the old archive goes back, over whatever the library left.
  void Restore() {
    // On POSIX, rename replaces whatever file now sits at the path.
    if (!temp_.empty()) std::rename(temp_.c_str(), path_.c_str());
    temp_.clear();
  }

 private:
  std::string path_;
  std::string temp_;
};

}  // namespace

// Matches the library file name exactly and returns a null handle for a name that matches none or
// a library that is not loaded.
HMODULE Zip32Library(const std::string& libraryFileName) {
  for (const auto* lib : {&UnzipLib, &ZipLib, &LmzipLib})
    if (lib->FileName() == libraryFileName) return lib->Handle();
  return nullptr;
}

// LoadLib throws when none of the three libraries loads, so a driver cannot be built without one.
TZip32::TZip32() : TArchiver(&LoadLib) {}

void TZip32::LoadDLL() { LoadLib(); }
void TZip32::FreeDLL() { FreeLib(); }

// The library receives the path expanded to a full path.
HARC TZip32::OpenArchive(HWND Wnd, const std::string& ArchiveName, DWORD Mode) {
  return UnZipOpenArchive(Wnd, platform::GetFullPathName(ArchiveName), Mode);
}

int TZip32::FindFirst(HARC hArc, libapi::INDIVIDUALINFO* Info, const std::string& WildName) {
  return ZipEntry<libapi::TFindFirstEntry>(eFindFirst, "UnZipFindFirst", true, kInspectOrder)(
      hArc, WildName.c_str(), Info);
}

int TZip32::FindNext(HARC hArc, libapi::INDIVIDUALINFO* Info) {
  return ZipEntry<libapi::TFindNextEntry>(eFindNext, "UnZipFindNext", false, kInspectOrder)(hArc,
                                                                                           Info);
}

int TZip32::CloseArchive(HARC hArc) { return UnZipCloseArchive(hArc); }

// The unzip syntax is used whether UNZIP32.DLL or LMZIP32.DLL ends up running the line.
int TZip32::Unpack(HWND Wnd, const std::string& ArchiveName, const TArchiverOptions& Options,
                   const std::string& Dir, const TStrings* Files, bool UseResFile,
                   std::string& Output) {
  CommandLine = BuildUnZipCommandLine(*this, "-x", ArchiveName, Options, Dir, Files, UseResFile);
  return UnZip(Wnd, CommandLine, Output);
}

int TZip32::Pack(HWND Wnd, const std::string& ArchiveName, const TArchiverOptions& Options,
                 const std::string& Dir, const TStrings* Files, bool UseResFile,
                 std::string& Output) {
  // The choice depends only on which libraries loaded at construction. ZIP32J.DLL gets its own
  // syntax and Dir, while LMZIP32.DLL gets "-ru" and no Dir.
  if (ZipLib.Loaded()) {
    CommandLine = BuildZipCommandLine("", ArchiveName, Options, Dir, Files, UseResFile);
    return Zip(Wnd, CommandLine, Output);
  }
  if (LmzipLib.Loaded()) {
    CommandLine = BuildLmZipCommandLine("-ru", ArchiveName, Options, "", Files, UseResFile);
    // The old archive is moved aside after the line is built and just before the call. A nonzero
    // result or an exception restores it when old goes out of scope.
    MovedAside old(ArchiveName);
    const int result = Zip(Wnd, CommandLine, Output);
    if (result == 0) old.Discard();
    return result;
  }
  throw EArchiver(kNoPacker);
}

// Dir is ignored. Like Update, this uses the ZIP32J.DLL syntax, and Zip decides whether a packer
// is present.
int TZip32::RemoveItem(HWND Wnd, const std::string& ArchiveName, const TArchiverOptions& Options,
                       const std::string&, const TStrings* Files, bool UseResFile,
                       std::string& Output) {
  CommandLine = BuildZipCommandLine("-d", ArchiveName, Options, "", Files, UseResFile);
  return Zip(Wnd, CommandLine, Output);
}

int TZip32::Update(HWND Wnd, const std::string& ArchiveName, const TArchiverOptions& Options,
                   const std::string& Dir, const TStrings* Files, bool UseResFile,
                   std::string& Output) {
  CommandLine = BuildZipCommandLine("-f", ArchiveName, Options, Dir, Files, UseResFile);
  return Zip(Wnd, CommandLine, Output);
}

// gw above 0 picks sfx32gui.dat, and any other value, including -1, picks sfx16.dat. The stub and
// archive are written to the output first, and only then is ZIP32J.DLL called with "-A" and the
// output path.
int TZip32::MakeSFX(HWND Wnd, const std::string& ArchiveName, const TArchiverOptions& Options,
                    const std::string& Dir, std::string& Output) {
  if (!ZipLib.Loaded())
    throw EArchiver("ZIP 形式書庫からの自己解凍書庫作成には ZIP32J.DLL が必要です。");
  const bool win32 = Options.gw > 0;
  const std::string stub = FindSelfExtractorStub(win32 ? "sfx32gui.dat" : "sfx16.dat");
  if (stub.empty())
    throw EArchiver(win32 ? "zip 書庫からのWin32自己解凍書庫の作成には sfx32gui.dat が必要です。"
                          : "zip 書庫からのDOS自己解凍書庫の作成には sfx16.dat が必要です。");
  const std::string output = SelfExtractorName(ArchiveName, Dir);
  // The line names the output unquoted after the copy is made: refuse before making it.
  RefuseDoubleQuote(output);
  WriteSelfExtractor(stub, ArchiveName, output);
  CommandLine = "-A " + output;
  return Zip(Wnd, CommandLine, Output);
}

// The third argument is ignored and Mode is passed on as given. Here UNZIP32.DLL is asked first.
int TZip32::CheckArchive(const std::string& ArchiveName, int Mode, int) {
  return ZipEntry<libapi::TCheckArchiveEntry>(eCheckArchive, "UnZipCheckArchive", true,
                                              {&UnzipLib, &LmzipLib, &ZipLib})(
      ArchiveName.c_str(), Mode);
}

// This answers true whenever the entry call returns. OwnerWindow is set only afterwards, so a
// throwing lookup leaves it unchanged. A nonzero OwnerWindow adds "--i" to unpack lines.
bool TZip32::SetOwnerWindow(HWND Wnd, void* ArcProc) {
  OwnerEntry<libapi::TSetOwnerWindowExEntry>(eSetOwnerWindowEx, "UnZipSetOwnerWindowEx")(Wnd,
                                                                                       ArcProc);
  OwnerWindow = Wnd;
  return true;
}

bool TZip32::KillOwnerWindow(HWND Wnd) {
  OwnerEntry<libapi::TKillOwnerWindowExEntry>(eKillOwnerWindowEx, "UnZipKillOwnerWindowEx")(Wnd);
  OwnerWindow = 0;
  return true;
}

// The name is walked by whole characters using mbcs::CharLength, so a trail byte equal to '\\' or
// '[' inside a double-byte character is copied as it is. Example: "dir\\[a].txt" becomes
// "dir/[[]a].txt", and ']' is never changed.
std::string ZipFileNameFilter(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t len = mbcs::CharLength(name, i);
    if (len == 1 && name[i] == '\\')
      out += '/';
    else if (len == 1 && name[i] == '[')
      out += "[[]";
    else
      out.append(name, i, len);
    i += len;
  }
  return out;
}

// Any exception, such as no library or no open entry, makes the probe answer false. A handle is
// closed only when the open returned a nonzero one.
bool IsZipArchive(const std::string& FileName) {
  try {
    LoadLib();
    const HARC h = UnZipOpenArchive(0, platform::GetFullPathName(FileName), libapi::kProbeOpenMode);
    if (h != 0) UnZipCloseArchive(h);
    return h != 0;
  } catch (...) {
    return false;
  }
}

}  // namespace archive
