#include "parallel_gzip.h"

#include <zlib.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crc32.h"

namespace engine {

namespace {

constexpr std::size_t kBlock = 128 * 1024;  // pigz's block: the sync marks cost ~0.004%
constexpr std::size_t kDictionary = 32 * 1024;
constexpr unsigned kInFlightPerThread = 4;

// One block on its way: its input, the dictionary before it, and what it became.
struct Job {
  std::vector<unsigned char> input;
  std::vector<unsigned char> dictionary;
  std::vector<unsigned char> output;
  std::uint32_t crc = 0;
  bool last = false;
  bool done = false;
  bool failed = false;
};

}  // namespace

struct ParallelGzip::Impl {
  int level;
  Sink sink;
  bool mszip;
  std::size_t block;
  std::mutex mutex;
  std::condition_variable workReady, jobDone;
  std::deque<std::shared_ptr<Job>> pending;  // not yet taken by a worker
  std::deque<std::shared_ptr<Job>> inOrder;  // every job not yet written, in order
  std::vector<std::thread> workers;
  std::size_t maxInFlight;
  bool stopping = false;
  bool failed = false;
  std::vector<unsigned char> current;  // the block being filled
  std::vector<unsigned char> tail;     // the last 32 KiB handed out, the next dictionary
  std::uint32_t crc = 0;
  std::uint64_t total = 0;
  bool headerWritten = false;
  z_stream own{};  // the calling thread's, for the blocks it deflates itself
  bool ownStarted = false, ownReady = false;

  static bool Init(z_stream& z, int level) {
    return deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }

  // Deflates one block with `z` (set up when `ready`); false when deflate failed.
  bool Compress(z_stream& z, bool ready, Job& job) const {
    bool ok = ready && deflateReset(&z) == Z_OK;
    if (ok && !job.dictionary.empty()) {
      ok = deflateSetDictionary(&z, job.dictionary.data(),
                                static_cast<uInt>(job.dictionary.size())) == Z_OK;
    }
    // MSZIP: each block is "CK" and a stream of its own, which every reader takes.
    const std::size_t at = mszip ? 2 : 0;
    job.output.resize(at + deflateBound(&z, job.input.size()) + 16);
    if (mszip) std::memcpy(job.output.data(), "CK", 2);
    z.next_in = job.input.data();
    z.avail_in = static_cast<uInt>(job.input.size());
    z.next_out = job.output.data() + at;
    z.avail_out = static_cast<uInt>(job.output.size() - at);
    // A sync flush ends the block on a byte boundary; the last block ends the stream.
    const bool end = job.last || mszip;
    const int rc = ok ? deflate(&z, end ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
    ok = end ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    job.output.resize(job.output.size() - z.avail_out);
    if (!mszip) job.crc = Crc32(job.input.data(), job.input.size());
    return ok;
  }

  void Work() {
    z_stream z{};
    const bool ready = Init(z, level);
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex);
        workReady.wait(lock, [&] { return stopping || !pending.empty(); });
        if (pending.empty()) break;
        job = pending.front();
        pending.pop_front();
      }
      const bool ok = Compress(z, ready, *job);
      {
        std::lock_guard lock(mutex);
        job->done = true;
        job->failed = !ok;
      }
      jobDone.notify_all();
    }
    if (ready) deflateEnd(&z);
  }

  // Writes every finished job at the front, in order; with `all`, waits for every job.
  bool Drain(bool all) {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex);
        if (inOrder.empty()) return !failed;
        if (!inOrder.front()->done) {
          if (!all && inOrder.size() < maxInFlight) return !failed;
          if (!pending.empty()) {
            // Rather than wait, the calling thread deflates the oldest block no worker has
            // taken: on a busy machine a woken worker may not run for a while.
            std::shared_ptr<Job> mine = pending.front();
            pending.pop_front();
            lock.unlock();
            if (!ownStarted) {
              ownStarted = true;
              ownReady = Init(own, level);
            }
            const bool ok = Compress(own, ownReady, *mine);
            lock.lock();
            mine->done = true;
            mine->failed = !ok;
            continue;
          }
          jobDone.wait(lock, [&] { return inOrder.front()->done; });
        }
        job = inOrder.front();
        inOrder.pop_front();
      }
      if (job->failed || !sink(job->output.data(), job->output.size(), job->input.size())) {
        failed = true;
        return false;
      }
      crc = static_cast<std::uint32_t>(crc32_combine(crc, job->crc, static_cast<z_off_t>(job->input.size())));
      total += job->input.size();
    }
  }

  bool Submit(bool last) {
    if (!headerWritten && !mszip) {
      // gzip's header: no name, no time, "unknown" system; as pigz -n writes it.
      static const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
      headerWritten = true;
      if (!sink(header, sizeof header, 0)) {
        failed = true;
        return false;
      }
    }
    auto job = std::make_shared<Job>();
    job->input.swap(current);
    job->last = last;
    if (!mszip) {
      job->dictionary = tail;
      // The next block's dictionary: the last 32 KiB of everything so far.
      if (job->input.size() >= kDictionary) {
        tail.assign(job->input.end() - kDictionary, job->input.end());
      } else {
        tail.insert(tail.end(), job->input.begin(), job->input.end());
        if (tail.size() > kDictionary) tail.erase(tail.begin(), tail.end() - kDictionary);
      }
    }
    current.reserve(block);
    {
      std::lock_guard lock(mutex);
      pending.push_back(job);
      inOrder.push_back(job);
    }
    workReady.notify_one();
    return Drain(false);
  }
};

ParallelGzip::ParallelGzip(int level, unsigned threads, Sink sink, Framing framing)
    : impl_(new Impl) {
  impl_->level = level;
  impl_->sink = std::move(sink);
  impl_->mszip = framing == Framing::Mszip;
  impl_->block = impl_->mszip ? kMszipBlock : kBlock;
  threads = std::max(threads, 1u);
  impl_->maxInFlight = threads * kInFlightPerThread;
  impl_->current.reserve(impl_->block);
  for (unsigned i = 0; i < threads; ++i) impl_->workers.emplace_back([this] { impl_->Work(); });
}

ParallelGzip::~ParallelGzip() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->pending.clear();
  }
  impl_->workReady.notify_all();
  for (std::thread& t : impl_->workers) t.join();
  if (impl_->ownReady) deflateEnd(&impl_->own);
}

bool ParallelGzip::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    if (impl_->failed) return false;
    const std::size_t n = std::min(size, impl_->block - impl_->current.size());
    impl_->current.insert(impl_->current.end(), p, p + n);
    p += n;
    size -= n;
    if (impl_->current.size() == impl_->block && !impl_->Submit(false)) return false;
  }
  return !impl_->failed;
}

bool ParallelGzip::Finish() {
  if (impl_->mszip) {
    // Blocks hold data: no empty one at the end.
    return !impl_->failed && (impl_->current.empty() || impl_->Submit(true)) && impl_->Drain(true);
  }
  if (impl_->failed || !impl_->Submit(true) || !impl_->Drain(true)) return false;
  unsigned char trailer[8];
  const std::uint32_t size = static_cast<std::uint32_t>(impl_->total);
  for (int i = 0; i < 4; ++i) {
    trailer[i] = static_cast<unsigned char>(impl_->crc >> (8 * i));
    trailer[4 + i] = static_cast<unsigned char>(size >> (8 * i));
  }
  return impl_->sink(trailer, sizeof trailer, 0);
}

}  // namespace engine
