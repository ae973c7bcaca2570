// Writes 8-bit RGBA pictures as PNG through libpng, one row at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace gridtool {

class PngWriter {
 public:
  // Starts the picture in the open stream `file`, which stays the caller's
  // to flush and close. `shown` names the output in errors. Throws Failure.
  PngWriter(std::FILE* file, const std::string& shown, std::uint32_t width, std::uint32_t height);
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  ~PngWriter();

  // One row of width × 4 bytes (red, green, blue, alpha), north first.
  void WriteRow(const std::uint8_t* rgba);
  // Ends the picture. Throws Failure.
  void Finish();

 private:
  void Release();

  std::string shown;
  std::FILE* file;
  void* png = nullptr;   // png_structp
  void* info = nullptr;  // png_infop
};

}  // namespace gridtool
