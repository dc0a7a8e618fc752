// The command-line syntaxes of the library families, each parsed into one request: what to
// do, on which archive, into which folder, for which members, with which choices.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libraries/engine/engine.h"

namespace frontends {

/// The syntax families; ARJ speaks the LHA syntax. ZipPack is the `Zip` entry of ZIP32J.DLL
/// (zip's switches, names through the driver's "[" filter), LmZipPack that of LMZIP32.DLL
/// (names as they are).
enum class Family { Lha, Arj, Zip, Cab, Tar, Rar, ZipPack, LmZipPack };

/// What a command asks for.
enum class Action {
  Extract,
  Test,
  List,
  Pack,          ///< files into the archive (`pack` says how)
  Delete,        ///< members out of the archive
  MakeSfx,       ///< the `stub` program followed by the archive, as "<destDir>/<base>.EXE"
  AdjustSfx,     ///< a ZIP self-extractor's offsets made to count from the file's start
  NotSupported,  ///< a well-formed command we do not perform
};

/// A command line parsed. On failure `error` holds a readable reason and the rest is unset.
struct ParsedCommand {
  Action action = Action::Extract;
  std::string command;                ///< the command item as written ("x", "-x", ...)
  std::string archive;
  std::string destDir;                ///< empty: the current folder
  /// The members named (empty: all), those left out (LHA "-jx"), and the family's wildcard
  /// rules ("[...]" classes in the ZIP family).
  engine::Selection select;
  bool useFolders = true;
  bool overwrite = false;
  /// Pack, Delete: how (mode, base folder = destDir, recursion, method, ...).
  engine::PackOptions pack;
  /// MakeSfx: the file name of the self-extractor program to find ("sfx16.dat", ...).
  std::string stub;
  std::string error;
};

/// The family's wildcard rules: true when "[...]" in a member name is a character class (the
/// ZIP family, whose driver writes a literal "[" as "[[]").
bool WildcardClasses(Family family);

/// Parses one command line of `family`, reading "@" response files among the members.
ParsedCommand ParseCommandLine(Family family, std::string_view line);

}  // namespace frontends
