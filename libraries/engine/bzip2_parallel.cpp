#include "bzip2_parallel.h"

#include "bzip2_block.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

namespace {

constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr std::uint64_t kEndMagic = 0x177245385090;
constexpr std::uint64_t kNone = ~std::uint64_t{0};
constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::size_t kPiece = 1 << 20;          // decoded bytes handed over at a time
constexpr std::size_t kJobBacklog = 2 << 20;     // decoded bytes a job may hold unconsumed
constexpr std::size_t kMaxMergedBytes = 8 << 20; // compressed bytes of one block, at most

std::uint32_t RotateLeft1(std::uint32_t v) { return v << 1 | v >> 31; }

// The compressed input from the oldest byte still needed on, read on demand.
class Input {
 public:
  explicit Input(const Pull& pull) : pull_(pull) {}

  // Makes the bytes before absolute byte `end` available; false when the input ends first
  // (or fails: Failed()).
  bool Have(std::uint64_t end) {
    while (first_ + buf_.size() < end) {
      if (eof_) return false;
      const std::size_t old = buf_.size();
      buf_.resize(old + kReadChunk);
      const long n = pull_(buf_.data() + old, kReadChunk);
      buf_.resize(old + static_cast<std::size_t>(std::max(n, 0L)));
      if (n <= 0) {
        eof_ = true;
        failed_ = n < 0;
      }
    }
    return true;
  }
  bool Failed() const { return failed_; }
  std::uint64_t EndByte() const { return first_ + buf_.size(); }
  const std::uint8_t* At(std::uint64_t byte) const { return buf_.data() + (byte - first_); }

  // `n` (at most 57) bits from absolute bit `bit`, first bit highest; the bytes must be there.
  std::uint64_t Bits(std::uint64_t bit, int n) const {
    std::uint64_t word = 0;
    const std::uint64_t byte = bit / 8;
    const std::size_t avail = static_cast<std::size_t>(std::min<std::uint64_t>(8, EndByte() - byte));
    std::memcpy(&word, At(byte), avail);
    word = __builtin_bswap64(word);
    return (word << (bit % 8)) >> (64 - n);
  }

  // Forgets the bytes before absolute byte `byte`.
  void Drop(std::uint64_t byte) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(byte - first_, buf_.size()));
    // Moving the tail costs little once most of the buffer is behind us.
    if (n < buf_.size() / 2 && n < kReadChunk) return;
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
    first_ += n;
  }

 private:
  const Pull& pull_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t first_ = 0;  // absolute index of buf_[0]
  bool eof_ = false, failed_ = false;
};

// Finds block and end-of-stream magics at any bit position. Any 48 bits hold the 5 whole
// bytes after the one they start in, so one byte in every 4 is enough to look at: its value
// says which magic, at which of the 8 shifts and which of the 4 offsets, could cover it.
class MagicFinder {
 public:
  MagicFinder() {
    for (int m = 0; m < 2; ++m) {
      for (int k = 0; k < 4; ++k) {
        for (int s = 0; s < 8; ++s) {
          keys_[(kMagics[m] >> (32 - 8 * k + s)) & 0xFF] |= std::uint64_t{1} << (m * 32 + k * 8 + s);
        }
      }
    }
  }
  // The first magic starting at or after absolute bit `from` whose 48 bits lie before
  // `endBit`; kNone when there is none.
  std::uint64_t Find(const Input& in, std::uint64_t from, std::uint64_t endBit) const {
    if (endBit < from + 48) return kNone;
    // A magic starting in byte i covers bytes i+1 .. i+5; look at those divisible by 4.
    for (std::uint64_t j = (from / 8 + 1 + 3) / 4 * 4; j * 8 + 8 <= endBit; j += 4) {
      std::uint64_t combos = keys_[*in.At(j)];
      std::uint64_t first = kNone;
      while (combos != 0) {
        const int c = __builtin_ctzll(combos);
        combos &= combos - 1;
        const int k = (c % 32) / 8, s = c % 8;
        if (j < static_cast<std::uint64_t>(k) + 1) continue;
        const std::uint64_t bit = (j - 1 - static_cast<std::uint64_t>(k)) * 8 + static_cast<std::uint64_t>(s);
        if (bit < from || bit + 48 > endBit || bit >= first) continue;
        if (in.Bits(bit, 48) == kMagics[c / 32]) first = bit;
      }
      if (first != kNone) return first;
    }
    return kNone;
  }

 private:
  static constexpr std::uint64_t kMagics[2] = {kBlockMagic, kEndMagic};
  std::array<std::uint64_t, 256> keys_{};
};

// Appends bits most significant first.
class BitWriter {
 public:
  void Put(std::uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) PutBit(static_cast<unsigned>(value >> i) & 1);
  }
  // `n` bits of `src` starting at bit `shift` (0-7) of src[0].
  void PutRange(const std::uint8_t* src, int shift, std::uint64_t n) {
    if (used_ == 0) {
      // Byte-aligned here: whole bytes shifted into place, then the last few bits.
      const std::uint64_t whole = n / 8;
      const std::size_t at = out_.size();
      out_.resize(at + whole);
      std::uint8_t* dst = out_.data() + at;
      if (shift == 0) {
        std::memcpy(dst, src, whole);
      } else {
        // Eight bytes at a time, then the rest; src has a byte beyond `whole`.
        std::uint64_t k = 0;
        for (; k + 8 <= whole; k += 8) {
          std::uint64_t word;
          std::memcpy(&word, src + k, 8);
          word = __builtin_bswap64(__builtin_bswap64(word) << shift | src[k + 8] >> (8 - shift));
          std::memcpy(dst + k, &word, 8);
        }
        for (; k < whole; ++k)
          dst[k] = static_cast<std::uint8_t>(src[k] << shift | src[k + 1] >> (8 - shift));
      }
      src += whole;
      n -= whole * 8;
    }
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::uint64_t b = static_cast<std::uint64_t>(shift) + k;
      PutBit((src[b / 8] >> (7 - b % 8)) & 1);
    }
  }
  std::vector<std::uint8_t> Finish() {
    if (used_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - used_)));
    used_ = 0;
    return std::move(out_);
  }

 private:
  void PutBit(unsigned b) {
    acc_ = static_cast<std::uint8_t>(acc_ << 1 | b);
    if (++used_ == 8) {
      out_.push_back(acc_);
      used_ = 0;
    }
  }
  std::vector<std::uint8_t> out_;
  std::uint8_t acc_ = 0;
  int used_ = 0;
};

// Decoded bytes on their way out.
struct Piece {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};

// One piece of the input in order: a block's bits, or the end of a stream.
struct Segment {
  bool isEnd = false;
  char level = '9';
  std::uint32_t crc = 0;          // block: its CRC; end: the stream's combined CRC
  std::vector<std::uint8_t> bits; // block: its bytes, from the one holding its first bit
  int shift = 0;                  // where the block starts in bits[0]
  std::uint64_t nbits = 0;

  // Decoding by a worker.
  bool taken = false, done = false, ok = false, cancelled = false;
  std::deque<Piece> pieces;
  std::size_t held = 0;           // bytes in pieces
  std::string error;
};

// Appends the bits of `blocks`, one after another (a block cut in two by a magic met by
// chance inside it is whole again).
void PutBlocks(BitWriter& w, const std::vector<const Segment*>& blocks) {
  for (const Segment* b : blocks) w.PutRange(b->bits.data(), b->shift, b->nbits);
}

// A block as a bzip2 stream of its own, for libbz2: the header, the block, an end whose
// combined CRC is that of a one-block stream, the block's own.
std::vector<std::uint8_t> StreamOf(const std::vector<const Segment*>& blocks) {
  BitWriter w;
  w.Put('B', 8);
  w.Put('Z', 8);
  w.Put('h', 8);
  w.Put(static_cast<unsigned char>(blocks.front()->level), 8);
  PutBlocks(w, blocks);
  w.Put(kEndMagic, 48);
  // Merged pieces hold one block whose CRC is the first's.
  w.Put(blocks.front()->crc, 32);
  return w.Finish();
}

bool IsStreamHeader(const std::uint8_t* h) {
  return h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9';
}

// Scans the input into segments: stream headers are checked, blocks cut at the next magic.
class Scanner {
 public:
  explicit Scanner(const Pull& pull) : in_(pull) {}

  enum class Step { Segment, End, Error };

  // The next segment in input order.
  Step Next(Segment& seg, DecodeStatus& status, std::string& error) {
    if (atStreamStart_) {
      const std::uint64_t byte = bit_ / 8;
      if (!in_.Have(byte + 4)) {
        if (in_.Failed()) return Fail(DecodeStatus::ReadError, "cannot read the archive", status, error);
        if (streams_ == 0) return Fail(DecodeStatus::Truncated, "bzip2 data ends early", status, error);
        return Step::End;  // what follows the last stream, if anything, is not ours
      }
      const std::uint8_t* h = in_.At(byte);
      if (!IsStreamHeader(h)) {
        if (streams_ == 0) return Fail(DecodeStatus::Corrupt, "not bzip2 data", status, error);
        return Step::End;
      }
      level_ = static_cast<char>(h[3]);
      bit_ += 32;
      atStreamStart_ = false;
      ++streams_;
    }
    // A block's magic and CRC, or the end's magic and combined CRC: 80 bits.
    if (!in_.Have((bit_ + 80 + 7) / 8)) return Truncated(status, error);
    const std::uint64_t magic = in_.Bits(bit_, 48);
    if (magic == kEndMagic) {
      seg.isEnd = true;
      seg.crc = static_cast<std::uint32_t>(in_.Bits(bit_ + 48, 32));
      bit_ = (bit_ + 80 + 7) / 8 * 8;
      atStreamStart_ = true;
      in_.Drop(bit_ / 8);
      return Step::Segment;
    }
    if (magic != kBlockMagic) return Fail(DecodeStatus::Corrupt, "bzip2 data is corrupt", status, error);
    // The block runs up to the next block magic, or the next end magic where a stream can
    // end: at the end of the input or before another stream's header. An end magic followed
    // by anything else is taken for block data, unless nothing better comes before the end
    // of the input: then it was the last stream's end, followed by garbage.
    std::uint64_t searched = bit_ + 48;
    std::uint64_t next = kNone, doubtfulEnd = kNone;
    for (;;) {
      next = finder_.Find(in_, searched, in_.EndByte() * 8);
      if (next != kNone) {
        if (in_.Bits(next, 48) == kBlockMagic) break;
        const std::uint64_t after = (next + 80 + 7) / 8;  // the end's magic, CRC and padding
        in_.Have(after + 4);
        if (in_.Failed()) return Fail(DecodeStatus::ReadError, "cannot read the archive", status, error);
        if (in_.EndByte() == after || (in_.EndByte() >= after + 4 && IsStreamHeader(in_.At(after)))) break;
        if (doubtfulEnd == kNone && in_.EndByte() >= after) doubtfulEnd = next;
        searched = next + 1;
        continue;
      }
      if (in_.EndByte() - bit_ / 8 > kMaxMergedBytes) {
        return Fail(DecodeStatus::Corrupt, "bzip2 block too large", status, error);
      }
      searched = std::max(searched, in_.EndByte() * 8 > 47 ? in_.EndByte() * 8 - 47 : 0);
      if (!in_.Have(in_.EndByte() + 1)) {
        if (in_.Failed()) return Fail(DecodeStatus::ReadError, "cannot read the archive", status, error);
        if (doubtfulEnd == kNone) return Truncated(status, error);
        next = doubtfulEnd;
        break;
      }
    }
    seg.isEnd = false;
    seg.level = level_;
    seg.crc = static_cast<std::uint32_t>(in_.Bits(bit_ + 48, 32));
    seg.shift = static_cast<int>(bit_ % 8);
    seg.nbits = next - bit_;
    const std::uint64_t firstByte = bit_ / 8, endByte = (next + 7) / 8;
    seg.bits.assign(in_.At(firstByte), in_.At(firstByte) + (endByte - firstByte));
    seg.bits.push_back(0);  // PutRange reads one byte past a shifted range
    bit_ = next;
    in_.Drop(bit_ / 8);
    return Step::Segment;
  }

 private:
  Step Fail(DecodeStatus s, const char* text, DecodeStatus& status, std::string& error) {
    status = s;
    error = text;
    return Step::Error;
  }
  Step Truncated(DecodeStatus& status, std::string& error) {
    return Fail(DecodeStatus::Truncated, "bzip2 data ends early", status, error);
  }

  Input in_;
  MagicFinder finder_;
  std::uint64_t bit_ = 0;  // absolute position of the next segment
  bool atStreamStart_ = true;
  unsigned streams_ = 0;
  char level_ = '9';
};

// The threads that decode blocks, and the segments in flight in input order.
class Decoder {
 public:
  Decoder(const Push& push, unsigned threads) : push_(push) {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~Decoder() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
      for (auto& s : order_) s->cancelled = true;
    }
    changed_.notify_all();
    for (auto& t : workers_) t.join();
  }

  DecodeStatus Run(Scanner& scanner, std::size_t inFlight, std::string& error) {
    bool scanning = true;
    DecodeStatus scanStatus = DecodeStatus::Ok;
    std::string scanError;
    std::uint32_t combined = 0;
    for (;;) {
      while (scanning && Size() < inFlight) {
        auto seg = std::make_shared<Segment>();
        const Scanner::Step step = scanner.Next(*seg, scanStatus, scanError);
        if (step != Scanner::Step::Segment) {
          scanning = false;
          break;
        }
        Add(std::move(seg));
      }
      std::shared_ptr<Segment> head = Front();
      if (!head) {
        if (scanStatus != DecodeStatus::Ok) error = scanError;
        return scanStatus;
      }
      if (head->isEnd) {
        if (head->crc != combined) {
          error = "bzip2 stream CRC mismatch";
          return DecodeStatus::Corrupt;
        }
        combined = 0;
        PopFront();
        continue;
      }
      bool partial = false;
      const DecodeStatus s = Deliver(*head, partial);
      if (s == DecodeStatus::Stopped) return s;
      if (s != DecodeStatus::Ok) {
        // A magic met by chance inside a block cut it in two: decode it with what follows.
        bool stopped = false;
        if (partial || !MergeAndDeliver(scanner, scanning, scanStatus, scanError, combined, stopped)) {
          if (stopped) return DecodeStatus::Stopped;
          error = head->error;
          return DecodeStatus::Corrupt;
        }
        continue;
      }
      combined = RotateLeft1(combined) ^ head->crc;
      PopFront();
    }
  }

 private:
  std::size_t Size() {
    std::lock_guard<std::mutex> lock(mu_);
    return order_.size();
  }
  void Add(std::shared_ptr<Segment> seg) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      order_.push_back(std::move(seg));
    }
    changed_.notify_all();
  }
  std::shared_ptr<Segment> Front() {
    std::lock_guard<std::mutex> lock(mu_);
    return order_.empty() ? nullptr : order_.front();
  }
  void PopFront() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      order_.front()->cancelled = true;
      order_.pop_front();
    }
    changed_.notify_all();
  }

  // Pushes the head block's data: once it decoded whole, or piece by piece when it holds
  // more than the backlog (a block of runs). Ok once all of it went out; Corrupt with
  // `partial` false when nothing of the failed block went out.
  DecodeStatus Deliver(Segment& seg, bool& partial) {
    partial = false;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return seg.done || seg.held >= kJobBacklog; });
      if (seg.done && !seg.ok) return DecodeStatus::Corrupt;
      if (seg.pieces.empty()) return DecodeStatus::Ok;
      Piece piece = std::move(seg.pieces.front());
      seg.pieces.pop_front();
      seg.held -= piece.size;
      lock.unlock();
      changed_.notify_all();
      partial = true;
      if (!push_(piece.data.get(), piece.size)) return DecodeStatus::Stopped;
      lock.lock();
    }
  }

  // The head failed: decodes it joined with the blocks after it, in this thread, until the
  // join decodes or cannot be a block any more.
  bool MergeAndDeliver(Scanner& scanner, bool& scanning, DecodeStatus& scanStatus,
                       std::string& scanError, std::uint32_t& combined, bool& stopped) {
    std::vector<std::shared_ptr<Segment>> joined{Front()};
    std::size_t bytes = joined.front()->bits.size();
    for (;;) {
      std::shared_ptr<Segment> next;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (order_.size() > joined.size()) next = order_[joined.size()];
      }
      if (!next && scanning) {
        auto seg = std::make_shared<Segment>();
        if (scanner.Next(*seg, scanStatus, scanError) == Scanner::Step::Segment) {
          seg->taken = true;  // decoded here, if at all
          next = seg;
          Add(seg);
        } else {
          scanning = false;
        }
      }
      if (!next || next->isEnd || next->level != joined.front()->level) return false;
      joined.push_back(next);
      bytes += next->bits.size();
      if (bytes > kMaxMergedBytes) return false;
      std::vector<const Segment*> parts;
      for (auto& s : joined) parts.push_back(s.get());
      std::vector<Piece> out;
      std::string why;
      if (!DecodeBlock(parts, joinDecoder_, out, why, nullptr)) continue;
      for (auto& piece : out) {
        if (!push_(piece.data.get(), piece.size)) {
          stopped = true;
          return false;
        }
      }
      combined = RotateLeft1(combined) ^ joined.front()->crc;
      for (std::size_t i = 0; i < joined.size(); ++i) PopFront();
      return true;
    }
  }

  // Decodes the block that `parts` make (one segment, or a block cut in two by magics met by
  // chance) into pieces; `seg`, when given, receives them as they come and may be cancelled.
  bool DecodeBlock(const std::vector<const Segment*>& parts, Bzip2BlockDecoder& decoder,
                   std::vector<Piece>& out, std::string& error, Segment* seg) {
    const Push emit = [&](const std::uint8_t* data, std::size_t size) {
      Piece piece{std::make_unique_for_overwrite<std::uint8_t[]>(size), size};
      std::memcpy(piece.data.get(), data, size);
      if (seg == nullptr) {
        out.push_back(std::move(piece));
        return true;
      }
      std::unique_lock<std::mutex> lock(mu_);
      seg->held += size;
      seg->pieces.push_back(std::move(piece));
      changed_.notify_all();
      // Bounded: a block of runs can decode to tens of megabytes.
      changed_.wait(lock, [&] { return seg->held < kJobBacklog || seg->cancelled; });
      return !seg->cancelled;
    };
    const Segment& first = *parts.front();
    const std::uint8_t* data = first.bits.data();
    std::size_t size = first.bits.size();
    int shift = first.shift;
    std::uint64_t nbits = first.nbits;
    std::vector<std::uint8_t> joined;
    if (parts.size() > 1) {
      BitWriter w;
      PutBlocks(w, parts);
      joined = w.Finish();
      data = joined.data();
      size = joined.size();
      shift = 0;
      nbits = 0;
      for (const Segment* p : parts) nbits += p->nbits;
    }
    switch (decoder.Decode(data, size, shift, nbits, first.level - '0', emit)) {
      case Bzip2Block::Ok:
        return true;
      case Bzip2Block::Stopped:
        error = "cancelled";
        return false;
      case Bzip2Block::Randomised:
        return DecodeWithLibbz2(StreamOf(parts), emit, error);
      case Bzip2Block::EndsEarly:
        error = "bzip2 block ends early";
        return false;
      default:
        error = "bzip2 data is corrupt";
        return false;
    }
  }

  // A block in the old randomised form, which only libbz2 decodes, as a stream of its own.
  static bool DecodeWithLibbz2(const std::vector<std::uint8_t>& stream, const Push& emit,
                               std::string& error) {
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) {
      error = "out of memory";
      return false;
    }
    bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(stream.data()));
    bz.avail_in = static_cast<unsigned>(stream.size());
    std::vector<std::uint8_t> buf(kPiece);
    bool ok = false;
    for (;;) {
      bz.next_out = reinterpret_cast<char*>(buf.data());
      bz.avail_out = static_cast<unsigned>(kPiece);
      const int rc = BZ2_bzDecompress(&bz);
      const std::size_t size = kPiece - bz.avail_out;
      if (rc != BZ_OK && rc != BZ_STREAM_END) {
        error = rc == BZ_MEM_ERROR ? "out of memory" : "bzip2 data is corrupt";
        break;
      }
      if (size > 0 && !emit(buf.data(), size)) {
        error = "cancelled";
        break;
      }
      if (rc == BZ_STREAM_END) {
        ok = true;
        break;
      }
      if (bz.avail_in == 0 && bz.avail_out != 0) {
        error = "bzip2 block ends early";
        break;
      }
    }
    BZ2_bzDecompressEnd(&bz);
    return ok;
  }

  void Work() {
    Bzip2BlockDecoder decoder;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      std::shared_ptr<Segment> seg;
      changed_.wait(lock, [&] {
        if (quit_) return true;
        for (auto& s : order_) {
          if (!s->taken && !s->isEnd) {
            seg = s;
            return true;
          }
        }
        return false;
      });
      if (quit_) return;
      seg->taken = true;
      lock.unlock();
      std::vector<Piece> unused;
      std::string error;
      const bool ok = DecodeBlock({seg.get()}, decoder, unused, error, seg.get());
      lock.lock();
      seg->done = true;
      seg->ok = ok;
      seg->error = error;
      if (!ok) {
        seg->pieces.clear();
        seg->held = 0;
      }
      changed_.notify_all();
    }
  }

  const Push& push_;
  Bzip2BlockDecoder joinDecoder_;  // the calling thread's, for blocks joined again
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Segment>> order_;
  std::vector<std::thread> workers_;
  bool quit_ = false;
};

}  // namespace

DecodeStatus DecodeBzip2(const Pull& pull, const Push& push, unsigned threads,
                         std::string& error) {
  threads = std::max(threads, 1u);
  Scanner scanner(pull);
  Decoder decoder(push, threads);
  // Enough blocks ahead that every thread has the next one ready when it finishes.
  return decoder.Run(scanner, 2 * threads + 1, error);
}

}  // namespace engine
