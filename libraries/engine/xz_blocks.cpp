#include "xz_blocks.h"

#include <lzma.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "stream_input.h"
#include "xz_status.h"

namespace engine {

namespace {

using stream_input::Fail;

constexpr std::size_t kPiece = 256 << 10;          // decoded bytes handed over at a time
constexpr std::size_t kInChunk = stream_input::kInChunk;  // compressed bytes read at a time
constexpr std::size_t kHeadBacklog = 2 * kPiece;   // of the block going out, decoded and waiting
constexpr std::uint64_t kIndexMemory = 8 << 20;    // the index of more blocks than this: streamed
constexpr std::uint64_t kMaxBlocks = 1 << 16;      // more, smaller blocks: liblzma's threads do well

struct IndexDeleter {
  void operator()(lzma_index* i) const { lzma_index_end(i, nullptr); }
};
using Index = std::unique_ptr<lzma_index, IndexDeleter>;
using StreamGuard = std::unique_ptr<lzma_stream, void (*)(lzma_stream*)>;

// Reads until `len` bytes are in or the input ends: the count, -1 on a read error.
long ReadFull(const ReadAt& readAt, std::uint8_t* buf, std::size_t len, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < len) {
    const long n = readAt(buf + got, len - got, offset + got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

// Every stream's index (with its flags and padding), read from the end of the file
// backwards; null when it does not decode.
Index ReadIndex(const ReadAt& readAt, std::uint64_t size) {
  lzma_stream s = LZMA_STREAM_INIT;
  StreamGuard guard(&s, lzma_end);
  lzma_index* index = nullptr;
  if (lzma_file_info_decoder(&s, &index, kIndexMemory, size) != LZMA_OK) return nullptr;
  std::vector<std::uint8_t> buf(64 << 10);
  std::uint64_t pos = 0;
  for (;;) {
    if (s.avail_in == 0) {
      const long n = readAt(buf.data(), buf.size(), pos);
      if (n < 0) return nullptr;
      s.next_in = buf.data();
      s.avail_in = static_cast<std::size_t>(n);
      pos += static_cast<std::uint64_t>(n);
    }
    const lzma_ret rc = lzma_code(&s, LZMA_RUN);
    if (rc == LZMA_STREAM_END) return Index(index);
    if (rc == LZMA_SEEK_NEEDED) {
      pos = s.seek_pos;
      s.avail_in = 0;
    } else if (rc != LZMA_OK) {
      return nullptr;  // at the end of the input too: liblzma says LZMA_BUF_ERROR
    }
  }
}

// Where a block lies and what it holds, as the index says.
struct BlockAt {
  std::uint64_t offset = 0;        // of its header in the file
  std::uint64_t unpadded = 0;      // header, data and check
  std::uint64_t total = 0;         // and the padding after the data
  std::uint64_t uncompressed = 0;
  lzma_check check = LZMA_CHECK_NONE;
};

BlockAt At(const lzma_index_iter& it) {
  return {it.block.compressed_file_offset, it.block.unpadded_size, it.block.total_size,
          it.block.uncompressed_size, it.stream.flags->check};
}

// A block's header, decoded and held to the index.
class BlockHeader {
 public:
  enum class Result { Ok, Unreadable, Bad };

  BlockHeader() {
    filters_[0].id = LZMA_VLI_UNKNOWN;
    block_.filters = filters_;
  }
  ~BlockHeader() { lzma_filters_free(filters_, nullptr); }
  BlockHeader(const BlockHeader&) = delete;
  BlockHeader& operator=(const BlockHeader&) = delete;

  // Bad unless the header decodes and states both sizes, and they are the index's: then
  // the stream decoder would find in this block exactly what the block decoder finds.
  Result Read(const ReadAt& readAt, const BlockAt& at) {
    std::uint8_t buf[LZMA_BLOCK_HEADER_SIZE_MAX];
    // Most headers are 12-24 bytes: the rest is read only when the first byte asks for it.
    constexpr std::size_t kFirst = 64;
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(kFirst, at.total));
    long got = ReadFull(readAt, buf, first, at.offset);
    if (got < 0) return Result::Unreadable;
    if (got == 0 || buf[0] == 0) return Result::Bad;  // 0 begins an index, not a block
    block_.version = 1;
    block_.check = at.check;
    block_.header_size = lzma_block_header_size_decode(buf[0]);
    if (block_.header_size > at.total) return Result::Bad;
    if (block_.header_size > static_cast<std::size_t>(got)) {
      const long more = ReadFull(readAt, buf + got, block_.header_size - got, at.offset + got);
      if (more < 0) return Result::Unreadable;
      got += more;
      if (block_.header_size > static_cast<std::size_t>(got)) return Result::Bad;
    }
    if (lzma_block_header_decode(&block_, nullptr, buf) != LZMA_OK) return Result::Bad;
    if (block_.compressed_size == LZMA_VLI_UNKNOWN ||
        block_.uncompressed_size != at.uncompressed ||
        lzma_block_compressed_size(&block_, at.unpadded) != LZMA_OK) {
      return Result::Bad;
    }
    return Result::Ok;
  }
  lzma_block& Block() { return block_; }

 private:
  lzma_filter filters_[LZMA_FILTERS_MAX + 1];
  lzma_block block_{};
};

// Decoded bytes on their way out.
struct Piece {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};

// One block in output order, and its decoding by a worker.
struct Job {
  BlockAt at;
  bool taken = false;      // a worker has it
  bool head = false;       // its bytes go out now
  bool done = false;       // the worker is through with it: status and error say how
  bool cancelled = false;  // nobody will take its bytes
  std::deque<Piece> pieces;
  std::size_t held = 0;    // bytes in pieces
  std::uint64_t decoded = 0;  // bytes handed out so far
  DecodeStatus status = DecodeStatus::Ok;
  std::string error;
};

// The worker threads and the blocks in flight, oldest first.
class Decoder : public XzBlockReader {
 public:
  Decoder(ReadAt readAt, Index index, unsigned workers, std::size_t ahead)
      : readAt_(std::move(readAt)), index_(std::move(index)), workers_(workers), ahead_(ahead) {
    lzma_index_iter_init(&it_, index_.get());
    more_ = !lzma_index_iter_next(&it_, LZMA_INDEX_ITER_BLOCK);
    Plan();
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~Decoder() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
      for (auto& job : order_) job->cancelled = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The oldest block's next piece as it comes; at the block's end the next block, in the
  // index's order, becomes the one going out.
  long Read(const std::uint8_t** data) override {
    if (current_.data) Recycle(std::move(current_.data));
    *data = nullptr;
    std::unique_lock<std::mutex> lock(mu_);
    while (status_ == DecodeStatus::Ok && !order_.empty()) {
      Job& job = *order_.front();
      changed_.wait(lock, [&] { return job.done || !job.pieces.empty(); });
      if (!job.pieces.empty()) {
        current_ = std::move(job.pieces.front());
        job.pieces.pop_front();
        job.held -= current_.size;
        held_ -= current_.size;
        lock.unlock();
        changed_.notify_all();
        *data = current_.data.get();
        return static_cast<long>(current_.size);
      }
      if (job.status != DecodeStatus::Ok) {
        status_ = job.status;
        error_ = job.error;
        break;
      }
      order_.pop_front();
      Plan();
    }
    return status_ == DecodeStatus::Ok ? 0 : -1;
  }
  DecodeStatus Status() const override { return status_; }
  const std::string& Error() const override { return error_; }

 private:
  // Hands out the next blocks, as many at once as there are workers; with mu_ held or
  // before the workers start.
  void Plan() {
    while (more_ && order_.size() < workers_) {
      order_.push_back(std::make_shared<Job>());
      order_.back()->at = At(it_);
      more_ = !lzma_index_iter_next(&it_, LZMA_INDEX_ITER_BLOCK);
    }
    // The oldest goes out first: its worker goes on past the ahead limit.
    if (!order_.empty()) order_.front()->head = true;
    changed_.notify_all();
  }

  void Work() {
    lzma_stream strm = LZMA_STREAM_INIT;  // kept from block to block: its dictionary is reused
    StreamGuard guard(&strm, lzma_end);
    std::vector<std::uint8_t> in(kInChunk);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      std::shared_ptr<Job> job;
      changed_.wait(lock, [&] {
        if (quit_) return true;
        for (auto& j : order_) {
          if (!j->taken) {
            job = j;
            return true;
          }
        }
        return false;
      });
      if (quit_) return;
      job->taken = true;
      lock.unlock();
      std::string error;
      const DecodeStatus status = DecodeBlock(*job, strm, in, error);
      lock.lock();
      job->done = true;
      job->status = status;
      job->error = std::move(error);
      changed_.notify_all();
    }
  }

  DecodeStatus DecodeBlock(Job& job, lzma_stream& strm, std::vector<std::uint8_t>& in,
                           std::string& error) {
    BlockHeader header;
    switch (header.Read(readAt_, job.at)) {
      case BlockHeader::Result::Ok:
        break;
      case BlockHeader::Result::Unreadable:
        return Fail(DecodeStatus::ReadError, "cannot read the archive", error);
      case BlockHeader::Result::Bad:  // it was sound when the blocks were planned
        return Fail(DecodeStatus::Corrupt, "xz data is corrupt", error);
    }
    lzma_block& block = header.Block();
    lzma_ret rc = lzma_block_decoder(&strm, &block);
    if (rc != LZMA_OK) return XzFailure(rc, error);
    std::uint64_t pos = job.at.offset + block.header_size;
    const std::uint64_t end = job.at.offset + job.at.total;
    strm.avail_in = 0;
    Piece piece;
    for (;;) {
      lzma_action action = LZMA_RUN;
      if (strm.avail_in == 0) {
        if (pos < end) {
          const long n = readAt_(in.data(), static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), end - pos)), pos);
          if (n < 0) return Fail(DecodeStatus::ReadError, "cannot read the archive", error);
          if (n == 0) return XzFailure(LZMA_BUF_ERROR, error);  // the file shrank
          strm.next_in = in.data();
          strm.avail_in = static_cast<std::size_t>(n);
          pos += static_cast<std::uint64_t>(n);
        } else {
          action = LZMA_FINISH;  // the block's bytes are all in: it must end now
        }
      }
      if (!piece.data) piece.data = NewPiece();
      strm.next_out = piece.data.get() + piece.size;
      strm.avail_out = kPiece - piece.size;
      rc = lzma_code(&strm, action);
      piece.size = kPiece - strm.avail_out;
      // Only full pieces go out, and the block's last: the limits count bytes, and pieces
      // filled from one input chunk each would hold half as much memory again.
      const bool last = rc != LZMA_OK;
      if (piece.size > 0 && (piece.size == kPiece || last) && !Hand(job, std::move(piece))) {
        return DecodeStatus::Stopped;
      }
      if (rc != LZMA_OK) {
        if (piece.data) Recycle(std::move(piece.data));
        return rc == LZMA_STREAM_END ? DecodeStatus::Ok : XzFailure(rc, error);
      }
    }
  }

  // Queues a piece of the job's bytes and waits while it may not decode more: the block
  // going out while it holds a short backlog, a block ahead while all blocks together hold
  // what Allowance() gives (the block that just became the one going out may still hold
  // that much). False when nobody will take the bytes.
  bool Hand(Job& job, Piece&& piece) {
    std::unique_lock<std::mutex> lock(mu_);
    job.held += piece.size;
    job.decoded += piece.size;
    held_ += piece.size;
    job.pieces.push_back(std::move(piece));
    piece = {};
    changed_.notify_all();
    changed_.wait(lock, [&] {
      return job.cancelled || (job.head ? job.held < kHeadBacklog : held_ < Allowance());
    });
    return !job.cancelled;
  }

  // What the blocks ahead may hold now: the ahead limit in proportion to how far the block
  // going out is decoded. A worker ahead would only wait at the limit until that block is
  // through; keeping pace instead leaves the core to the reader and the writer meanwhile,
  // so that the block going out is decoded sooner. With mu_ held.
  double Allowance() const {
    const Job& head = *order_.front();
    if (head.done || head.at.uncompressed == 0) return static_cast<double>(ahead_);
    return static_cast<double>(ahead_) * std::min(1.0, static_cast<double>(head.decoded) /
                                                          static_cast<double>(head.at.uncompressed));
  }

  void Recycle(std::unique_ptr<std::uint8_t[]> data) {
    std::lock_guard<std::mutex> lock(mu_);
    spare_.push_back(std::move(data));
  }

  std::unique_ptr<std::uint8_t[]> NewPiece() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!spare_.empty()) {
        auto data = std::move(spare_.back());
        spare_.pop_back();
        return data;
      }
    }
    return std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
  }

  const ReadAt readAt_;
  const Index index_;
  lzma_index_iter it_;
  bool more_ = false;  // blocks after the last one planned
  const unsigned workers_;
  const std::size_t ahead_;
  Piece current_;  // the piece Read handed out last
  DecodeStatus status_ = DecodeStatus::Ok;  // the reader's side: how the first failed block ended
  std::string error_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Job>> order_;
  std::size_t held_ = 0;                                // bytes in every job's pieces
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_;  // pieces pushed and free again
  std::vector<std::thread> threads_;
  bool quit_ = false;
};

}  // namespace

// Each worker a decoder and its input and a piece; the block going out a short backlog; the
// blocks ahead as much of the largest block as the rest holds (what the worker ahead cannot
// hold it waits for, with its core idle while the block going out is decoded), but no less
// than an eighth of it, which would hardly be faster than one thread.
std::optional<XzShare> ShareXzBudget(std::uint64_t decoderMemory, std::uint64_t largest,
                                     std::uint64_t blocks, unsigned threads) {
  const std::uint64_t perWorker = decoderMemory + kInChunk + kPiece;
  const std::uint64_t wanted = (largest + kPiece - 1) / kPiece * kPiece;
  for (std::uint64_t w = std::min<std::uint64_t>(threads, blocks); w >= 2; --w) {
    const std::uint64_t fixed = w * perWorker + kHeadBacklog;
    if (fixed >= kXzBlocksBudget) continue;
    const std::uint64_t room = kXzBlocksBudget - fixed;
    if (room < wanted / 8) continue;
    return XzShare{static_cast<unsigned>(w),
                   static_cast<std::size_t>(std::max<std::uint64_t>(kPiece, std::min(wanted, room)))};
  }
  return std::nullopt;
}

std::unique_ptr<XzBlockReader> XzBlockReader::Open(ReadAt readAt, std::uint64_t size,
                                                   unsigned threads) {
  if (threads < 2) return nullptr;
  Index index = ReadIndex(readAt, size);
  if (!index) return nullptr;
  const std::uint64_t blocks = lzma_index_block_count(index.get());
  if (blocks < 2 || blocks > kMaxBlocks) return nullptr;
  // Every header is read before anything goes out: a file the blocks' way cannot take is
  // still whole for the stream decoder.
  std::uint64_t memory = 0, largest = 0;
  lzma_index_iter it;
  lzma_index_iter_init(&it, index.get());
  while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK)) {
    if (it.stream.flags == nullptr) return nullptr;  // its check type is unknown
    BlockHeader header;
    if (header.Read(readAt, At(it)) != BlockHeader::Result::Ok) return nullptr;
    const std::uint64_t use = lzma_raw_decoder_memusage(header.Block().filters);
    if (use == UINT64_MAX) return nullptr;  // filters it cannot decode
    memory = std::max(memory, use);
    largest = std::max<std::uint64_t>(largest, it.block.uncompressed_size);
  }
  const std::optional<XzShare> share = ShareXzBudget(memory, largest, blocks, threads);
  if (!share) return nullptr;
  return std::make_unique<Decoder>(std::move(readAt), std::move(index), share->workers, share->ahead);
}

std::optional<DecodeStatus> DecodeXzBlocks(const ReadAt& readAt, std::uint64_t size,
                                           const Push& push, unsigned threads,
                                           std::string& error) {
  const std::unique_ptr<XzBlockReader> reader = XzBlockReader::Open(readAt, size, threads);
  if (!reader) return std::nullopt;
  for (;;) {
    const std::uint8_t* data = nullptr;
    const long n = reader->Read(&data);
    if (n < 0) {
      error = reader->Error();
      return reader->Status();
    }
    if (n == 0) return DecodeStatus::Ok;
    if (!push(data, static_cast<std::size_t>(n))) return DecodeStatus::Stopped;
  }
}

}  // namespace engine
