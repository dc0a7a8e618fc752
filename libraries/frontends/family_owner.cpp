/*
 * Gives each library family one owner-window slot, a function-local static shared process-wide;
 * the three ZIP syntaxes share one slot, and an unlisted value falls back to the LHA slot.
 */
#include "libraries/frontends/family_owner.h"

namespace frontends {

platform::HWND& FamilyOwner(Family family) {
  static platform::HWND lha = 0, arj = 0, zip = 0, cab = 0, tar = 0, rar = 0;
  switch (family) {
    case Family::Lha:
      return lha;
    case Family::Arj:
      return arj;
    case Family::Zip:
    case Family::ZipPack:
    case Family::LmZipPack:
      return zip;
    case Family::Cab:
      return cab;
    case Family::Tar:
      return tar;
    case Family::Rar:
      return rar;
  }
  return lha;
}

}  // namespace frontends
