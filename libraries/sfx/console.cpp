// The terminal self-extractor (sfx16.dat, pxselfex.exe): no window, ever.
#include "display.h"

namespace sfx {

std::unique_ptr<Display> OpenDisplay(const std::string&) { return TerminalDisplay(); }

}  // namespace sfx
