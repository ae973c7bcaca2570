#include "png_writer.h"

#include <png.h>

#include <cerrno>

#include "errors.h"

namespace gridtool {

namespace {

extern "C" void QuietWarning(png_structp, png_const_charp) {}
extern "C" void QuietError(png_structp p, png_const_charp) { png_longjmp(p, 1); }

// Each libpng call sits in a function of its own that catches libpng's
// longjmp and reports false; no C++ object lives in those frames.
bool StartPng(png_structp png, png_infop info, std::FILE* file, png_uint_32 width, png_uint_32 height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  return true;
}

bool PngRow(png_structp png, const std::uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_row(png, row);
  return true;
}

bool EndPng(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, info);
  return true;
}

}  // namespace

PngWriter::PngWriter(std::FILE* f, const std::string& s, std::uint32_t width, std::uint32_t height)
    : shown(s), file(f) {
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
  png_infop i = p ? png_create_info_struct(p) : nullptr;
  png = p;
  info = i;
  if (p == nullptr || i == nullptr || !StartPng(p, i, file, width, height)) {
    Release();
    Fail("cannot write " + shown + ": libpng failed to start the picture");
  }
}

PngWriter::~PngWriter() { Release(); }

void PngWriter::Release() {
  if (png != nullptr) {
    png_structp p = static_cast<png_structp>(png);
    png_infop i = static_cast<png_infop>(info);
    png_destroy_write_struct(&p, i ? &i : nullptr);
    png = nullptr;
    info = nullptr;
  }
}

void PngWriter::WriteRow(const std::uint8_t* rgba) {
  if (!PngRow(static_cast<png_structp>(png), rgba)) Fail("cannot write " + shown + ": libpng failed on a row");
}

void PngWriter::Finish() {
  const bool ok = EndPng(static_cast<png_structp>(png), static_cast<png_infop>(info));
  png_structp p = static_cast<png_structp>(png);
  png_infop i = static_cast<png_infop>(info);
  png_destroy_write_struct(&p, &i);
  png = nullptr;
  info = nullptr;
  if (!ok || std::ferror(file)) Fail(Format("cannot write %s: %s", shown.c_str(), ErrnoText(errno).c_str()));
}

}  // namespace gridtool
