#include "zip_compressor.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace engine {

namespace {

// Input bytes compressed ahead of libzip at most (one file always goes, whatever its size).
constexpr std::uint64_t kAhead = 16 << 20;

bool ReadWhole(const std::string& path, std::string& data, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

struct ZipCompressor::Impl {
  int level;
  unsigned threads;
  std::vector<std::string> paths;
  std::vector<std::optional<Result>> results;
  std::vector<std::uint64_t> weights;  // input bytes held for each ticket until taken
  std::size_t next = 0;                // the next ticket a worker takes
  std::uint64_t ahead = 0;             // input bytes compressed or being compressed, not taken
  bool stopping = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread> workers;

  Result Compress(const std::string& path) {
    Result r;
    std::string input;
    if (!ReadWhole(path, input, r.error)) return r;
    r.size = input.size();
    r.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(input.data()),
                                             static_cast<uInt>(input.size())));
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      r.error = "cannot start the compressor";
      return r;
    }
    r.data.resize(deflateBound(&z, input.size()));
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = reinterpret_cast<Bytef*>(r.data.data());
    z.avail_out = static_cast<uInt>(r.data.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) r.error = "cannot compress " + path;
    r.data.resize(r.data.size() - z.avail_out);
    deflateEnd(&z);
    return r;
  }

  void Work() {
    for (;;) {
      std::size_t ticket;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
          return stopping || (next < paths.size() && (ahead == 0 || ahead < kAhead));
        });
        if (stopping) return;
        ticket = next++;
        ahead += weights[ticket];
      }
      Result r = Compress(paths[ticket]);
      {
        std::lock_guard lock(mutex);
        results[ticket] = std::move(r);
      }
      changed.notify_all();
    }
  }
};

ZipCompressor::ZipCompressor(int level, unsigned threads) : impl_(new Impl) {
  impl_->level = level;
  impl_->threads = std::max(threads, 1u);
}

ZipCompressor::~ZipCompressor() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  for (std::thread& t : impl_->workers) t.join();
}

std::size_t ZipCompressor::Add(const std::string& path, std::uint64_t size) {
  impl_->paths.push_back(path);
  // Tiny files count a little more than their size, so that a folder of empty files does
  // not queue them all.
  impl_->weights.push_back(std::max<std::uint64_t>(size, 4096));
  return impl_->paths.size() - 1;
}

void ZipCompressor::Start() {
  impl_->results.resize(impl_->paths.size());
  for (unsigned i = 0; i < impl_->threads; ++i) {
    impl_->workers.emplace_back([this] { impl_->Work(); });
  }
}

ZipCompressor::Result ZipCompressor::Take(std::size_t ticket) {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [&] { return impl_->results[ticket].has_value(); });
  Result r = std::move(*impl_->results[ticket]);
  impl_->results[ticket].reset();
  impl_->ahead -= impl_->weights[ticket];
  lock.unlock();
  impl_->changed.notify_all();
  return r;
}

}  // namespace engine
