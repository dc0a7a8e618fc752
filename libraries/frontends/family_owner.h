// The owner window of each library family, one slot per family for the whole process: the
// ZIP driver registers its window with UNZIP32.DLL alone, yet ZIP32J.DLL and LMZIP32.DLL,
// files of their own, report to it too. Built as a shared object of its own, since every
// library file carries its own copy of the rest of the front end.
#pragma once

#include "libraries/frontends/syntax.h"
#include "platform/winapi.h"

namespace frontends {

/// The slot of `family`'s owner window (0: none); the ZIP syntaxes share one slot.
__attribute__((visibility("default"))) platform::HWND& FamilyOwner(Family family);

}  // namespace frontends
