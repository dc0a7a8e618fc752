#include "lha_decode_static.h"

#include <array>
#include <cstdint>

#include "lha_huffman.h"

namespace lha {
namespace {

constexpr int kMinMatch = 3;
constexpr int kSymbols = 256 + 256 + 2 - kMinMatch;  // literals and lengths 3..256: 510
constexpr int kSymbolBits = 9;                       // width of the symbol-length count
constexpr int kLengthCodes = 19;                     // codes of the code lengths
constexpr int kLengthCodeBits = 5;
constexpr int kMaxClasses = 17;

class StaticDecoder {
 public:
  StaticDecoder(BitReader& in, Window& out, int classes, int classBits, std::string& error)
      : in_(in), out_(out), classes_(classes), classBits_(classBits), error_(error) {}

  bool Run() {
    std::uint32_t blockLeft = 0;
    while (out_.Room()) {
      if (blockLeft == 0) {
        // A count of 0 stands for 65536: the 16-bit field wraps.
        blockLeft = in_.Get(16);
        if (blockLeft == 0) blockLeft = 65536;
        if (!ReadLengths(kLengthCodes, kLengthCodeBits, 3, lengthLengths_.data(), lengthCode_) ||
            !ReadSymbolLengths() ||
            !ReadLengths(classes_, classBits_, -1, classLengths_.data(), classCode_)) {
          return false;
        }
        if (in_.Overrun()) return Fail("truncated data");
      }
      --blockLeft;
      const int c = symbolCode_.Decode(in_);
      if (c < 256) {
        if (c < 0) return Fail("corrupt data: invalid code");
        out_.Literal(static_cast<std::uint8_t>(c));
        continue;
      }
      const int p = classCode_.Decode(in_);
      if (p < 0) return Fail("corrupt data: invalid distance code");
      // Class 0 is distance 1, class k covers 2^(k-1) + 1 .. 2^k.
      const std::size_t distance = p <= 1 ? static_cast<std::size_t>(p) + 1
                                          : (std::size_t{1} << (p - 1)) + in_.Get(p - 1) + 1;
      if (!out_.Copy(distance, static_cast<std::size_t>(c - 256 + kMinMatch))) {
        return Fail("corrupt data: distance beyond the window");
      }
    }
    if (in_.Overrun()) return Fail("truncated data");
    return true;
  }

 private:
  bool Fail(const char* text) {
    error_ = text;
    return false;
  }

  // Lengths of the distance-class code, or of the code that codes the symbol lengths. Each
  // is 3 bits; 7 continues in unary (a 1 adds one, a 0 ends). After entry `special` a 2-bit
  // count of zero lengths follows. A count of 0 sends a single value instead.
  bool ReadLengths(int max, int countBits, int special, std::uint8_t* lengths, Huffman& code) {
    const int n = static_cast<int>(in_.Get(countBits));
    if (n == 0) {
      const int c = static_cast<int>(in_.Get(countBits));
      if (c >= max) return Fail("corrupt data: bad single-value table");
      code.SetConstant(c);
      return true;
    }
    if (n > max) return Fail("corrupt data: table too long");
    int i = 0;
    while (i < n) {
      int len = static_cast<int>(in_.Peek(3));
      if (len == 7) {
        const std::uint32_t more = in_.Peek(16);
        for (std::uint32_t mask = 1u << 12; mask & more; mask >>= 1) ++len;
        if (len > Huffman::kMaxLength) return Fail("corrupt data: code too long");
        in_.Skip(len - 3);
      } else {
        in_.Skip(3);
      }
      lengths[i++] = static_cast<std::uint8_t>(len);
      if (i == special) {
        int zeros = static_cast<int>(in_.Get(2));
        if (i + zeros > max) return Fail("corrupt data: table overflows");
        while (zeros-- > 0) lengths[i++] = 0;
      }
    }
    while (i < max) lengths[i++] = 0;
    if (!code.Build(lengths, max)) return Fail("corrupt data: bad Huffman table");
    return true;
  }

  // Lengths of the literal/length code, coded with the table just read: symbols 0-2 are
  // runs of zero lengths (1; 3-18; 20-531), symbol k > 2 is the length k - 2.
  bool ReadSymbolLengths() {
    const int n = static_cast<int>(in_.Get(kSymbolBits));
    if (n == 0) {
      const int c = static_cast<int>(in_.Get(kSymbolBits));
      if (c >= kSymbols) return Fail("corrupt data: bad single-value table");
      symbolCode_.SetConstant(c);
      return true;
    }
    if (n > kSymbols) return Fail("corrupt data: table too long");
    int i = 0;
    while (i < n) {
      const int c = lengthCode_.Decode(in_);
      if (c < 0) return Fail("corrupt data: invalid code");
      if (c <= 2) {
        int zeros = c == 0 ? 1 : c == 1 ? static_cast<int>(in_.Get(4)) + 3
                                        : static_cast<int>(in_.Get(kSymbolBits)) + 20;
        if (i + zeros > kSymbols) return Fail("corrupt data: table overflows");
        while (zeros-- > 0) symbolLengths_[static_cast<std::size_t>(i++)] = 0;
      } else {
        symbolLengths_[static_cast<std::size_t>(i++)] = static_cast<std::uint8_t>(c - 2);
      }
      if (in_.Overrun()) return Fail("truncated data");
    }
    while (i < kSymbols) symbolLengths_[static_cast<std::size_t>(i++)] = 0;
    if (!symbolCode_.Build(symbolLengths_.data(), kSymbols)) {
      return Fail("corrupt data: bad Huffman table");
    }
    return true;
  }

  BitReader& in_;
  Window& out_;
  int classes_, classBits_;
  std::string& error_;
  std::array<std::uint8_t, kLengthCodes> lengthLengths_{};
  std::array<std::uint8_t, kMaxClasses> classLengths_{};
  std::array<std::uint8_t, kSymbols> symbolLengths_{};
  Huffman lengthCode_{8}, classCode_{8}, symbolCode_{12};
};

}  // namespace

bool DecodeStatic(BitReader& in, Window& out, int distanceClasses, int classBits,
                  std::string& error) {
  StaticDecoder decoder(in, out, distanceClasses, classBits, error);
  return decoder.Run();
}

}  // namespace lha
