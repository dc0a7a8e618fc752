"""The benchmarks' input, made the same every time from a seed: the Python the data
generators of run.sh, pack.sh and lha.sh share (they run with this folder on PYTHONPATH)."""
import random


class Data:
    """Words, text, small files and 64 KB chunks, all drawn from one seeded generator, so
    the same calls in the same order make the same bytes."""

    def __init__(self, seed):
        self.rng = rng = random.Random(seed)
        self.words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
                      for _ in range(2000)]

    def text(self, n):
        """n bytes of words, one in ten ending a line."""
        rng, parts, size = self.rng, [], 0
        while size < n:
            w = rng.choice(self.words) + (' ' if rng.random() < 0.9 else '\n')
            parts.append(w); size += len(w)
        return ''.join(parts).encode()[:n]

    def small(self):
        """A small file's contents: 0-8 KB, most text, one in five random."""
        n = self.rng.randint(0, 8192)
        return self.rng.randbytes(n) if self.rng.random() < 0.2 else self.text(n)

    def chunk(self):
        """64 KB of one kind: random, text, records or zeros."""
        rng = self.rng
        r = rng.random()
        if r < 0.35: return rng.randbytes(65536)
        if r < 0.75: return self.text(65536)
        if r < 0.95: return b''.join(b'%08d,%s,%d\n' % (i, rng.choice(self.words).encode(), rng.randint(0, 10**6))
                                     for i in range(3000))[:65536].ljust(65536, b' ')
        return bytes(65536)

    def write_chunks(self, path, count):
        """A file of `count` chunks."""
        with open(path, 'wb') as fh:
            for _ in range(count): fh.write(self.chunk())
