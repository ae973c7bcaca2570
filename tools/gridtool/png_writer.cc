/*
 * Turns RGBA pixel rows into a PNG, held in memory as compressed segments until it is written out.
 * The constructor fixes how the picture is cut; encoding a segment filters its rows and deflates
 * them into that segment's own slot, so calls for different segments change nothing in common.
 * Writing joins the slots in order into one zlib stream, one IDAT chunk a segment, and derives the
 * stream's checksum from the segments' own. Each segment must have been encoded by then.
 */
#include "png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errors.h"

namespace gridtool {

namespace {

// About a mebibyte of filtered rows a segment: big enough that cutting the
// stream costs little compression, small enough to share out.
constexpr std::size_t kSegmentBytes = std::size_t{1} << 20;
constexpr int kBytesPerPixel = 4;

// Predicts a byte from its left (a), upper (b) and upper-left (c) neighbours by taking the one
// closest to a + b - c. Ties go to a, then b; a decoder repeats this order, so it must stay. For a
// = 50, b = 60, c = 50 the target is 60 and b is returned.
std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Filters one row by each of the five PNG filters and keeps the one whose
// bytes, taken as signed, have the smallest sum of magnitudes. out holds
// the filter type and then the row's bytes.
void FilterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::uint8_t* out,
               std::vector<std::uint8_t>& scratch) {
  scratch.resize(5 * n);
  std::uint64_t best = ~std::uint64_t{0};
  int bestType = 0;
  for (int type = 0; type < 5; ++type) {
    if (above == nullptr && (type == 2 || type == 4)) continue;  // same as Sub / None on the first row
    std::uint8_t* f = &scratch[static_cast<std::size_t>(type) * n];
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Neighbours come from the unfiltered rows, a whole pixel back, so that red is predicted
      // from red; outside the picture they count as 0.
      const int a = i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0;
      const int b = above != nullptr ? above[i] : 0;
      const int c = above != nullptr && i >= kBytesPerPixel ? above[i - kBytesPerPixel] : 0;
      int predicted = 0;
      switch (type) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = Paeth(a, b, c); break;
        default: break;
      }
      // The difference wraps modulo 256 and the decoder's addition undoes it: 3 with a prediction
      // of 5 is stored as 254, which adds 2 to the sum.
      const std::uint8_t v = static_cast<std::uint8_t>(row[i] - predicted);
      f[i] = v;
      sum += v < 128 ? v : 256 - v;
    }
    if (sum < best) {
      best = sum;
      bestType = type;
    }
  }
  out[0] = static_cast<std::uint8_t>(bestType);
  std::memcpy(out + 1, &scratch[static_cast<std::size_t>(bestType) * n], n);
}

void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// A chunk: length, type, data, CRC of type and data.
void PutChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t n) {
  PutBig32(out, static_cast<std::uint32_t>(n));
  // The CRC leaves out the length, so its start is noted after those four bytes.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (n > 0) out.insert(out.end(), data, data + n);
  const std::uint32_t crc =
      static_cast<std::uint32_t>(crc32(0, &out[start], static_cast<uInt>(out.size() - start)));
  PutBig32(out, crc);
}

}  // namespace

// Each row takes one filter byte besides its pixels. A picture 1000 wide has rows of 4001 bytes,
// so 262 fit a segment, and a height of 1000 needs 4 segments, the last of 214 rows. A row longer
// than kSegmentBytes still gets a segment to itself.
PngEncoder::PngEncoder(std::uint32_t w, std::uint32_t h) : width(w), height(h) {
  rowsPerSegment = static_cast<std::int32_t>(std::max<std::size_t>(1, kSegmentBytes / (RowBytes() + 1)));
  segments = static_cast<std::int32_t>((static_cast<std::int64_t>(height) + rowsPerSegment - 1) / rowsPerSegment);
  encoded.resize(static_cast<std::size_t>(segments));
}

std::int32_t PngEncoder::EndRow(std::int32_t s) const {
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(height, static_cast<std::int64_t>(s + 1) * rowsPerSegment));
}

void PngEncoder::Encode(std::int32_t s, const std::uint8_t* previous, const std::uint8_t* rows) {
  const std::size_t n = RowBytes();
  const std::int32_t count = EndRow(s) - FirstRow(s);
  std::vector<std::uint8_t> filtered(static_cast<std::size_t>(count) * (n + 1));
  std::vector<std::uint8_t> scratch;
  for (std::int32_t r = 0; r < count; ++r) {
    // The row above a segment's first row comes from the caller as raw pixels, so no segment waits
    // for another to be encoded.
    const std::uint8_t* above = r > 0 ? rows + static_cast<std::size_t>(r - 1) * n : previous;
    FilterRow(rows + static_cast<std::size_t>(r) * n, above, n, &filtered[static_cast<std::size_t>(r) * (n + 1)],
              scratch);
  }
  Segment& seg = encoded[static_cast<std::size_t>(s)];
  seg.length = filtered.size();
  seg.adler = static_cast<std::uint32_t>(adler32(1, filtered.data(), static_cast<uInt>(filtered.size())));

  // A raw deflate stream of its own; all but the last segment end on a
  // byte boundary without the final-block mark, so the segments join into
  // one stream.
  z_stream z;
  std::memset(&z, 0, sizeof z);
  // Negative window bits leave out the zlib header and checksum, which Write adds once for the
  // joined stream.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  seg.deflated.resize(deflateBound(&z, static_cast<uLong>(filtered.size())) + 64);
  z.next_in = filtered.data();
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = seg.deflated.data();
  z.avail_out = static_cast<uInt>(seg.deflated.size());
  const bool last = s + 1 == segments;
  int status;
  for (;;) {
    status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A sync flush is complete only if output space is left over; otherwise more may be pending,
    // so the buffer doubles and deflate runs again with the same flush mode.
    if (last ? status == Z_STREAM_END : (status == Z_OK && z.avail_in == 0 && z.avail_out > 0)) break;
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    const std::size_t used = seg.deflated.size() - z.avail_out;
    seg.deflated.resize(seg.deflated.size() * 2);
    z.next_out = seg.deflated.data() + used;
    z.avail_out = static_cast<uInt>(seg.deflated.size() - used);
  }
  seg.deflated.resize(seg.deflated.size() - z.avail_out);
  seg.deflated.shrink_to_fit();
  // Released before the status is checked, so that a failed compression frees zlib's state too.
  deflateEnd(&z);
  if (last ? status != Z_STREAM_END : status != Z_OK) Fail("cannot compress the picture (zlib failed)");
}

void PngEncoder::Write(std::FILE* file, const std::string& shown) const {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> out(kSignature, kSignature + 8);
  std::vector<std::uint8_t> ihdr;
  PutBig32(ihdr, width);
  PutBig32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  PutChunk(out, "IHDR", ihdr.data(), ihdr.size());

  bool ok = true;
  auto flush = [&] {
    if (!out.empty() && std::fwrite(out.data(), 1, out.size(), file) != out.size()) ok = false;
    out.clear();
  };
  // 1 is the Adler-32 of no bytes, so the first combination yields segment 0's own checksum.
  std::uint32_t adler = 1;
  for (std::int32_t s = 0; s < segments && ok; ++s) {
    const Segment& seg = encoded[static_cast<std::size_t>(s)];
    adler = static_cast<std::uint32_t>(adler32_combine(adler, seg.adler, static_cast<z_off_t>(seg.length)));
    std::vector<std::uint8_t> data;
    if (s == 0) data.insert(data.end(), {0x78, 0x9c});  // zlib header: deflate, 32 KiB window, default level
    data.insert(data.end(), seg.deflated.begin(), seg.deflated.end());
    // The zlib trailer covers the filtered bytes of the whole picture, so it can only follow the
    // last segment.
    if (s + 1 == segments) PutBig32(data, adler);
    PutChunk(out, "IDAT", data.data(), data.size());
    flush();
  }
  PutChunk(out, "IEND", nullptr, 0);
  flush();
  if (!ok || std::ferror(file)) Fail(Format("cannot write %s: %s", shown.c_str(), ErrnoText(errno).c_str()));
}

}  // namespace gridtool
