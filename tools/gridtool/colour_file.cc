/*
 * Parses colour-file text line by line into a ColourTable, and reads a file whole to feed that
 * parser. A line loses its comment and is cut into parts; the parts after the first become the
 * colour, and the first decides whether it is the no-value colour or a stop. Stops stay in file
 * order, as Colouring sorts them later. The first bad line ends the parse through Fail.
 */
#include "colour_file.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "args.h"
#include "errors.h"
#include "text_format.h"

namespace gridtool {

namespace {

bool Separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ':' || c == '\r'; }

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : line) {
    // A run of separators cuts once because empty parts are dropped, so "10, 255:0 0" gives four
    // parts. Counting \r as a separator lets CRLF lines through.
    if (Separator(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

bool Component(const std::string& text, std::uint8_t* out) {
  std::int64_t v = 0;
  if (!ParseInteger(text, v) || v < 0 || v > 255) return false;
  *out = static_cast<std::uint8_t>(v);
  return true;
}

}  // namespace

ColourTable ParseColourText(const std::string& text, const std::string& shown, double lo, double hi) {
  ColourTable table;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // a byte-order mark
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    const std::vector<std::string> parts = Split(line);
    if (parts.empty()) continue;
    auto bad = [&](const std::string& what) { Fail(Format("%s line %d: %s", shown.c_str(), number, what.c_str())); };
    // This check must precede the loop: at most five parts keep channels[i - 1] within its four
    // entries.
    if (parts.size() != 4 && parts.size() != 5)
      bad("expected a value and red, green, blue and an optional alpha (0..255), found " +
          std::to_string(parts.size()) + " parts");
    Rgba colour = {0, 0, 0, 255};
    std::uint8_t* channels[4] = {&colour.r, &colour.g, &colour.b, &colour.a};
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (!Component(parts[i], channels[i - 1])) bad(Quoted(parts[i]) + " is not a colour component 0..255");
    }
    const std::string& key = parts[0];
    if (key == "nv" || key == "NV" || key == "Nv") {
      // A later nv line replaces an earlier one.
      table.hasNoValue = true;
      table.noValue = colour;
      continue;
    }
    double value = 0;
    if (key.size() > 1 && key.back() == '%') {
      double percent = 0;
      if (!ParseFiniteNumber(key.substr(0, key.size() - 1), percent)) bad(Quoted(key) + " is not a percentage");
      // With lo 200 and hi 1000, 25% gives 400. Percentages outside 0..100 are accepted and land
      // beyond the range, 110% at 1080.
      value = lo + (hi - lo) * percent / 100;
    } else if (!ParseFiniteNumber(key, value)) {
      bad(Quoted(key) + " is not a value, a percentage or nv");
    }
    table.stops.push_back({value, colour});
  }
  // nv lines add no stop, so a file of only those fails here.
  if (table.stops.empty()) Fail(shown + " holds no colour for a value");
  return table;
}

ColourTable ReadColourFile(const std::string& path, double lo, double hi) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(Format("cannot open %s: %s", path.c_str(), ErrnoText(errno).c_str()));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) Fail(Format("cannot read %s: %s", path.c_str(), ErrnoText(errno).c_str()));
  return ParseColourText(text.str(), path, lo, hi);
}

}  // namespace gridtool
