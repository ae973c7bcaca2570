// ReadGridHeader over arbitrary file bytes. A header that reads is used
// every way a host can use one, copied, and written back with the block
// encoder: decoding what was encoded gives the same header again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "grid9/grid9.h"
#include "header/header_block.h"

using namespace grid9;

namespace {

// The input goes to a scratch file and through ReadGridHeader, and a rejected header ends the run
// there. An accepted one is put through UseHeader, as are two copies that outlive their source,
// and is then encoded into memory, decoded and handed to ExpectSame. Broken rules are reported
// through fuzz::Fail. Doubles are compared by bit pattern because damaged input can hold a NaN,
// which is unequal to itself under ==, and because 0.0 and -0.0 should count as different.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void UseHeader(GridHeader& h) {
  double d = 0;
  std::int32_t i = 0;
  h.GetMinVal(d);
  h.GetMaxVal(d);
  h.GetMinVal(i);
  h.GetMaxVal(i);
  double a, b, c, e;
  h.GetMBR(a, b, c, e);
  char text[300];
  // Filling the buffer with a non-zero byte makes a missing NUL visible: strnlen would then run
  // past 255.
  std::memset(text, 'x', sizeof text);
  h.GetCoordSys(text, sizeof text);
  if (::strnlen(text, sizeof text) > 255) fuzz::Fail("coordinate-system text longer than 255 characters");
  std::unique_ptr<ColorInflections> colors(new ColorInflections);
  h.GetColors(colors.get());
  // This bound also limits the loop over descriptions below.
  if (colors->count < 0 || colors->count > 255) fuzz::Fail("colour count outside 0 … 255");
  if (h.Class() == kClassified) {
    // Kept on the heap for its size: 255 slots of 512 bytes come to 130560 bytes.
    std::unique_ptr<QelClassificationTable> table(new QelClassificationTable);
    h.GetClassifications(*table);
    for (int k = 0; k < 255; ++k) {
      if (::strnlen(table->slots[k], 512) >= 512) fuzz::Fail("classification slot without a NUL");
    }
    for (int k = 0; k < colors->count; ++k) {
      // A null description is accepted; only a pointer that is set must lead to terminated text.
      if (colors->descriptions[k] != nullptr && ::strnlen(colors->descriptions[k], 512) >= 512) {
        fuzz::Fail("class description without a NUL in 512 bytes");
      }
    }
  }
  unsigned char transparent = 0;
  RGBQUAD nullColor;
  h.GetNullColor(&transparent, &nullColor);
}

void ExpectSame(const GridHeader& a, const GridHeader& b) {
  // Colours are compared over three bytes, leaving out the reserved fourth byte of RGBQUAD.
  bool same = a.size == b.size && a.dataFormat == b.dataFormat && a.compression == b.compression &&
              a.gridClass == b.gridClass && a.numIndexEntries == b.numIndexEntries &&
              a.offsetToData == b.offsetToData && a.offsetToIndex == b.offsetToIndex &&
              SameBits(a.minVal, b.minVal) && SameBits(a.maxVal, b.maxVal) &&
              std::strcmp(a.coordSys, b.coordSys) == 0 && a.inflections.count == b.inflections.count &&
              a.nullTransparent == b.nullTransparent && std::memcmp(&a.nullColor, &b.nullColor, 3) == 0 &&
              a.hasHillshade == b.hasHillshade;
  for (int k = 0; k < 4; ++k) same = same && SameBits(a.mbr[k], b.mbr[k]);
  // Runs only while same holds, so both counts are known to agree before either array is indexed.
  for (int k = 0; same && k < a.inflections.count; ++k) {
    same = std::memcmp(&a.inflections.colors[k], &b.inflections.colors[k], 3) == 0;
    // Break values are compared for continuous grids only; classified grids have their class texts
    // compared below.
    if (a.gridClass == kContinuous) same = same && SameBits(a.inflections.values[k], b.inflections.values[k]);
  }
  if (same && a.hasHillshade) {
    same = a.offsetToHillshade == b.offsetToHillshade && a.offsetToHeaderEx == b.offsetToHeaderEx;
  }
  if (same && a.gridClass == kClassified) {
    std::unique_ptr<QelClassificationTable> ta(new QelClassificationTable);
    std::unique_ptr<QelClassificationTable> tb(new QelClassificationTable);
    // Both tables start as zeros, so a slot that neither call fills compares as two empty strings.
    std::memset(ta.get(), 0, sizeof *ta);
    std::memset(tb.get(), 0, sizeof *tb);
    a.GetClassifications(*ta);
    b.GetClassifications(*tb);
    for (int k = 0; same && k < 255; ++k) same = std::strcmp(ta->slots[k], tb->slots[k]) == 0;
  }
  if (!same) fuzz::Fail("a header written back does not read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::ScratchFile("in.grid9");
  fuzz::WriteFileBytes(path, data, size);

  GridHeader header;
  if (!ReadGridHeader(path.c_str(), header)) {
    fuzz::ExpectFileBytes(path, data, size, "ReadGridHeader changed the file");
    return 0;
  }
  fuzz::ExpectFileBytes(path, data, size, "ReadGridHeader changed the file");
  UseHeader(header);

  // Copies share the class descriptions; the original goes first.
  std::unique_ptr<GridHeader> original(new GridHeader(header));
  GridHeader copy(*original);
  GridHeader assigned;
  assigned = *original;
  // Construction and assignment are both tried. Had either copy borrowed memory that the original
  // frees here, the UseHeader calls below would read it after its release, which AddressSanitizer
  // reports.
  original.reset();
  UseHeader(copy);
  UseHeader(assigned);

  // Written into a file of the same length and read again. An extended
  // header that the damaged block placed inside the header area would be
  // written over the block itself; such a header is not compared.
  const std::uint64_t headerArea = kHeaderBlockSize + (header.Class() == kClassified ? kClassTableSize : 0);
  // The comparison is strict: an extended header that starts exactly at the end of the header area
  // overlaps nothing and is still compared.
  const bool extendedInside = header.HasHillshade() && header.OffsetToHeaderEx() < headerArea;
  if (!extendedInside) {
    std::vector<std::uint8_t> buffer(size, 0);
    // The encoder may refuse a header, and the check is then skipped. Once it accepts one, failing
    // to decode the result is an error.
    if (EncodeHeaderBlock(header, header.HasHillshade(), buffer.data(), buffer.size())) {
      GridHeader reread;
      if (!DecodeHeaderBlock(buffer.data(), buffer.size(), reread)) fuzz::Fail("a written header does not read");
      ExpectSame(header, reread);
    }
  }
  return 0;
}
