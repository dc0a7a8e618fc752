// bzip2 decoded on several threads: every block begins with a 48-bit magic at any bit
// position and depends on nothing before it, so blocks are found by their magic and each
// is decoded from where it starts by our block decoder (libbz2 only for the old randomised
// blocks), while the output keeps the input's order.
#pragma once

#include <string>

#include "stream_codecs.h"

namespace engine {

/// Decodes the bzip2 streams read through `pull` (one or more, as bzip2, pbzip2 and lbzip2
/// write them) with at most `threads` decoding threads, pushing the data in order from
/// the calling thread. Each block's CRC and each stream's combined CRC are checked; a
/// magic that occurs by chance inside a block is recognised and decoded around. Memory
/// stays bounded by a few blocks per thread whatever the data.
DecodeStatus DecodeBzip2(const Pull& pull, const Push& push, unsigned threads,
                         std::string& error);

}  // namespace engine
