// How many cores the engine may spread its work over, and how its helper threads share them.
#pragma once

namespace engine {

/// The number of cores this process may run on (its affinity mask, at least 1).
unsigned AvailableCores();

/// Called by a thread that works ahead for another (reading, making files): when it is
/// woken it waits for its turn instead of taking the core from the thread that woke it,
/// which would then stand still while it runs (a batch thread to the scheduler).
void RunAsHelper();

}  // namespace engine
