#include "ascii_grid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "args.h"
#include "errors.h"
#include "interrupt.h"
#include "text_format.h"

namespace gridtool {

namespace {

constexpr double kNoValue = -2147483648.0;
constexpr std::int64_t kMaxSide = 32767;

[[noreturn]] void FailChanged(const std::string& path) {
  Fail(path + " changed while it was read; read it from a file that stays as it is");
}

// Whitespace-separated words of a text file with their line numbers.
class WordReader {
 public:
  // Opens path; with onlyRegular, without waiting (a FIFO) and failing
  // unless it is a regular file.
  WordReader(const std::string& p, bool onlyRegular) : path(p) {
    const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | (onlyRegular ? O_NONBLOCK : 0));
    if (fd < 0) {
      const int error = errno;
      StopIfInterrupted();
      Fail(Format("cannot open %s: %s", p.c_str(), ErrnoText(error).c_str()));
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || (onlyRegular && !S_ISREG(st.st_mode))) {
      close(fd);
      FailChanged(p);
    }
    regular = S_ISREG(st.st_mode);
    file = fdopen(fd, "rb");
    if (file == nullptr) {
      close(fd);
      Fail(Format("cannot open %s: %s", p.c_str(), ErrnoText(errno).c_str()));
    }
  }
  ~WordReader() { std::fclose(file); }
  WordReader(const WordReader&) = delete;
  WordReader& operator=(const WordReader&) = delete;

  bool Regular() const { return regular; }

  // The next word, or false at the end of the file.
  bool Next(std::string& word, int& wordLine) {
    int c = Get();
    while (c != EOF && std::isspace(c)) c = Get();
    if (c == EOF) return false;
    wordLine = line;
    word.clear();
    while (c != EOF && !std::isspace(c)) {
      if (c == '\0') Fail(Format("%s:%d: the file is not text", path.c_str(), line));
      word += static_cast<char>(c);
      c = Get();
    }
    if (c == '\n') pendingNewline = true;
    return true;
  }
  int Line() const { return line; }

  [[noreturn]] void Error(int atLine, const std::string& what) const {
    Fail(Format("%s:%d: %s", path.c_str(), atLine, what.c_str()));
  }

 private:
  int Get() {
    if (pendingNewline) {
      ++line;
      pendingNewline = false;
    }
    const int c = getc_unlocked(file);
    if (c == '\n') pendingNewline = true;
    if (c == EOF && std::ferror(file)) {
      const int error = errno;
      StopIfInterrupted();
      Fail(Format("cannot read %s: %s", path.c_str(), ErrnoText(error).c_str()));
    }
    return c;
  }

  std::string path;
  std::FILE* file = nullptr;
  bool regular = false;
  int line = 1;
  bool pendingNewline = false;
};

bool LooksNumeric(const std::string& w) {
  const char c = w[0];
  return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.';
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct HeaderValues {
  bool seen[10] = {};
  double value[10] = {};
  int line[10] = {};
};

const char* const kKeys[] = {"ncols",    "nrows", "xllcorner", "xllcenter",    "yllcorner",
                             "yllcenter", "cellsize", "dx",     "dy", "nodata_value"};
enum Key { kNcols, kNrows, kXllCorner, kXllCenter, kYllCorner, kYllCenter, kCellsize, kDx, kDy, kNodata };

bool SameHeader(const AsciiGridHeader& a, const AsciiGridHeader& b) {
  auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  return a.columns == b.columns && a.rows == b.rows && same(a.xMin, b.xMin) && same(a.yMin, b.yMin) &&
         same(a.cellWidth, b.cellWidth) && same(a.cellHeight, b.cellHeight) && a.hasNodata == b.hasNodata &&
         (!a.hasNodata || same(a.nodata, b.nodata));
}

// One step of the values' fingerprint.
std::uint64_t Mix(std::uint64_t h, double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  h ^= bits + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdull;
}

}  // namespace

AsciiGridSummary ReadAsciiGrid(const std::string& path, const AsciiValueSink& sink, const AsciiHeaderCheck& check,
                               const AsciiGridSummary* again) {
  WordReader in(path, again != nullptr);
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
    if (h.seen[k]) in.Error(wordLine, "'" + word + "' is given twice");
    const int keyLine = wordLine;
    std::string value;
    if (!in.Next(value, wordLine) || wordLine != keyLine) in.Error(keyLine, "'" + word + "' has no value");
    double v = 0;
    if (!ParseFiniteNumber(value, v))
      in.Error(keyLine, "the value of '" + word + "' is not a number: '" + value + "'");
    h.seen[k] = true;
    h.value[k] = v;
    h.line[k] = keyLine;
    haveWord = in.Next(word, wordLine);
    if (haveWord && wordLine == keyLine)
      in.Error(keyLine, "unexpected '" + word + "' after the value of '" + kKeys[k] + "'");
  }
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
  g.xMin = h.seen[kXllCorner] ? h.value[kXllCorner] : h.value[kXllCenter] - g.cellWidth / 2;
  g.yMin = h.seen[kYllCorner] ? h.value[kYllCorner] : h.value[kYllCenter] - g.cellHeight / 2;
  g.hasNodata = h.seen[kNodata];
  g.nodata = h.value[kNodata];
  if (!std::isfinite(g.XMax()) || !std::isfinite(g.YMax())) in.Error(valuesLine, "the bounds are out of range");
  g.regularFile = in.Regular();
  if (again != nullptr && !SameHeader(g, again->header)) FailChanged(path);
  if (check) check(g);

  // Values.
  const std::int64_t expected = static_cast<std::int64_t>(g.columns) * g.rows;
  std::int64_t count = 0;
  bool anyValue = false;
  int lastLine = valuesLine;
  while (haveWord) {
    if (count == expected && again != nullptr) FailChanged(path);
    if (count == expected)
      in.Error(wordLine, Format("too many values: %d columns x %d rows make %lld", g.columns, g.rows,
                                static_cast<long long>(expected)));
    double v = 0;
    if (!ParseFiniteNumber(word, v)) {
      if (again != nullptr) FailChanged(path);
      in.Error(wordLine, "'" + word + "' is not a number");
    }
    if ((g.hasNodata && v == g.nodata) || v == kNoValue) {
      v = kNoValue;
      ++s.nulls;
    } else {
      if (!anyValue || v < s.minValue) s.minValue = v;
      if (!anyValue || v > s.maxValue) s.maxValue = v;
      anyValue = true;
      if (v != std::floor(v) || v < -2147483647.0 || v > 2147483647.0) s.allIntegers = false;
    }
    s.fingerprint = Mix(s.fingerprint, v);
    if (sink) sink(v);
    ++count;
    lastLine = wordLine;
    haveWord = in.Next(word, wordLine);
  }
  if (count < expected) {
    if (again != nullptr) FailChanged(path);
    in.Error(lastLine, Format("too few values: %d columns x %d rows make %lld, found %lld", g.columns, g.rows,
                              static_cast<long long>(expected), static_cast<long long>(count)));
  }
  if (again != nullptr && s.fingerprint != again->fingerprint) FailChanged(path);
  return s;
}

void WriteAsciiHeader(std::FILE* out, const AsciiGridHeader& g) {
  std::fprintf(out, "ncols %d\nnrows %d\nxllcorner %s\nyllcorner %s\n", g.columns, g.rows,
               ShortestNumber(g.xMin).c_str(), ShortestNumber(g.yMin).c_str());
  if (g.cellWidth == g.cellHeight) {
    std::fprintf(out, "cellsize %s\n", ShortestNumber(g.cellWidth).c_str());
  } else {
    std::fprintf(out, "dx %s\ndy %s\n", ShortestNumber(g.cellWidth).c_str(), ShortestNumber(g.cellHeight).c_str());
  }
  if (g.hasNodata) std::fprintf(out, "NODATA_value %s\n", ShortestNumber(g.nodata).c_str());
}

}  // namespace gridtool
