"""Writes stored (uncompressed), non-solid RAR 5 archives for the benchmarks: no Debian tool
writes RAR. The layout is the tests' RAR writer's (tests/fixtures/rarwriter): signature, main
header, one file header (folders included) with its data per member, end of archive."""
import os
import zlib


def _vint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v:
            return bytes(out)


def _header(fields):
    sized = _vint(len(fields)) + fields
    return zlib.crc32(sized).to_bytes(4, 'little') + sized


def _file_header(name, data_size, crc, is_dir, mtime):
    h = _vint(2) + _vint(0x02) + _vint(data_size)  # file header; a data size follows
    h += _vint((0x01 if is_dir else 0x04) | 0x02) + _vint(data_size)
    h += _vint(0o40755 if is_dir else 0o100644) + (mtime & 0xFFFFFFFF).to_bytes(4, 'little')
    if not is_dir:
        h += crc.to_bytes(4, 'little')
    encoded = name.encode()
    h += _vint(0) + _vint(1) + _vint(len(encoded)) + encoded  # stored; made on Unix
    return _header(h)


def write_rar5(archive, base, top):
    """Packs the folder `top` (relative to `base`) with everything below it into `archive`."""
    with open(archive, 'wb') as out:
        out.write(b'Rar!\x1a\x07\x01\x00' + _header(_vint(1) + _vint(0) + _vint(0)))
        for folder, dirs, files in os.walk(os.path.join(base, top)):
            dirs.sort()
            rel = os.path.relpath(folder, base)
            out.write(_file_header(rel, 0, 0, True, int(os.stat(folder).st_mtime)))
            for name in sorted(files):
                path = os.path.join(folder, name)
                with open(path, 'rb') as f:
                    data = f.read()
                out.write(_file_header(rel + '/' + name, len(data), zlib.crc32(data), False,
                                       int(os.stat(path).st_mtime)))
                out.write(data)
        out.write(_header(_vint(5) + _vint(0) + _vint(0)))


if __name__ == '__main__':
    import sys
    write_rar5(sys.argv[1], sys.argv[2], sys.argv[3])
