#include "lha_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "lha_code_lengths.h"

namespace lha {

namespace {

constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
constexpr int kSymbols = 256 + kMaxMatch - kMinMatch + 1;  // 510
constexpr int kSymbolBits = 9;
constexpr int kLengthCodes = 19;
constexpr int kLengthCodeBits = 5;
constexpr int kMaxCodeLength = 16;
constexpr std::size_t kLookahead = kMaxMatch + kMinMatch + 1;  // enough for any match
constexpr int kHashBits = 16;
constexpr std::int32_t kNil = -1;

// How hard to look for matches: the chain walked per position (a quarter of it when the
// previous match is already good), the length that ends a search, the length above
// which no lazy look is taken, and the farthest distance worth a 3-byte match.
constexpr int kMaxChain = 256;
constexpr int kGoodLength = 32;
constexpr int kNiceLength = 256;
constexpr int kMaxLazy = 128;
constexpr std::size_t kTooFar = 1024;
// Items gathered before blocks are cut (the count of a block is 16 bits), and the shortest
// block a split may make: each half that costs less on its own becomes a block of its own.
constexpr std::size_t kBlockSymbols = 32768;
constexpr std::size_t kMinBlock = 2048;

// Most significant bit first, as the decoders read.
class BitWriter {
 public:
  explicit BitWriter(ByteSink& sink) : sink_(sink) { out_.reserve(kFlushAt + 64); }

  void Put(int n, std::uint32_t value) {
    if (n == 0) return;
    acc_ = acc_ << n | (value & ((std::uint64_t{1} << n) - 1));
    count_ += n;
    if (count_ >= 32) {
      count_ -= 32;
      const std::uint32_t w = static_cast<std::uint32_t>(acc_ >> count_);
      out_.push_back(static_cast<std::uint8_t>(w >> 24));
      out_.push_back(static_cast<std::uint8_t>(w >> 16));
      out_.push_back(static_cast<std::uint8_t>(w >> 8));
      out_.push_back(static_cast<std::uint8_t>(w));
    }
  }
  // Sends what is gathered; the last byte padded with zeros when `final`.
  bool Flush(bool final) {
    if (final) {
      while (count_ >= 8) {
        count_ -= 8;
        out_.push_back(static_cast<std::uint8_t>(acc_ >> count_));
      }
      if (count_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - count_)));
      count_ = 0;
    }
    if (out_.empty()) return ok_;
    if (ok_) ok_ = sink_(out_.data(), out_.size());
    written_ += out_.size();
    out_.clear();
    return ok_;
  }
  bool MaybeFlush() { return out_.size() < kFlushAt || Flush(false); }
  std::uint64_t Written() const { return written_; }
  bool Ok() const { return ok_; }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  ByteSink& sink_;
  std::vector<std::uint8_t> out_;
  std::uint64_t acc_ = 0;
  int count_ = 0;
  std::uint64_t written_ = 0;
  bool ok_ = true;
};

// Counts the bits a block would take, to choose where blocks end.
struct BitCounter {
  std::uint64_t bits = 0;
  void Put(int n, std::uint32_t) { bits += static_cast<std::uint64_t>(n); }
};

int DistanceClass(std::uint32_t back) { return back == 0 ? 0 : std::bit_width(back); }

}  // namespace

class Encoder::Impl {
 public:
  Impl(const StaticFormat& format, ByteSink sink)
      : format_(format),
        sink_(std::move(sink)),
        bits_(sink_),
        wsize_(std::bit_ceil(format.window)),
        window_(2 * wsize_ + kLookahead + 8, 0),
        head_(std::size_t{1} << kHashBits, kNil),
        prev_(wsize_, kNil) {
    symbols_.reserve(kBlockSymbols);
    backs_.reserve(kBlockSymbols);
  }

  bool Write(const std::uint8_t* data, std::size_t size) {
    while (size > 0 && bits_.Ok()) {
      if (strstart_ >= 2 * wsize_ - kLookahead) Slide();
      const std::size_t room = 2 * wsize_ - (strstart_ + lookahead_);
      const std::size_t n = std::min(room, size);
      std::memcpy(window_.data() + strstart_ + lookahead_, data, n);
      lookahead_ += n;
      data += n;
      size -= n;
      Compress(false);
    }
    return bits_.Ok();
  }

  bool Finish() {
    Compress(true);
    if (matchAvailable_) Literal(window_[strstart_ - 1]);
    matchAvailable_ = false;
    if (!symbols_.empty()) SendBlocks();
    return bits_.Flush(true);
  }

  std::uint64_t PackedSize() const { return bits_.Written(); }

 private:
  std::uint32_t Hash(std::size_t pos) const {
    const std::uint32_t v = static_cast<std::uint32_t>(window_[pos]) |
                            static_cast<std::uint32_t>(window_[pos + 1]) << 8 |
                            static_cast<std::uint32_t>(window_[pos + 2]) << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  // Links position `pos` into its chain; returns the previous head (kNil: none).
  std::int32_t Insert(std::size_t pos) {
    std::int32_t& h = head_[Hash(pos)];
    const std::int32_t before = h;
    prev_[pos & (wsize_ - 1)] = before;
    h = static_cast<std::int32_t>(pos);
    return before;
  }

  void Slide() {
    std::memmove(window_.data(), window_.data() + wsize_, wsize_ + kLookahead);
    strstart_ -= wsize_;
    const auto shift = [this](std::int32_t& p) {
      p = p >= static_cast<std::int32_t>(wsize_) ? p - static_cast<std::int32_t>(wsize_) : kNil;
    };
    std::for_each(head_.begin(), head_.end(), shift);
    std::for_each(prev_.begin(), prev_.end(), shift);
  }

  // The longest match for strstart_ starting from chain head `cur` that beats `best`;
  // sets distance_.
  int LongestMatch(std::int32_t cur, int best) {
    const int maxLen = static_cast<int>(std::min<std::size_t>(kMaxMatch, lookahead_));
    if (best >= maxLen) return best;
    int chain = best >= kGoodLength ? kMaxChain / 4 : kMaxChain;
    const std::size_t limit = strstart_ > format_.window ? strstart_ - format_.window : 0;
    const std::uint8_t* here = window_.data() + strstart_;
    while (cur != kNil && static_cast<std::size_t>(cur) >= limit && chain-- > 0) {
      const std::uint8_t* there = window_.data() + cur;
      if (there[best] == here[best] && there[0] == here[0] && there[1] == here[1]) {
        int len = 0;
        while (len < maxLen) {
          std::uint64_t a, b;
          std::memcpy(&a, here + len, 8);
          std::memcpy(&b, there + len, 8);
          if (a != b) {
            len += std::countr_zero(a ^ b) >> 3;
            break;
          }
          len += 8;
        }
        len = std::min(len, maxLen);
        if (len > best) {
          best = len;
          distance_ = strstart_ - static_cast<std::size_t>(cur);
          if (len >= kNiceLength || len >= maxLen) break;
        }
      }
      cur = prev_[static_cast<std::size_t>(cur) & (wsize_ - 1)];
    }
    return best;
  }

  // Zlib's lazy evaluation: a match is taken only when the next position has no longer one.
  void Compress(bool finishing) {
    while (lookahead_ >= kLookahead || (finishing && lookahead_ > 0)) {
      std::int32_t head = kNil;
      if (lookahead_ >= static_cast<std::size_t>(kMinMatch)) head = Insert(strstart_);
      const int prevLength = matchLength_;
      const std::size_t prevDistance = matchDistance_;
      matchLength_ = kMinMatch - 1;
      if (head != kNil && prevLength < kMaxLazy && strstart_ - static_cast<std::size_t>(head) <= format_.window) {
        matchLength_ = LongestMatch(head, kMinMatch - 1);
        matchDistance_ = distance_;
        if (matchLength_ == kMinMatch && matchDistance_ > kTooFar) matchLength_ = kMinMatch - 1;
      }
      if (prevLength >= kMinMatch && matchLength_ <= prevLength) {
        Match(prevLength, prevDistance);
        // The match began at strstart_ - 1: link the positions it covers, then go past it.
        const std::size_t lastInsert = strstart_ + lookahead_ - kMinMatch;
        lookahead_ -= static_cast<std::size_t>(prevLength - 1);
        for (int k = prevLength - 2; k > 0; --k) {
          if (++strstart_ <= lastInsert) Insert(strstart_);
        }
        ++strstart_;
        matchAvailable_ = false;
        matchLength_ = kMinMatch - 1;
      } else if (matchAvailable_) {
        Literal(window_[strstart_ - 1]);
        ++strstart_;
        --lookahead_;
      } else {
        matchAvailable_ = true;
        ++strstart_;
        --lookahead_;
      }
      if (!bits_.Ok()) return;
    }
  }

  void Literal(std::uint8_t c) {
    symbols_.push_back(c);
    backs_.push_back(0);
    if (symbols_.size() == kBlockSymbols) SendBlocks();
  }

  void Match(int length, std::size_t distance) {
    symbols_.push_back(static_cast<std::uint16_t>(256 + length - kMinMatch));
    backs_.push_back(static_cast<std::uint16_t>(distance - 1));
    if (symbols_.size() == kBlockSymbols) SendBlocks();
  }

  // Sends the gathered items as one block or more, then starts gathering anew.
  void SendBlocks() {
    SendRange(0, symbols_.size());
    symbols_.clear();
    backs_.clear();
    bits_.MaybeFlush();
  }

  void SendRange(std::size_t begin, std::size_t end) {
    if (end - begin >= 2 * kMinBlock) {
      const std::size_t mid = begin + (end - begin) / 2;
      BitCounter whole, halves;
      WriteBlock(whole, begin, end);
      WriteBlock(halves, begin, mid);
      WriteBlock(halves, mid, end);
      if (halves.bits < whole.bits) {
        SendRange(begin, mid);
        SendRange(mid, end);
        return;
      }
    }
    WriteBlock(bits_, begin, end);
  }

  // Lengths of a distance-class or length code: 3 bits up to 6, longer ones as 7 plus a
  // unary tail; after entry `special` a 2-bit count of the zeros that follow (up to 3).
  template <typename Out>
  static void WriteLengths(Out& out, const std::vector<std::uint8_t>& lengths, int countBits, int special) {
    int n = static_cast<int>(lengths.size());
    while (n > 0 && lengths[static_cast<std::size_t>(n - 1)] == 0) --n;
    out.Put(countBits, static_cast<std::uint32_t>(n));
    int i = 0;
    while (i < n) {
      const int k = lengths[static_cast<std::size_t>(i++)];
      if (k <= 6) {
        out.Put(3, static_cast<std::uint32_t>(k));
      } else {
        out.Put(k - 3, (1u << (k - 3)) - 2);
      }
      if (i == special) {
        while (i < 6 && i < static_cast<int>(lengths.size()) && lengths[static_cast<std::size_t>(i)] == 0) ++i;
        out.Put(2, static_cast<std::uint32_t>(i - special));
      }
    }
  }

  // Calls `run(zeros)` for each run of zero lengths and `one(length)` for the others, up to
  // the last used symbol: the shape in which the symbol lengths are sent.
  template <typename Run, typename One>
  static void ForEachLength(const std::vector<std::uint8_t>& lengths, Run run, One one) {
    int n = static_cast<int>(lengths.size());
    while (n > 0 && lengths[static_cast<std::size_t>(n - 1)] == 0) --n;
    int i = 0;
    while (i < n) {
      const int k = lengths[static_cast<std::size_t>(i++)];
      if (k != 0) {
        one(k);
        continue;
      }
      int zeros = 1;
      while (i < n && lengths[static_cast<std::size_t>(i)] == 0) {
        ++i;
        ++zeros;
      }
      run(zeros);
    }
  }

  // One block of the items [begin, end): its tables fitted to them, then the items.
  template <typename Out>
  void WriteBlock(Out& out, std::size_t begin, std::size_t end) {
    std::fill(symbolCounts_.begin(), symbolCounts_.end(), 0);
    std::fill(classCounts_.begin(), classCounts_.end(), 0);
    for (std::size_t i = begin; i < end; ++i) {
      ++symbolCounts_[symbols_[i]];
      if (symbols_[i] >= 256) ++classCounts_[static_cast<std::size_t>(DistanceClass(backs_[i]))];
    }
    const std::vector<std::uint8_t> cLen = CodeLengths(symbolCounts_, kMaxCodeLength);
    const std::vector<std::uint8_t> pLen = CodeLengths(classCounts_, kMaxCodeLength);
    const std::vector<std::uint16_t> cCode = CanonicalCodes(cLen);
    const std::vector<std::uint16_t> pCode = CanonicalCodes(pLen);
    const auto single = [](const std::vector<std::uint32_t>& counts) {
      int used = 0, which = 0;
      for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] != 0) {
          ++used;
          which = static_cast<int>(i);
        }
      }
      return used < 2 ? which : -1;
    };
    out.Put(16, static_cast<std::uint32_t>(end - begin));
    const int cSingle = single(symbolCounts_);
    if (cSingle >= 0) {
      out.Put(kLengthCodeBits, 0);
      out.Put(kLengthCodeBits, 0);
      out.Put(kSymbolBits, 0);
      out.Put(kSymbolBits, static_cast<std::uint32_t>(cSingle));
    } else {
      // The code of the symbol lengths: 0 one zero, 1 three to 18, 2 twenty or more.
      std::vector<std::uint32_t> tCounts(kLengthCodes, 0);
      ForEachLength(
          cLen,
          [&](int zeros) {
            if (zeros <= 2) {
              tCounts[0] += static_cast<std::uint32_t>(zeros);
            } else if (zeros <= 18) {
              ++tCounts[1];
            } else if (zeros == 19) {
              ++tCounts[0];
              ++tCounts[1];
            } else {
              ++tCounts[2];
            }
          },
          [&](int k) { ++tCounts[static_cast<std::size_t>(k + 2)]; });
      const std::vector<std::uint8_t> tLen = CodeLengths(tCounts, kMaxCodeLength);
      const std::vector<std::uint16_t> tCode = CanonicalCodes(tLen);
      const int tSingle = single(tCounts);
      if (tSingle >= 0) {
        out.Put(kLengthCodeBits, 0);
        out.Put(kLengthCodeBits, static_cast<std::uint32_t>(tSingle));
      } else {
        WriteLengths(out, tLen, kLengthCodeBits, 3);
      }
      const auto t = [&](int s) { out.Put(tLen[static_cast<std::size_t>(s)], tCode[static_cast<std::size_t>(s)]); };
      int n = kSymbols;
      while (n > 0 && cLen[static_cast<std::size_t>(n - 1)] == 0) --n;
      out.Put(kSymbolBits, static_cast<std::uint32_t>(n));
      ForEachLength(
          cLen,
          [&](int zeros) {
            if (zeros <= 2) {
              for (int z = 0; z < zeros; ++z) t(0);
            } else if (zeros <= 18) {
              t(1);
              out.Put(4, static_cast<std::uint32_t>(zeros - 3));
            } else if (zeros == 19) {
              t(0);
              t(1);
              out.Put(4, 15);
            } else {
              t(2);
              out.Put(kSymbolBits, static_cast<std::uint32_t>(zeros - 20));
            }
          },
          [&](int k) { t(k + 2); });
    }
    const int pSingle = single(classCounts_);
    if (pSingle >= 0) {
      out.Put(format_.classBits, 0);
      out.Put(format_.classBits, static_cast<std::uint32_t>(pSingle));
    } else {
      WriteLengths(out, pLen, format_.classBits, -1);
    }
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint16_t s = symbols_[i];
      out.Put(cLen[s], cCode[s]);
      if (s < 256) continue;
      const std::uint32_t back = backs_[i];
      const int p = DistanceClass(back);
      out.Put(pLen[static_cast<std::size_t>(p)], pCode[static_cast<std::size_t>(p)]);
      if (p > 1) out.Put(p - 1, back - (1u << (p - 1)));
    }
  }

  StaticFormat format_;
  ByteSink sink_;
  BitWriter bits_;
  std::size_t wsize_;                 // power of two at least format_.window
  std::vector<std::uint8_t> window_;  // two windows and a look-ahead
  std::vector<std::int32_t> head_, prev_;
  std::size_t strstart_ = 0;          // the position being coded
  std::size_t lookahead_ = 0;         // bytes from strstart_ not yet coded
  int matchLength_ = kMinMatch - 1;
  std::size_t matchDistance_ = 0;
  std::size_t distance_ = 0;
  bool matchAvailable_ = false;
  std::vector<std::uint16_t> symbols_, backs_;
  std::vector<std::uint32_t> symbolCounts_ = std::vector<std::uint32_t>(kSymbols, 0);
  std::vector<std::uint32_t> classCounts_ = std::vector<std::uint32_t>(static_cast<std::size_t>(format_.classes), 0);
};

Encoder::Encoder(const StaticFormat& format, ByteSink sink)
    : impl_(std::make_unique<Impl>(format, std::move(sink))) {}
Encoder::~Encoder() = default;
bool Encoder::Write(const void* data, std::size_t size) {
  return impl_->Write(static_cast<const std::uint8_t*>(data), size);
}
bool Encoder::Finish() { return impl_->Finish(); }
std::uint64_t Encoder::PackedSize() const { return impl_->PackedSize(); }

}  // namespace lha
