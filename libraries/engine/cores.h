// How many cores the engine may spread its work over.
#pragma once

namespace engine {

/// The number of cores this process may run on (its affinity mask, at least 1).
unsigned AvailableCores();

}  // namespace engine
