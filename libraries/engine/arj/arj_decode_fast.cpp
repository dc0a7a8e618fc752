#include "arj_decode_fast.h"

#include <algorithm>
#include <cstdint>

namespace arj {
namespace {

constexpr int kThreshold = 3;

// A value coded as up to (stop - start) one-bits in unary, ended by a zero unless all are
// present, then as many plain bits as the unary part reached: widths start, start+1, ...
// with bases 0, 2^start, 2^start + 2^(start+1), ... At most 2 * (stop - start) + start bits,
// which the caller has made readable.
std::uint32_t ReadCode(BitReader& in, int start, int stop) {
  const int most = stop - start;
  // The unary part in one look: the count of leading one-bits among the next `most`.
  const std::uint32_t head = in.PeekBuffered(most) << (32 - most);
  const int ones = std::min(__builtin_clz(~head | 1u), most);
  in.SkipBuffered(ones < most ? ones + 1 : ones);
  return (((1u << ones) - 1) << start) + in.GetBuffered(start + ones);
}

}  // namespace

bool DecodeFast(BitReader& in, Window& out, std::string& error) {
  while (out.Remaining() > 0) {
    in.Ensure32();  // a whole symbol: at most 14 bits of length, then 17 of distance
    std::uint32_t c = ReadCode(in, 0, 7);  // 0: a literal follows; n > 0: length n + 2
    if (c == 0) {
      if (!out.Literal(static_cast<std::uint8_t>(in.GetBuffered(8)), error)) return false;
    } else {
      std::uint32_t length = c - 1 + kThreshold;
      std::uint32_t distance = ReadCode(in, 9, 13);
      if (!out.Copy(distance, length, error)) return false;
    }
    if (in.Overrun()) {
      error = "truncated data";
      return false;
    }
  }
  return out.Flush(error);
}

}  // namespace arj
