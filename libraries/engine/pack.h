// The engine's writing side: Pack, Delete and MakeSfx requests, run through the format's
// writer into a temporary file that replaces the archive only when all went well.
#pragma once

#include "engine.h"

namespace engine {

/// Runs a request whose command is Pack, Delete or MakeSfx (engine::Run sends them here).
Result RunWrite(const Request& request, const ProgressFn& progress);

}  // namespace engine
