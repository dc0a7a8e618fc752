#include "bzip2_block.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace engine {

namespace {

constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr int kMaxGroups = 6;
constexpr int kMaxAlpha = 258;       // 256 byte values, end-of-block and one more run symbol
constexpr int kMaxCodeLength = 20;
constexpr int kMaxSelectors = 18002;  // enough for 900,000 symbols; more are read and ignored
constexpr int kGroupSize = 50;
constexpr int kFastBits = 10;         // codes up to this long decode with one lookup
constexpr std::uint32_t kMaxBlockBytes = 900000;

// bzip2's CRC: CRC-32's polynomial taken most significant bit first, eight bytes at a time.
struct CrcTables {
  std::uint32_t t[8][256];
  constexpr CrcTables() : t{} {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = c & 0x80000000u ? c << 1 ^ 0x04C11DB7u : c << 1;
      t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (int i = 0; i < 256; ++i) t[k][i] = t[k - 1][i] << 8 ^ t[0][t[k - 1][i] >> 24];
  }
};
constexpr CrcTables kCrc;

std::uint32_t LoadBig32(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return __builtin_bswap32(w);
}

std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  const auto& t = kCrc.t;
  for (; n >= 8; n -= 8, p += 8) {
    const std::uint32_t a = crc ^ LoadBig32(p), b = LoadBig32(p + 4);
    crc = t[7][a >> 24] ^ t[6][a >> 16 & 0xFF] ^ t[5][a >> 8 & 0xFF] ^ t[4][a & 0xFF] ^
          t[3][b >> 24] ^ t[2][b >> 16 & 0xFF] ^ t[1][b >> 8 & 0xFF] ^ t[0][b & 0xFF];
  }
  for (; n > 0; --n, ++p) crc = crc << 8 ^ t[0][(crc >> 24) ^ *p];
  return crc;
}

// Bits taken most significant first; bits past the end read as zeros and are counted, so
// a block that runs past its end is found by the count, not by a read out of bounds.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size, int shift) : data_(data), size_(size) {
    Refill();
    Skip(shift);
  }
  // Bits taken so far, from bit 0 of data[0].
  std::uint64_t Taken() const { return pos_ * 8 - static_cast<std::uint64_t>(count_); }
  // At least 56 bits are held afterwards.
  void Refill() {
    if (pos_ + 8 <= size_) {
      std::uint64_t w;
      std::memcpy(&w, data_ + pos_, 8);
      buf_ |= __builtin_bswap64(w) >> count_;
      pos_ += static_cast<std::size_t>(63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      const std::uint64_t byte = pos_ < size_ ? data_[pos_] : 0;
      buf_ |= byte << (56 - count_);
      ++pos_;
      count_ += 8;
    }
  }
  // The next `n` (1-32) bits, without taking them; at least `n` bits must be held.
  std::uint32_t Peek(int n) const { return static_cast<std::uint32_t>(buf_ >> (64 - n)); }
  void Skip(int n) {
    buf_ <<= n;
    count_ -= n;
  }
  int Held() const { return count_; }
  // The next `n` (1-32) bits.
  std::uint32_t Get(int n) {
    if (count_ < n) Refill();
    const std::uint32_t v = Peek(n);
    Skip(n);
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;  // bytes loaded into buf_
  std::uint64_t buf_ = 0;
  int count_ = 0;        // bits held in buf_, from its top
};

// One Huffman table: short codes by one lookup, long ones by their canonical ranges.
struct Table {
  std::uint16_t fast[1 << kFastBits];  // symbol << 5 | length, or 0 for a longer code
  std::uint64_t limit[kMaxCodeLength + 2];  // codes of length L lie below limit[L], left-aligned to 32 bits
  std::uint32_t first[kMaxCodeLength + 1];  // the first code of each length
  std::uint16_t index[kMaxCodeLength + 1];  // its symbol's place in perm
  std::uint16_t perm[kMaxAlpha];            // symbols by length, then value
  int maxLength;

  // False when the lengths make no prefix code (more codes than a length leaves room for).
  bool Build(const std::uint8_t* lengths, int alphaSize) {
    int count[kMaxCodeLength + 1] = {};
    for (int s = 0; s < alphaSize; ++s) ++count[lengths[s]];
    std::uint32_t code = 0;
    int at = 0;
    maxLength = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
      first[len] = code;
      index[len] = static_cast<std::uint16_t>(at);
      code += static_cast<std::uint32_t>(count[len]);
      if (code > (1u << len)) return false;
      limit[len] = std::uint64_t{code} << (32 - len);
      at += count[len];
      if (count[len] > 0) maxLength = len;
      code <<= 1;
    }
    int next[kMaxCodeLength + 1];
    for (int len = 1; len <= kMaxCodeLength; ++len) next[len] = index[len];
    for (int s = 0; s < alphaSize; ++s) perm[next[lengths[s]]++] = static_cast<std::uint16_t>(s);
    std::memset(fast, 0, sizeof fast);
    for (int len = 1; len <= std::min(kFastBits, maxLength); ++len) {
      for (int k = 0; k < count[len]; ++k) {
        const std::uint32_t c = first[len] + static_cast<std::uint32_t>(k);
        const std::uint16_t entry = static_cast<std::uint16_t>(perm[index[len] + k] << 5 | len);
        const std::uint32_t from = c << (kFastBits - len), to = (c + 1) << (kFastBits - len);
        for (std::uint32_t e = from; e < to; ++e) fast[e] = entry;
      }
    }
    return true;
  }

  // The symbol of a code longer than kFastBits, whose bits are the top of `bits32`; -1 when
  // no code of the table begins so.
  int DecodeLong(std::uint32_t bits32, int& length) const {
    for (int len = kFastBits + 1; len <= maxLength; ++len) {
      if (bits32 < limit[len]) {
        length = len;
        return perm[index[len] + ((bits32 >> (32 - len)) - first[len])];
      }
    }
    return -1;
  }
};

}  // namespace

const char* Bzip2BlockText(Bzip2Block result) {
  switch (result) {
    case Bzip2Block::Ok: return "ok";
    case Bzip2Block::Stopped: return "stopped";
    case Bzip2Block::Randomised: return "randomised block";
    case Bzip2Block::NoMagic: return "no block magic";
    case Bzip2Block::BadOrigin: return "origin outside the block";
    case Bzip2Block::NoSymbols: return "no byte value used";
    case Bzip2Block::BadTableCount: return "bad number of Huffman tables or selectors";
    case Bzip2Block::BadSelector: return "selector out of range";
    case Bzip2Block::BadCodeLength: return "code length out of range";
    case Bzip2Block::BadCode: return "bad Huffman code";
    case Bzip2Block::TooManyGroups: return "more symbol groups than selectors";
    case Bzip2Block::TooLarge: return "block larger than its size";
    case Bzip2Block::EndsEarly: return "block ends early";
    case Bzip2Block::EndsLate: return "bits after the end of the block";
    case Bzip2Block::BadCrc: return "block CRC mismatch";
  }
  return "?";
}

Bzip2BlockDecoder::Bzip2BlockDecoder() = default;
Bzip2BlockDecoder::~Bzip2BlockDecoder() = default;

Bzip2Block Bzip2BlockDecoder::Decode(const std::uint8_t* data, std::size_t size, int shift,
                                     std::uint64_t nbits, int level, const Sink& sink) {
  BitReader in(data, size, shift);
  const std::uint64_t end = static_cast<std::uint64_t>(shift) + nbits;
  // Bits past the block read as zeros and may look like any fault: running past the end
  // is the fault then.
  auto fail = [&](Bzip2Block why) { return in.Taken() > end ? Bzip2Block::EndsEarly : why; };

  const std::uint64_t magic = std::uint64_t{in.Get(24)} << 24 | in.Get(24);
  if (magic != kBlockMagic) return fail(Bzip2Block::NoMagic);
  const std::uint32_t storedCrc = in.Get(32);
  if (in.Get(1) != 0) return fail(Bzip2Block::Randomised);
  const std::uint32_t origin = in.Get(24);
  const std::uint32_t maxBlock = static_cast<std::uint32_t>(std::clamp(level, 1, 9)) * 100000;
  if (origin >= maxBlock) return fail(Bzip2Block::BadOrigin);

  // The byte values used, as sixteen ranges of sixteen. The move-to-front list holds the
  // byte values themselves, so no mapping is left for later.
  std::uint8_t mtf[256];
  int inUse = 0;
  const std::uint32_t ranges = in.Get(16);
  for (int r = 0; r < 16; ++r) {
    if (!(ranges & (0x8000u >> r))) continue;
    const std::uint32_t used = in.Get(16);
    for (int j = 0; j < 16; ++j)
      if (used & (0x8000u >> j)) mtf[inUse++] = static_cast<std::uint8_t>(r * 16 + j);
  }
  if (inUse == 0) return fail(Bzip2Block::NoSymbols);
  const int alphaSize = inUse + 2;
  const int endOfBlock = inUse + 1;

  const int groups = static_cast<int>(in.Get(3));
  const int selectorCount = static_cast<int>(in.Get(15));
  if (groups < 2 || groups > kMaxGroups || selectorCount == 0) return fail(Bzip2Block::BadTableCount);
  std::uint8_t selectors[kMaxSelectors];
  std::uint8_t order[kMaxGroups] = {0, 1, 2, 3, 4, 5};
  for (int i = 0; i < selectorCount; ++i) {
    int j = 0;
    while (in.Get(1) != 0) {
      if (++j >= groups) return fail(Bzip2Block::BadSelector);
    }
    const std::uint8_t t = order[j];
    for (; j > 0; --j) order[j] = order[j - 1];
    order[0] = t;
    if (i < kMaxSelectors) selectors[i] = t;
  }
  const int usableSelectors = std::min(selectorCount, kMaxSelectors);

  Table tables[kMaxGroups];
  for (int g = 0; g < groups; ++g) {
    std::uint8_t lengths[kMaxAlpha];
    int len = static_cast<int>(in.Get(5));
    for (int s = 0; s < alphaSize; ++s) {
      for (;;) {
        if (len < 1 || len > kMaxCodeLength) return fail(Bzip2Block::BadCodeLength);
        if (in.Get(1) == 0) break;
        len += in.Get(1) == 0 ? 1 : -1;
      }
      lengths[s] = static_cast<std::uint8_t>(len);
    }
    if (!tables[g].Build(lengths, alphaSize)) return fail(Bzip2Block::BadCode);
  }
  if (in.Taken() > end) return Bzip2Block::EndsEarly;

  // Symbols into the block's vector: runs of the front byte (RUNA/RUNB digits), and bytes
  // moved to the front. Each byte value's count follows for the transform.
  if (!tt_) tt_ = std::make_unique_for_overwrite<std::uint32_t[]>(kMaxBlockBytes);
  std::uint32_t* const tt = tt_.get();
  std::uint32_t counts[256] = {};
  std::uint32_t n = 0;        // bytes in the vector
  std::uint32_t run = 0, digit = 1;
  int group = 0, left = 0;
  const Table* table = nullptr;
  for (;;) {
    if (left == 0) {
      if (group >= usableSelectors) return fail(Bzip2Block::TooManyGroups);
      if (in.Taken() > end) return Bzip2Block::EndsEarly;
      table = &tables[selectors[group++]];
      left = kGroupSize;
    }
    --left;
    if (in.Held() < kMaxCodeLength) in.Refill();
    int sym;
    const std::uint16_t entry = table->fast[in.Peek(kFastBits)];
    if (entry != 0) {
      sym = entry >> 5;
      in.Skip(entry & 31);
    } else {
      int length = 0;
      sym = table->DecodeLong(in.Peek(32), length);
      if (sym < 0) return fail(Bzip2Block::BadCode);
      in.Skip(length);
    }
    if (sym <= 1) {
      // RUNA adds the digit's weight, RUNB twice it; the weights double.
      run += digit << sym;
      digit <<= 1;
      if (run > maxBlock) return fail(Bzip2Block::TooLarge);
      continue;
    }
    if (run > 0) {
      if (run > maxBlock - n) return fail(Bzip2Block::TooLarge);
      const std::uint8_t b = mtf[0];
      counts[b] += run;
      std::fill(tt + n, tt + n + run, b);
      n += run;
      run = 0;
      digit = 1;
    }
    if (sym == endOfBlock) break;
    // The byte at place sym - 1 moves to the front.
    const int place = sym - 1;
    const std::uint8_t b = mtf[place];
    if (place < 16) {
      for (int k = place; k > 0; --k) mtf[k] = mtf[k - 1];
    } else {
      std::memmove(mtf + 1, mtf, static_cast<std::size_t>(place));
    }
    mtf[0] = b;
    if (n >= maxBlock) return fail(Bzip2Block::TooLarge);
    ++counts[b];
    tt[n++] = b;
  }
  if (in.Taken() > end) return Bzip2Block::EndsEarly;
  if (in.Taken() < end) return Bzip2Block::EndsLate;
  if (origin >= n) return Bzip2Block::BadOrigin;

  // Each place gets the index of the place that follows it in the data, beside its byte.
  std::uint32_t start[256];
  std::uint32_t sum = 0;
  for (int b = 0; b < 256; ++b) {
    start[b] = sum;
    sum += counts[b];
  }
  for (std::uint32_t i = 0; i < n; ++i) tt[start[tt[i] & 0xFF]++] |= i << 8;

  // Out along the chain, undoing the first run step (four equal bytes and a count).
  if (!out_) out_ = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
  std::uint8_t* const out = out_.get();
  std::uint32_t crc = 0xFFFFFFFFu;
  std::size_t used = 0;
  std::uint32_t pos = tt[origin] >> 8;
  int last = -1, same = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t w = tt[pos];
    pos = w >> 8;
    const int b = static_cast<int>(w & 0xFF);
    if (same == 4) {
      std::memset(out + used, last, static_cast<std::size_t>(b));
      used += static_cast<std::size_t>(b);
      same = 0;
    } else {
      same = b == last ? same + 1 : 1;
      last = b;
      out[used++] = static_cast<std::uint8_t>(b);
    }
    if (used > kPiece - 256) {  // a count adds at most 255 bytes
      crc = UpdateCrc(crc, out, used);
      if (!sink(out, used)) return Bzip2Block::Stopped;
      used = 0;
    }
  }
  crc = UpdateCrc(crc, out, used);
  if (~crc != storedCrc) return Bzip2Block::BadCrc;
  if (used > 0 && !sink(out, used)) return Bzip2Block::Stopped;
  return Bzip2Block::Ok;
}

}  // namespace engine
