#!/usr/bin/env python3
# Writes the bzip2_stream seeds with the bzip2 program: blocks whose header spells a block
# magic or an end magic (the map of byte values used is those 48 bits), and two streams
# followed by bytes that begin no stream.
#   fuzz/bzip2_stream_seeds.py fuzz/corpus/bzip2_stream
import os
import random
import subprocess
import sys

def bzip2(data, level):
    return subprocess.run(['bzip2', '-c', f'-{level}'], input=data, check=True,
                          stdout=subprocess.PIPE).stdout

# The byte values whose presence makes the block's map of used bytes spell `magic`: ranges
# 1-3 used, their three 16-bit maps the magic's bits.
def alphabet(magic):
    out = []
    for r in range(3):
        word = (magic >> (32 - 16 * r)) & 0xFFFF
        out += [16 * (r + 1) + j for j in range(16) if word & (0x8000 >> j)]
    return out

# Word-like data from `letters`, no byte after itself (no run lengths in the block).
def words(letters, size, seed):
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        first = rng.randrange(len(letters))
        for i in range(1 + rng.randrange(12)):
            c = letters[(first + i * 7) % len(letters)]
            if out and out[-1] == c:
                c = letters[(first + i * 7 + 1) % len(letters)]
            out.append(c)
    return bytes(out[:size])

out = sys.argv[1]
seeds = {
    'block_magic_in_header.bz2': bzip2(words(alphabet(0x314159265359), 3000, 1), 1),
    'end_magic_in_header.bz2': bzip2(words(alphabet(0x177245385090), 3000, 2), 1),
    'two_streams_then_garbage.bz2': bzip2(b'first\n', 9) + bzip2(b'second\n' * 40, 1) + b'BZ\0garbage',
}
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
