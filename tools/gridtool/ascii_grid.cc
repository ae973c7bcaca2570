/*
 * Reads a text grid in one pass and writes the header of one. WordReader cuts the file into words
 * and counts lines; the header loop takes key and value pairs until a word looks numeric, and that
 * same word becomes the first cell. The header is checked as a whole before memory is reserved or
 * a cell is parsed, since the cell count comes from it. Cells then go one by one from the read
 * block through ParseValue into the CellBuffer, while the summary is gathered alongside. Malformed
 * text ends in an exception carrying path and line, so a caller gets a summary only for a complete
 * grid.
 */
#include "ascii_grid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "args.h"
#include "cell_buffer.h"
#include "errors.h"
#include "interrupt.h"
#include "text_format.h"

namespace gridtool {

namespace {

// Equal to INT32_MIN, so CellBuffer can keep a cell without a value among its 32-bit integers
// without changing to doubles.
constexpr double kNoValue = -2147483648.0;
constexpr std::int64_t kMaxSide = 32767;

// The characters isspace() takes in the C locale.
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whitespace-separated words of a text file with their line numbers, read
// in large blocks: a word is handed out as a pointer into the block.
class WordReader {
 public:
  explicit WordReader(const std::string& p) : path(p), buffer(kBlock) {
    fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // errno is saved first because the calls that follow may change it. If this throws, the
      // destructor does not run, so close never sees a negative descriptor.
      const int error = errno;
      StopIfInterrupted();
      Fail(Format("cannot open %s: %s", p.c_str(), ErrnoText(error).c_str()));
    }
  }
  ~WordReader() { close(fd); }
  WordReader(const WordReader&) = delete;
  WordReader& operator=(const WordReader&) = delete;

  // The next word in [*begin, *end), or false at the end of the file. The
  // word stays valid until the next call.
  bool Next(const char** begin, const char** end, int& wordLine) {
    for (;;) {
      while (pos < filled && IsSpace(buffer[pos])) {
        if (buffer[pos] == '\n') ++line;
        ++pos;
      }
      if (pos < filled) break;
      // Nothing is worth keeping between words, so the whole block is dropped and scanning
      // restarts at position 0.
      if (!Refill(filled)) return false;
    }
    wordLine = line;
    std::size_t start = pos;
    for (;;) {
      while (pos < filled && !IsSpace(buffer[pos])) {
        if (buffer[pos] == '\0') Error(line, "the file is not text");
        ++pos;
      }
      if (pos < filled) break;
      // The word runs on into the next block: keep what we have of it.
      const std::size_t have = pos - start;
      // The start of the word moves to the front of the buffer and the scan goes on behind it:
      // with "12" at the end of one block and "34 " opening the next, start is 0, pos is 2 and the
      // word comes out as "1234". At the end of the file the kept part is itself the last word.
      // The result pointers are set only after this loop, because Refill can move the buffer.
      const bool more = Refill(start);
      start = 0;
      pos = have;
      if (!more) break;
    }
    *begin = buffer.data() + start;
    *end = buffer.data() + pos;
    return true;
  }

  // Copies the word, for the header loop, which still needs the key after reading its value.
  bool Next(std::string& word, int& wordLine) {
    const char* b = nullptr;
    const char* e = nullptr;
    if (!Next(&b, &e, wordLine)) return false;
    word.assign(b, e);
    return true;
  }

  int Line() const { return line; }

  [[noreturn]] void Error(int atLine, const std::string& what) const {
    Fail(Format("%s:%d: %s", path.c_str(), atLine, what.c_str()));
  }

 private:
  static constexpr std::size_t kBlock = std::size_t(1) << 22;

  // Moves the bytes from keep on to the front (pos follows them) and reads
  // more after them; false at the end of the file.
  bool Refill(std::size_t keep) {
    const std::size_t kept = filled - keep;
    if (kept > 0) std::memmove(buffer.data(), buffer.data() + keep, kept);
    filled = kept;
    pos = kept;
    if (atEnd) return false;
    // At least half a block stays free for read. With no room it would be asked for 0 bytes, and
    // its answer of 0 would pass for the end of the file.
    if (kept + kBlock / 2 > buffer.size()) buffer.resize(buffer.size() * 2);  // a word longer than half a block
    for (;;) {
      const ssize_t n = read(fd, buffer.data() + filled, buffer.size() - filled);
      if (n > 0) {
        filled += static_cast<std::size_t>(n);
        return true;
      }
      if (n == 0) {
        atEnd = true;
        return false;
      }
      // A signal that does not stop the command only cut the call short, so the read is tried
      // again.
      if (errno == EINTR) {
        StopIfInterrupted();
        continue;
      }
      const int error = errno;
      StopIfInterrupted();
      Fail(Format("cannot read %s: %s", path.c_str(), ErrnoText(error).c_str()));
    }
  }

  std::string path;
  int fd = -1;
  std::vector<char> buffer;
  std::size_t pos = 0;
  std::size_t filled = 0;
  bool atEnd = false;
  int line = 1;
};

// Takes an optional sign and either case, such as "-NaN"; the bit 0x20 turns an ASCII capital into
// its small letter. The length is tested before the three characters are read.
bool IsNanWord(const char* b, const char* e) {
  if (b < e && (*b == '-' || *b == '+')) ++b;
  return e - b == 3 && (b[0] | 0x20) == 'n' && (b[1] | 0x20) == 'a' && (b[2] | 0x20) == 'n';
}

// Decides where the header ends. A nan word counts as numeric because the first cell may be one;
// "inf" does not, and is reported as an unknown key.
bool LooksNumeric(const std::string& w) {
  const char c = w[0];
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || IsNanWord(w.data(), w.data() + w.size());
}

// A finite decimal number: std::from_chars, and where it stops short or
// refuses (a leading '+', a value that underflows) the strtod-based
// parser of the options, whose rules decide.
inline bool ParseValue(const char* b, const char* e, double& v) {
  // Whole numbers of up to 15 digits, the bulk of DEM text, are exact in
  // a double: summed digit by digit.
  const bool negative = b < e && *b == '-';
  const char* d = b + (negative ? 1 : 0);
  // The largest sum, 999999999999999, is below 2^53, so the conversion to double loses nothing. A
  // lone "-" has no digits and is left to the parsers below, as is text with another character in
  // it, such as "1.5".
  if (d < e && e - d <= 15) {
    std::int64_t whole = 0;
    const char* p = d;
    while (p < e && static_cast<unsigned>(*p - '0') < 10) whole = whole * 10 + (*p++ - '0');
    if (p == e) {
      v = negative ? -static_cast<double>(whole) : static_cast<double>(whole);  // "-0" is -0.0, as strtod gives
      return true;
    }
  }
  // from_chars also accepts "inf" and "nan", hence the isfinite test. Both are refused by
  // ParseFiniteNumber too, so a nan word always makes this function return false, which the value
  // loop relies on.
  const std::from_chars_result r = std::from_chars(b, e, v);
  if (r.ec == std::errc() && r.ptr == e && std::isfinite(v)) return true;
  return ParseFiniteNumber(std::string(b, e), v);
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Indexed by Key. An entry of value or line means something only where seen is true.
struct HeaderValues {
  bool seen[10] = {};
  double value[10] = {};
  int line[10] = {};
};

// In lower case, to match what Lower returns, and in the order of Key: the position found here is
// used as the Key.
const char* const kKeys[] = {"ncols",    "nrows", "xllcorner", "xllcenter",    "yllcorner",
                             "yllcenter", "cellsize", "dx",     "dy", "nodata_value"};
enum Key { kNcols, kNrows, kXllCorner, kXllCenter, kYllCorner, kYllCenter, kCellsize, kDx, kDy, kNodata };

}  // namespace

// When this throws in the middle of the values, *cells already holds those added before the error.
AsciiGridSummary ReadAsciiGrid(const std::string& path, CellBuffer* cells, const AsciiHeaderCheck& check) {
  WordReader in(path);
  HeaderValues h;
  std::string word;
  int wordLine = 0;
  bool haveWord = in.Next(word, wordLine);

  // Header: "key value" lines until the first word that looks like a number.
  while (haveWord && !LooksNumeric(word)) {
    const std::string key = Lower(word);
    int k = -1;
    for (int i = 0; i < 10; ++i) {
      if (key == kKeys[i]) k = i;
    }
    if (k < 0) in.Error(wordLine, "unknown key '" + word + "' in the header");
    if (h.seen[k]) in.Error(wordLine, Quoted(word) + " is given twice");
    const int keyLine = wordLine;
    std::string value;
    // The value must stand on the line of its key; otherwise a key without one would swallow the
    // next key or the first cell.
    if (!in.Next(value, wordLine) || wordLine != keyLine) in.Error(keyLine, Quoted(word) + " has no value");
    double v = 0;
    // GDAL writes "nan" for floating-point rasters whose no-data is NaN.
    if (k == kNodata && IsNanWord(value.data(), value.data() + value.size())) {
      v = std::nan("");
    } else if (!ParseFiniteNumber(value, v)) {
      in.Error(keyLine, "the value of " + Quoted(word) + " is not a number: " + Quoted(value));
    }
    h.seen[k] = true;
    h.value[k] = v;
    h.line[k] = keyLine;
    haveWord = in.Next(word, wordLine);
    if (haveWord && wordLine == keyLine)
      in.Error(keyLine, "unexpected " + Quoted(word) + " after the value of '" + kKeys[k] + "'");
  }
  // Missing keys are reported at the first value, or at the last line reached when the file ends
  // within the header.
  const int valuesLine = haveWord ? wordLine : in.Line();

  auto require = [&](int k, const char* what) {
    if (!h.seen[k]) in.Error(valuesLine, std::string("the header has no '") + what + "'");
  };
  require(kNcols, "ncols");
  require(kNrows, "nrows");
  if (h.seen[kXllCorner] && h.seen[kXllCenter]) in.Error(h.line[kXllCenter], "both xllcorner and xllcenter given");
  if (h.seen[kYllCorner] && h.seen[kYllCenter]) in.Error(h.line[kYllCenter], "both yllcorner and yllcenter given");
  if (!h.seen[kXllCorner] && !h.seen[kXllCenter]) in.Error(valuesLine, "the header has no 'xllcorner' or 'xllcenter'");
  if (!h.seen[kYllCorner] && !h.seen[kYllCenter]) in.Error(valuesLine, "the header has no 'yllcorner' or 'yllcenter'");
  if (h.seen[kCellsize] && (h.seen[kDx] || h.seen[kDy]))
    in.Error(h.line[kCellsize], "both cellsize and dx/dy given");
  if (!h.seen[kCellsize]) {
    if (!h.seen[kDx] && !h.seen[kDy]) in.Error(valuesLine, "the header has no 'cellsize'");
    if (!h.seen[kDx]) in.Error(valuesLine, "the header has dy but no 'dx'");
    if (!h.seen[kDy]) in.Error(valuesLine, "the header has dx but no 'dy'");
  }

  AsciiGridSummary s;
  AsciiGridHeader& g = s.header;
  // Both tests come before the casts below, since converting a double outside the integer's range
  // is undefined. "10.0" and "1e2" pass as whole numbers.
  for (int k : {kNcols, kNrows}) {
    const double v = h.value[k];
    if (v != std::floor(v) || v < 1)
      in.Error(h.line[k], Format("%s must be a whole number of at least 1, not %s", kKeys[k], ShortestNumber(v).c_str()));
    if (v > kMaxSide)
      in.Error(h.line[k], Format("%s is %s, more than a grid holds (%lld)", kKeys[k], ShortestNumber(v).c_str(),
                                 static_cast<long long>(kMaxSide)));
  }
  g.columns = static_cast<std::int32_t>(h.value[kNcols]);
  g.rows = static_cast<std::int32_t>(h.value[kNrows]);
  g.sizeLine = h.line[kNcols];
  g.cellWidth = h.seen[kCellsize] ? h.value[kCellsize] : h.value[kDx];
  g.cellHeight = h.seen[kCellsize] ? h.value[kCellsize] : h.value[kDy];
  if (!(g.cellWidth > 0))
    in.Error(h.seen[kCellsize] ? h.line[kCellsize] : h.line[kDx], "the cell size must be greater than 0");
  if (!(g.cellHeight > 0))
    in.Error(h.seen[kCellsize] ? h.line[kCellsize] : h.line[kDy], "the cell size must be greater than 0");
  // A centre lies half a cell inside the edge: xllcenter 100.5 with width 1 gives xMin 100. The
  // cell sizes must therefore be set first.
  g.xMin = h.seen[kXllCorner] ? h.value[kXllCorner] : h.value[kXllCenter] - g.cellWidth / 2;
  g.yMin = h.seen[kYllCorner] ? h.value[kYllCorner] : h.value[kYllCenter] - g.cellHeight / 2;
  g.hasNodata = h.seen[kNodata];
  g.nodata = h.value[kNodata];
  // Finite header values can still overflow here, for example a cell size of 1e308 times 10
  // columns.
  if (!std::isfinite(g.XMax()) || !std::isfinite(g.YMax())) in.Error(valuesLine, "the bounds are out of range");
  if (check) check(g);

  // Values, parsed once, straight from the block they were read into.
  const std::int64_t expected = static_cast<std::int64_t>(g.columns) * g.rows;
  if (cells != nullptr) cells->Reserve(expected);
  // NaN equals nothing, itself included, so a NaN no-data value is recognised by its word and a
  // numeric one by comparison.
  const bool nanNodata = g.hasNodata && std::isnan(g.nodata);
  const bool numberNodata = g.hasNodata && !nanNodata;
  std::int64_t count = 0;
  bool anyValue = false;
  int lastLine = valuesLine;
  double lo = 0, hi = 0;
  bool allIntegers = true;
  std::int64_t nulls = 0;
  // The first value was already taken by the header loop and lives in word; later ones point into
  // the reader's block and must be used before the next call of Next.
  const char* b = word.data();
  const char* e = word.data() + word.size();
  while (haveWord) {
    if (count == expected)
      in.Error(wordLine, Format("too many values: %d columns x %d rows make %lld", g.columns, g.rows,
                                static_cast<long long>(expected)));
    double v = 0;
    if (!ParseValue(b, e, v)) {
      if (!(nanNodata && IsNanWord(b, e))) in.Error(wordLine, Quoted(std::string(b, e)) + " is not a number");
      v = kNoValue;
    }
    // With NODATA_value -9999, a cell of -9999 is stored as kNoValue and stays out of the minimum
    // and maximum.
    if ((numberNodata && v == g.nodata) || v == kNoValue) {
      v = kNoValue;
      ++nulls;
    } else {
      if (!anyValue || v < lo) lo = v;
      if (!anyValue || v > hi) hi = v;
      anyValue = true;
      // The lower limit is one above INT32_MIN, which is the code for no value. 2.5 and 3000000000
      // both clear the flag.
      if (v != std::floor(v) || v < -2147483647.0 || v > 2147483647.0) allIntegers = false;
    }
    if (cells != nullptr) cells->Add(v);
    ++count;
    lastLine = wordLine;
    haveWord = in.Next(&b, &e, wordLine);
  }
  if (count < expected) {
    in.Error(lastLine, Format("too few values: %d columns x %d rows make %lld, found %lld", g.columns, g.rows,
                              static_cast<long long>(expected), static_cast<long long>(count)));
  }
  s.nulls = nulls;
  s.minValue = lo;
  s.maxValue = hi;
  s.allIntegers = allIntegers;
  return s;
}

AsciiGridSummary ReadAsciiGrid(const std::string& path, const AsciiValueSink& sink, const AsciiHeaderCheck& check) {
  // The values are buffered so that sink sees none of them if the file turns out malformed.
  // Without a sink nothing is stored, and the loop runs zero times.
  CellBuffer cells;
  AsciiGridSummary s = ReadAsciiGrid(path, sink ? &cells : nullptr, check);
  for (std::int64_t i = 0; i < cells.Count(); ++i) sink(cells.At(i));
  return s;
}

bool SquareCells(double width, double height) {
  // The tolerance grows with the size: 30 and 30.00000001 differ by 1e-8, within 3e-8, and count
  // as square.
  return width == height || std::fabs(width - height) <= 1e-9 * std::max(std::fabs(width), std::fabs(height));
}

void WriteAsciiHeader(std::FILE* out, const AsciiGridHeader& g) {
  std::fprintf(out, "ncols %d\nnrows %d\nxllcorner %s\nyllcorner %s\n", g.columns, g.rows,
               ShortestNumber(g.xMin).c_str(), ShortestNumber(g.yMin).c_str());
  // For square cells the width stands for both sides, and a height differing within the tolerance
  // is not written.
  if (SquareCells(g.cellWidth, g.cellHeight)) {
    std::fprintf(out, "cellsize %s\n", ShortestNumber(g.cellWidth).c_str());
  } else {
    std::fprintf(out, "dx %s\ndy %s\n", ShortestNumber(g.cellWidth).c_str(), ShortestNumber(g.cellHeight).c_str());
  }
  if (g.hasNodata) std::fprintf(out, "NODATA_value %s\n", ShortestNumber(g.nodata).c_str());
}

}  // namespace gridtool
