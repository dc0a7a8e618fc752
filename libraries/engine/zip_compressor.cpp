#include "zip_compressor.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "crc32.h"

namespace engine {

namespace {

// Input bytes compressed ahead of the writer at most (one file always goes, whatever its size).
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
  std::size_t count;
  FileOf fileOf;
  std::deque<File> given;  // without fileOf: the files given and not yet claimed, in order
  // The tickets claimed by workers and not yet taken, from `first` on.
  struct Pending {
    std::optional<Result> result;
    std::uint64_t weight = 0;  // input bytes it counts for until taken
  };
  std::deque<Pending> pending;
  std::size_t first = 0;    // the oldest ticket not taken
  std::size_t next = 0;     // the next ticket a worker takes
  std::uint64_t ahead = 0;  // input bytes compressed or being compressed, not taken
  bool stopping = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread> workers;

  // One worker's deflate stream, set up once and reset for each file: setting it up took
  // a quarter of a megabyte each time, more than the work on a small file.
  class Deflater {
   public:
    explicit Deflater(int level) {
      ready_ = deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
      if (ready_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    Result Compress(const std::string& path) {
      Result r;
      std::string input;
      if (!ReadWhole(path, input, r.error)) return r;
      r.size = input.size();
      r.crc = Crc32(input.data(), input.size());
      if (!ready_ || deflateReset(&z_) != Z_OK) {
        r.error = "cannot start the compressor";
        return r;
      }
      r.data.resize(deflateBound(&z_, input.size()));
      z_.next_in = reinterpret_cast<Bytef*>(input.data());
      z_.avail_in = static_cast<uInt>(input.size());
      z_.next_out = reinterpret_cast<Bytef*>(r.data.data());
      z_.avail_out = static_cast<uInt>(r.data.size());
      if (deflate(&z_, Z_FINISH) != Z_STREAM_END) r.error = "cannot compress " + path;
      r.data.resize(r.data.size() - z_.avail_out);
      if (r.data.size() >= input.size()) {
        // Stored, as zip stores what deflate does not shrink.
        r.data = std::move(input);
        r.stored = true;
      }
      return r;
    }

   private:
    z_stream z_{};
    bool ready_;
  };

  void Work() {
    Deflater deflater(level);
    for (;;) {
      std::size_t ticket;
      File file;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
          return stopping || (next < count && (ahead == 0 || ahead < kAhead));
        });
        if (stopping) return;
        ticket = next++;
        if (fileOf) {
          file = fileOf(ticket);
        } else {
          file = std::move(given.front());
          given.pop_front();
        }
        // Tiny files count a little more than their size, so that a folder of empty files
        // does not queue them all.
        const std::uint64_t weight = std::max<std::uint64_t>(file.size, 4096);
        pending.push_back(Pending{std::nullopt, weight});
        ahead += weight;
      }
      Result r = deflater.Compress(file.path);
      {
        std::lock_guard lock(mutex);
        pending[ticket - first].result = std::move(r);
      }
      changed.notify_all();
    }
  }
};

ZipCompressor::ZipCompressor(int level, unsigned threads, std::size_t count, FileOf fileOf)
    : impl_(new Impl) {
  impl_->level = level;
  impl_->count = count;
  impl_->fileOf = std::move(fileOf);
  const std::size_t workers = std::min<std::size_t>(std::max(threads, 1u), count);
  for (std::size_t i = 0; i < workers; ++i) impl_->workers.emplace_back([this] { impl_->Work(); });
}

ZipCompressor::ZipCompressor(int level, unsigned threads) : impl_(new Impl) {
  impl_->level = level;
  impl_->count = 0;
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    impl_->workers.emplace_back([this] { impl_->Work(); });
  }
}

void ZipCompressor::Add(File file) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->given.push_back(std::move(file));
    ++impl_->count;
  }
  impl_->changed.notify_all();
}

ZipCompressor::~ZipCompressor() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  for (std::thread& t : impl_->workers) t.join();
}

ZipCompressor::Result ZipCompressor::Take(std::size_t ticket) {
  std::unique_lock lock(impl_->mutex);
  if (ticket != impl_->first || ticket >= impl_->count) {
    Result wrong;
    wrong.error = "internal error: compressed data taken out of order";
    return wrong;
  }
  impl_->changed.wait(lock, [&] {
    return !impl_->pending.empty() && impl_->pending.front().result.has_value();
  });
  Result r = std::move(*impl_->pending.front().result);
  impl_->ahead -= impl_->pending.front().weight;
  impl_->pending.pop_front();
  ++impl_->first;
  lock.unlock();
  impl_->changed.notify_all();
  return r;
}

}  // namespace engine
