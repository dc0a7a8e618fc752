// Reading and writing whole runs of bytes through file descriptors, past short counts and
// interruptions, for the writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

/// Writes all of `data`; false (errno set) when a write fails.
bool WriteAll(int fd, const void* data, std::size_t size);
/// Writes all of `data` at `offset`; false (errno set) when a write fails.
bool WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset);
/// Reads exactly `size` bytes at `offset`; false at the end of the file or on an error.
bool ReadAt(int fd, void* data, std::size_t size, std::uint64_t offset);
/// Reads at most `size` bytes at `offset`: the count read, 0 at the end of the file, -1 on
/// an error.
long ReadSome(int fd, void* data, std::size_t size, std::uint64_t offset);
/// Appends `size` bytes of `in` from `offset` on (to its end when `size` is UINT64_MAX) to
/// `out`; false (errno set) on a read or write error, or when `in` ends before `size`.
bool CopyBytes(int in, int out, std::uint64_t offset, std::uint64_t size);
/// A scratch file in `folder`, read and written, that no name leads to (where the file
/// system has no unnamed files, one named `folder`/`prefix`XXXXXX, removed at once): its
/// descriptor, or -1 (errno set).
int OpenScratchFile(const std::string& folder, const std::string& prefix);

}  // namespace engine
