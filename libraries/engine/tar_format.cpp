/*
 * Provides the tar and compressed format units, which share one reader and one writer. IsTar and
 * IsCompressed probe the first bytes; the compressed unit's refine decompresses the first block to
 * tell a compressed tar from a single compressed file. TarSource reads through libarchive: for
 * inputs CompressionOf recognizes it feeds libarchive from a DecodedStream via DecodedRead, and
 * when libarchive's raw format takes the file it yields one item named after the archive.
 */
#include "tar_format.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "cores.h"
#include "decoded_stream.h"
#include "libarchive_source.h"
#include "tar_writer.h"

namespace engine {

namespace {

constexpr std::size_t kBlock = 512;

// A ustar header, or an old-style one whose check sum (which counts its own field as
// blanks) holds.
bool IsTar(const unsigned char* p, std::size_t n) {
  if (n < kBlock) return false;
  if (std::memcmp(p + 257, "ustar", 5) == 0) return true;
  // Bytes 148 to 155 count as blanks. A block with only 'a' (97) at byte 0 sums 97 + 8*32 = 353,
  // octal 541, so a field holding "541" passes.
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : p[i];
  unsigned stored = 0;
  bool digits = false;
  // Octal digits are read up to the first NUL or blank; any other character refuses the block.
  for (std::size_t i = 148; i < 156 && p[i] != 0 && p[i] != ' '; ++i) {
    if (p[i] < '0' || p[i] > '7') return false;
    stored = stored * 8 + (p[i] - '0');
    digits = true;
  }
  // A first byte of zero, an empty name, refuses the block even when the sum holds, so an all-zero
  // block is never taken.
  return digits && p[0] != 0 && stored == sum;
}

bool IsCompressed(const unsigned char* p, std::size_t n) {
  // The xz magic is split into two literals because "\xFD7" would read as one longer escape;
  // memcmp over 6 bytes also compares the embedded NUL.
  return (n >= 2 && p[0] == 0x1F && (p[1] == 0x8B || p[1] == 0x9D)) ||
         (n >= 3 && std::memcmp(p, "BZh", 3) == 0) ||
         (n >= 6 && std::memcmp(p, "\xFD" "7zXZ\0", 6) == 0);
}

// Whether a compressed stream holds a tar: decompresses its first block only.
Format TarOrSingleFile(const std::string& path) {
  struct archive* a = archive_read_new();
  if (a == nullptr) return Format::Compressed;
  // The raw format makes the whole decompressed stream one entry, whose first 512 bytes are
  // tested.
  archive_read_support_format_raw(a);
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_compress(a);
  archive_read_support_filter_xz(a);
  bool tar = false;
  struct archive_entry* e = nullptr;
  if (archive_read_open_filename(a, path.c_str(), 16384) == ARCHIVE_OK &&
      archive_read_next_header(a, &e) == ARCHIVE_OK) {
    unsigned char block[kBlock];
    std::size_t got = 0;
    // archive_read_data may return fewer bytes than asked, so it loops; fewer than 512 in total
    // makes IsTar answer false.
    while (got < sizeof block) {
      const la_ssize_t n = archive_read_data(a, block + got, sizeof block - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    tar = IsTar(block, got);
  }
  archive_read_free(a);
  return tar ? Format::Tar : Format::Compressed;
}

// `suffix` must be lowercase: only the characters of `s` are folded, so ".TGZ" matches ".tgz".
bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  }
  return true;
}

// libarchive's read callback: returns the length of the block left in *block, or ARCHIVE_FATAL
// after setting EIO for a read error or EILSEQ for bad data; "%s" keeps the text from being read
// as a format.
la_ssize_t DecodedRead(struct archive* a, void* data, const void** block) {
  auto* stream = static_cast<DecodedStream*>(data);
  const long n = stream->Read(block);
  if (n < 0) {
    archive_set_error(a, stream->Status() == DecodeStatus::ReadError ? EIO : EILSEQ,
                      "%s", stream->Error().c_str());
    return ARCHIVE_FATAL;
  }
  return n;
}

class TarSource : public LibarchiveSource {
 public:
  // Members are destroyed after this body, so decoded_ still exists while libarchive closes.
  ~TarSource() override { Close(); }  // libarchive first: it reads from decoded_

  bool DecodesAhead() const override { return decoded_ && decoded_->DecodesAhead(); }

  bool HardlinksPossible() const override {
    const int base = archive_format(Archive()) & ARCHIVE_FORMAT_BASE_MASK;
    return base == ARCHIVE_FORMAT_TAR || base == ARCHIVE_FORMAT_CPIO;
  }

 protected:
  void Enable(struct archive* a) override {
    archive_read_support_format_tar(a);
    archive_read_support_format_raw(a);
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_compress(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_lzma(a);
    archive_read_support_filter_lzip(a);
    archive_read_support_filter_zstd(a);
  }

  // gzip, bzip2 and xz are decoded by us on other cores; libarchive reads the decoded bytes.
  bool OpenOwn(struct archive* a, const std::string& path, int& rc) override {
    // The head is read at offset 0; a file that is not compressed is closed here and false leaves
    // the opening undone by this method.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint8_t head[8];
    const ssize_t n = pread(fd, head, sizeof head, 0);
    const Compression kind = CompressionOf(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (kind == Compression::None) {
      close(fd);
      return false;
    }
    decoded_ = std::make_unique<DecodedStream>(fd, kind, AvailableCores());
    archive_read_set_read_callback(a, DecodedRead);
    archive_read_set_callback_data(a, decoded_.get());
    rc = archive_read_open1(a);
    return true;
  }

  // The raw reader takes any file; only a compressed stream is a "single file" archive.
  bool Accept(std::string& error) override {
    raw_ = archive_format(Archive()) == ARCHIVE_FORMAT_RAW;
    // With decoded_ libarchive sees decoded bytes and reports no filter, so the plain-file refusal
    // applies only to raw input that libarchive read unfiltered.
    if (raw_ && !decoded_ && archive_filter_code(Archive(), 0) == ARCHIVE_FILTER_NONE) {
      error = "not an archive";
      return false;
    }
    return true;
  }

  std::string MemberName(struct archive_entry* e, std::size_t index) override {
    return raw_ ? SingleFileName() : LibarchiveSource::MemberName(e, index);
  }

 private:
  // A single compressed file's one item: the archive's name without the compression suffix.
  std::string SingleFileName() {
    const std::string& path = Path();
    const std::size_t slash = path.rfind('/');
    const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // Matched in order, case-insensitively: "logs.TGZ" becomes "logs.tar" and "data.gz" becomes
    // "data".
    static const std::pair<const char*, const char*> kSuffixes[] = {
        {".tgz", ".tar"}, {".taz", ".tar"}, {".tbz2", ".tar"}, {".tbz", ".tar"},
        {".txz", ".tar"}, {".gz", ""},      {".bz2", ""},      {".xz", ""},
        {".lzma", ""},    {".lz", ""},      {".zst", ""},      {".z", ""}};
    for (const auto& [suffix, replacement] : kSuffixes) {
      // The size check leaves a bare ".gz" to the fallback, giving ".gz.out" rather than an empty
      // name.
      if (EndsWithNoCase(base, suffix) && base.size() > std::strlen(suffix)) {
        return Names().Decode(base.substr(0, base.size() - std::strlen(suffix))) + replacement;
      }
    }
    return Names().Decode(base) + ".out";
  }

  bool raw_ = false;  // a single compressed file: one item named after the archive
  // Null when libarchive reads the file itself.
  std::unique_ptr<DecodedStream> decoded_;
};

std::unique_ptr<ItemSource> NewTarSource() { return std::make_unique<TarSource>(); }
std::unique_ptr<Writer> NewTarWriter(const Request& request) { return MakeTarWriter(request); }

}  // namespace

const FormatUnit& TarFormat() {
  static const FormatUnit unit{
      .format = Format::Tar,
      .name = "tar",
      .probe = IsTar,
      .newReader = NewTarSource,
      .newWriter = NewTarWriter,
  };
  return unit;
}

const FormatUnit& CompressedFormat() {
  // refine answers Tar only when the first decompressed block is a tar header.
  static const FormatUnit unit{
      .format = Format::Compressed,
      .name = "compressed",
      .probe = IsCompressed,
      .refine = TarOrSingleFile,
      .newReader = NewTarSource,
      .newWriter = NewTarWriter,
  };
  return unit;
}

}  // namespace engine
