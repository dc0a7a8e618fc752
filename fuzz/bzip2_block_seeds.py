#!/usr/bin/env python3
# Writes the bzip2_block seeds: the one block of each real bzip2 file named, as the target
# reads it (a level/shift byte, the unused bits of the last byte, the block's bytes).
#   fuzz/bzip2_block_seeds.py fuzz/corpus/bzip2_block FILE.bz2...
import os
import sys

END = 0x177245385090

def seed(stream):
    level = stream[3] - ord('0')
    bits = int.from_bytes(stream, 'big')
    total = len(stream) * 8
    for pad in range(8):
        at = total - 80 - pad
        if (bits >> (total - at - 48)) & ((1 << 48) - 1) == END:
            break
    else:
        raise SystemExit('not a one-block stream')
    nbits = at - 32
    block = (bits >> (total - at)) & ((1 << nbits) - 1)
    nbytes = (nbits + 7) // 8
    unused = nbytes * 8 - nbits
    data = (block << unused).to_bytes(nbytes, 'big')
    return bytes([(level - 1) * 8, unused]) + data

out = sys.argv[1]
for name in sys.argv[2:]:
    with open(name, 'rb') as f:
        s = seed(f.read())
    with open(os.path.join(out, os.path.basename(name).replace('.bz2', '')), 'wb') as f:
        f.write(s)
