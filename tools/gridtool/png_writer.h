// Writes 8-bit RGBA pictures as PNG. The rows are cut into segments of a
// fixed number of rows (fixed by the width alone), and each segment is
// filtered and deflated on its own, so that segments can be encoded on
// several threads and the file comes out the same with any number of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gridtool {

class PngEncoder {
 public:
  PngEncoder(std::uint32_t width, std::uint32_t height);

  std::int32_t Segments() const { return segments; }
  // The first picture row of segment s and the row after its last.
  std::int32_t FirstRow(std::int32_t s) const { return s * rowsPerSegment; }
  std::int32_t EndRow(std::int32_t s) const;
  std::size_t RowBytes() const { return static_cast<std::size_t>(width) * 4; }

  // Filters and compresses segment s from its rows (EndRow - FirstRow rows
  // of RowBytes bytes each, red, green, blue, alpha, one after the other)
  // and the picture row before them (null for the first segment). Distinct
  // segments may be encoded on different threads at once.
  void Encode(std::int32_t s, const std::uint8_t* previous, const std::uint8_t* rows);

  // Writes the whole picture, every segment encoded, to file; `shown`
  // names the output in errors. Throws Failure.
  void Write(std::FILE* file, const std::string& shown) const;

 private:
  struct Segment {
    std::vector<std::uint8_t> deflated;
    std::uint32_t adler = 1;
    std::uint64_t length = 0;  // filtered bytes
  };

  std::uint32_t width, height;
  std::int32_t rowsPerSegment;
  std::int32_t segments;
  std::vector<Segment> encoded;
};

}  // namespace gridtool
