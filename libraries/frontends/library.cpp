/*
 * Turns the exported entries of one family's library into engine requests. Command parses the line
 * and sends a parse error or an unsupported command straight to a message, reading actions to Run
 * and all other actions to Write, then copies the report into the caller's buffer through
 * CopyReport. Run and CheckArchive refuse an archive whose probed format belongs to another
 * family, and use the family's primary format when probing says Unknown; Write chooses its format
 * from content and name through WriteFormat. OpenArchive, FindFirst and FindNext go through
 * listings_, whose callback runs a List request, and owner_ supplies the progress reporter for Run
 * and Write.
 */
#include "libraries/frontends/library.h"

#include <cstdio>

#include "libraries/frontends/command_line.h"
#include "libraries/frontends/copy_text.h"
#include "libraries/frontends/family_owner.h"

namespace frontends {
namespace {

// The format assumed when probing cannot tell; all three ZIP syntaxes map to ZIP, so they read and
// write the same format.
engine::Format PrimaryFormat(Family family) {
  switch (family) {
    case Family::Lha:
      return engine::Format::Lha;
    case Family::Arj:
      return engine::Format::Arj;
    case Family::Zip:
    case Family::ZipPack:
    case Family::LmZipPack:
      return engine::Format::Zip;
    case Family::Cab:
      return engine::Format::Cab;
    case Family::Tar:
      return engine::Format::Tar;
    case Family::Rar:
      return engine::Format::Rar;
  }
  return engine::Format::Unknown;
}

// The family name used only inside error messages, so the ZIP syntaxes all say "ZIP".
const char* FamilyName(Family family) {
  switch (family) {
    case Family::Lha:
      return "LHA";
    case Family::Arj:
      return "ARJ";
    case Family::Zip:
    case Family::ZipPack:
    case Family::LmZipPack:
      return "ZIP";
    case Family::Cab:
      return "CAB";
    case Family::Tar:
      return "tar/gzip/bzip2";
    case Family::Rar:
      return "RAR";
  }
  return "";
}

// Warnings (0x8001 up to the first error code) still mean the work was done.
bool Succeeded(int code) {
  // kOk passes and 0x8000 itself fails; every code from 0x8001 up to but not including kErrCommand
  // passes, and kErrCommand and above fail.
  return code == engine::kOk || (code > 0x8000 && code < engine::kErrCommand);
}

// Extract and any action without a case of its own fall to default and run as Extract, so a new
// Action needs a case here or it will extract.
engine::Command EngineCommand(Action action) {
  switch (action) {
    case Action::Test:
      return engine::Command::Test;
    case Action::List:
      return engine::Command::List;
    case Action::Pack:
      return engine::Command::Pack;
    case Action::Delete:
      return engine::Command::Delete;
    case Action::MakeSfx:
      return engine::Command::MakeSfx;
    case Action::AdjustSfx:
      return engine::Command::AdjustSfx;
    default:
      return engine::Command::Extract;
  }
}

// Compares the tail of `s` with `end`, lowering only ASCII capitals in `s`, so `end` must be
// written in lowercase; "A.ARJ" ends with ".arj".
bool EndsWith(const std::string& s, std::string_view end) {
  if (s.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    char c = s[s.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

// The format a writing command makes of `cmd.archive`.
engine::Format WriteFormat(Family family, const ParsedCommand& cmd) {
  // Content decides first; the name only matters when the probe says Unknown, as for an archive
  // that does not exist yet.
  const engine::Format probed = engine::Probe(cmd.archive);
  switch (family) {
    case Family::Lha:
    case Family::Arj:
      // The ARJ driver sends its writing lines here too: an ARJ archive stays ARJ.
      if (probed == engine::Format::Arj ||
          (probed == engine::Format::Unknown && EndsWith(cmd.archive, ".arj"))) {
        return engine::Format::Arj;
      }
      // Any other content, and a new archive not named .arj, is written as LHA; a new "x.ARJ"
      // becomes ARJ because EndsWith ignores case.
      return engine::Format::Lha;
    case Family::Tar:
      // "x.gz" holds one compressed file; "x.tar.gz", "x.tgz" and a plain name a tar.
      if ((EndsWith(cmd.archive, ".gz") && !EndsWith(cmd.archive, ".tar.gz")) ||
          (EndsWith(cmd.archive, ".bz2") && !EndsWith(cmd.archive, ".tar.bz2"))) {
        // "a.gz" and "a.bz2" give Compressed; "a.tar.gz", "a.tar.bz2", "a.tgz" and "a.tar" give
        // Tar, since ".tgz" does not end with ".gz".
        return engine::Format::Compressed;
      }
      return engine::Format::Tar;
    default:
      // ZIP, CAB and RAR families write their primary format whatever the probe found.
      return PrimaryFormat(family);
  }
}

// One line per item: the size right-aligned in 12 columns, two spaces, the name, and '/' after a
// directory; a 3031-byte readme.txt gives eight spaces, "3031", two spaces, "readme.txt".
std::string Listing(const std::vector<engine::Item>& items) {
  std::string out;
  char size[32];
  for (const engine::Item& item : items) {
    std::snprintf(size, sizeof size, "%12llu  ", static_cast<unsigned long long>(item.size));
    out += size;
    out += item.name;
    if (item.isDirectory) out += '/';
    out += '\n';
  }
  return out;
}

}  // namespace

// owner_ is built from the family's process-wide slot, so a window registered through one library
// file reaches the others of the family. The listing callback lists an archive with its probed
// format, or the primary format when the probe says Unknown, sets `ok` through Succeeded and moves
// the items out.
Library::Library(Family family)
    : family_(family),
      owner_(FamilyOwner(family)),
      listings_(
          [family](const std::string& path, bool& ok) {
            engine::Request request;
            request.command = engine::Command::List;
            request.archive = path;
            request.format = engine::Probe(path);
            if (request.format == engine::Format::Unknown) request.format = PrimaryFormat(family);
            engine::Result result = engine::Run(request);
            ok = Succeeded(result.code);
            return std::move(result.items);
          },
          WildcardClasses(family)) {}

// The tar family accepts a tar or a single compressed file; every other family needs exactly its
// primary format, so Unknown never counts as of the family.
bool Library::OfFamily(engine::Format format) const {
  if (family_ == Family::Tar) {
    return format == engine::Format::Tar || format == engine::Format::Compressed;
  }
  return format == PrimaryFormat(family_);
}

// The code starts as kErrInternal and a null cmdLine is parsed as an empty line; both catch blocks
// turn any exception into kErrInternal with a message, so nothing escapes this noexcept entry.
int Library::Command(platform::HWND, const char* cmdLine, char* output,
                     platform::DWORD size) noexcept {
  std::string text;
  int code = engine::kErrInternal;
  try {
    ParsedCommand cmd = ParseCommandLine(family_, cmdLine ? cmdLine : "");
    if (!cmd.error.empty()) {
      code = engine::kErrCommand;
      text = cmd.error + "\n";
    } else if (cmd.action == Action::NotSupported) {
      code = engine::kErrNotSupported;
      text = "the command \"" + cmd.command + "\" is not supported by the " + FamilyName(family_) +
             " library\n";
    } else if (cmd.action == Action::Extract || cmd.action == Action::Test ||
               cmd.action == Action::List) {
      code = Run(cmd, text);
    } else {
      code = Write(cmd, text);
    }
  } catch (const std::exception& e) {
    code = engine::kErrInternal;
    text = std::string("internal error: ") + e.what() + "\n";
  } catch (...) {
    code = engine::kErrInternal;
    text = "internal error\n";
  }
  // The copy has its own try so a throw while copying still returns the command's code, though the
  // buffer may then hold nothing.
  try {
    CopyReport(text, output, size);
  } catch (...) {
  }
  return code;
}

// Only reading runs get the destination folder and the folders and overwrite flags.
int Library::Run(const ParsedCommand& cmd, std::string& text) {
  engine::Request request;
  request.command = EngineCommand(cmd.action);
  request.archive = cmd.archive;
  request.destDir = cmd.destDir;
  request.useFolders = cmd.useFolders;
  request.overwrite = cmd.overwrite;
  engine::Format probed = engine::Probe(cmd.archive);
  // An archive recognised as another family is refused with kErrOpen before the engine runs; an
  // unrecognised or missing file is handed to the engine as the primary format, which then reports
  // the failure.
  if (probed != engine::Format::Unknown && !OfFamily(probed)) {
    text = cmd.archive + " is not a " + FamilyName(family_) + " archive\n";
    return engine::kErrOpen;
  }
  request.format = probed == engine::Format::Unknown ? PrimaryFormat(family_) : probed;

  request.select = cmd.select;
  bool aborted = false;
  // `aborted` goes to the owner's reporter and is read after the run.
  engine::Result result = engine::Run(request, owner_.Reporter(cmd.archive, aborted));
  // A listing puts the formatted items before the engine's own text.
  text = cmd.action == Action::List ? Listing(result.items) + result.text : result.text;
  // Once the owner asked to stop, the run reports kErrAborted with an extra line, even when the
  // engine returned success or a warning; Write treats this case differently.
  if (aborted && result.code != engine::kErrAborted) {
    result.code = engine::kErrAborted;
    text += "stopped at the owner window's request\n";
  }
  return result.code;
}

libapi::HARC Library::OpenArchive(platform::HWND, const char* fileName,
                                  platform::DWORD mode) noexcept {
  try {
    // A null name, a file of another family and a file the probe cannot recognise all give 0;
    // every mode but kProbeOpenMode asks for the items to be listed at once.
    if (!fileName || !OfFamily(engine::Probe(fileName))) return 0;
    return listings_.Open(fileName, mode != libapi::kProbeOpenMode);
  } catch (...) {
    return 0;
  }
}

int Library::CloseArchive(libapi::HARC arc) noexcept {
  try {
    return listings_.Close(arc);
  } catch (...) {
    // -1 is the same answer an unknown handle gets.
    return -1;
  }
}

int Library::FindFirst(libapi::HARC arc, const char* wildName,
                       libapi::INDIVIDUALINFO* info) noexcept {
  try {
    return listings_.FindFirst(arc, wildName, info);
  } catch (...) {
    // -3 keeps an internal failure below -1, apart from "no more items".
    return -3;
  }
}

int Library::FindNext(libapi::HARC arc, libapi::INDIVIDUALINFO* info) noexcept {
  try {
    return listings_.FindNext(arc, info);
  } catch (...) {
    return -3;
  }
}

// The mode is ignored, and only kOk counts: a test ending in a warning gives 0, though Succeeded
// would accept it.
platform::BOOL Library::CheckArchive(const char* fileName, int) noexcept {
  try {
    if (!fileName) return 0;
    engine::Format probed = engine::Probe(fileName);
    if (probed != engine::Format::Unknown && !OfFamily(probed)) return 0;
    engine::Request request;
    request.command = engine::Command::Test;
    request.archive = fileName;
    request.format = probed == engine::Format::Unknown ? PrimaryFormat(family_) : probed;
    return engine::Run(request).code == engine::kOk ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

platform::BOOL Library::SetOwnerWindowEx(platform::HWND wnd, void* callback) noexcept {
  try {
    // A refused window or callback, and any exception, give FALSE.
    return owner_.Set(wnd, callback) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

platform::BOOL Library::KillOwnerWindowEx(platform::HWND wnd) noexcept {
  try {
    return owner_.Kill(wnd) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// Write fills no overwrite flag; pack options are copied whole from the parsed line.
int Library::Write(const ParsedCommand& cmd, std::string& text) {
  engine::Request request;
  request.command = EngineCommand(cmd.action);
  request.archive = cmd.archive;
  request.select = cmd.select;
  request.useFolders = cmd.useFolders;
  request.format = WriteFormat(family_, cmd);
  request.pack = cmd.pack;
  // For Pack, the destination field of the line is the folder the sources are taken from.
  if (cmd.action == Action::Pack) request.pack.baseDir = cmd.destDir;
  if (cmd.action == Action::MakeSfx) {
    request.destDir = cmd.destDir;
    // The stub is looked up with platform::SearchPath; an empty result stops the command with
    // kErrNotSupported before the engine runs.
    request.pack.stub = platform::SearchPath(cmd.stub);
    if (request.pack.stub.empty()) {
      text = "the self-extractor program " + cmd.stub + " is not installed\n";
      return engine::kErrNotSupported;
    }
  }
  bool aborted = false;
  engine::Result result = engine::Run(request, owner_.Reporter(cmd.archive, aborted));
  text = result.text;
  // An owner's stop only replaces a failing code: a run that still ended in success or a warning
  // keeps its code.
  if (aborted && result.code != engine::kErrAborted && !Succeeded(result.code)) {
    result.code = engine::kErrAborted;
  }
  return result.code;
}

}  // namespace frontends
