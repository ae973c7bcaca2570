/*
 * Converts class tables between CSV text, a vector indexed by cell value and the class list of a
 * grid header. ReadClassTable checks each line and puts its name and colour at the index its value
 * gives, so the lines may come in any order and unlisted values stay as empty names. ClassTableOf
 * fills the same form from a header, and WriteClassTable prints it.
 */
#include "class_table.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "args.h"
#include "errors.h"
#include "ramps.h"
#include "text_format.h"

namespace gridtool {

namespace {

// Every table made here has at most this many entries, so its size fits the 16-bit count set in
// Inflections.
constexpr int kMaxClasses = 255;
constexpr std::size_t kMaxName = 511;

// The fields of one CSV line; false for an unclosed quote.
bool SplitCsv(const std::string& line, std::vector<std::string>* fields) {
  fields->clear();
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // A doubled quote stands for one quote character. It has to be tested before the closing
      // quote, or the first of the pair would end the quoted part.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      // Quotes may open in mid-field: ab"c,d"e is the single field abc,de.
      quoted = true;
    } else if (c == ',') {
      fields->push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // No comma follows the last field. Even an empty line gives one field, so the caller can rely on
  // fields[0].
  fields->push_back(field);
  return !quoted;
}

std::string Trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"") == std::string::npos && Trim(s) == s) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

grid9::ColorInflections ClassTable::Inflections() const {
  grid9::ColorInflections c;
  // Clears the slots past count as well, so that their descriptions are null.
  std::memset(&c, 0, sizeof c);
  c.count = static_cast<std::int16_t>(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The pointer also goes stale when names is changed or resized, not only when the table is
    // destroyed.
    c.descriptions[i] = const_cast<char*>(names[i].c_str());
    c.colors[i] = colours[i];
  }
  return c;
}

ClassTable ReadClassTable(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail(Format("cannot open %s: %s", path.c_str(), ErrnoText(errno).c_str()));
  ClassTable t;
  std::string line;
  std::vector<std::string> fields;
  int lineNo = 0;
  bool first = true;
  auto error = [&](const std::string& what) { Fail(Format("%s:%d: %s", path.c_str(), lineNo, what.c_str())); };
  while (std::getline(in, line)) {
    ++lineNo;
    // A byte-order mark, as spreadsheet programs write it, is no part of the first line.
    if (lineNo == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (line.find('\0') != std::string::npos) error("the file is not text");
    if (Trim(line).empty()) continue;
    if (!SplitCsv(line, &fields)) error("a quoted name has no closing quote");
    std::int64_t value = 0;
    const std::string valueText = Trim(fields[0]);
    // Only the first line that is not blank may be column names. If it starts with 300 it parses
    // as a number, so it is not skipped but fails the range check below.
    if (first && !ParseInteger(valueText, value)) {
      first = false;  // a line of column names
      continue;
    }
    first = false;
    if (fields.size() != 3) error(Format("expected value,name,colour and found %zu fields", fields.size()));
    if (!ParseInteger(valueText, value) || value < 0 || value >= kMaxClasses)
      error("the value " + Quoted(valueText) + " is not a whole number from 0 to 254 (a cell holds its class's number)");
    const std::string name = Trim(fields[1]);
    if (name.empty()) error("the class has no name");
    if (name.size() > kMaxName) error(Format("the name is longer than %zu characters", kMaxName));
    grid9::RGBQUAD colour;
    if (!grid9::ParseColorText(Trim(fields[2]), &colour)) error("the colour " + Quoted(Trim(fields[2])) + " does not look like #rrggbb");
    const std::size_t v = static_cast<std::size_t>(value);
    if (v < t.names.size() && !t.names[v].empty()) error(Format("the value %lld is given twice", static_cast<long long>(value)));
    // If 5 is the first value read, both vectors grow to 6 entries, and 0 to 4 stay unnamed until
    // a later line fills them.
    if (v >= t.names.size()) {
      t.names.resize(v + 1);
      t.colours.resize(v + 1, grid9::RGBQUAD{0, 0, 0, 0});
    }
    t.names[v] = name;
    t.colours[v] = colour;
  }
  // The loop ends alike at the end of the file and on a read error; bad() tells them apart.
  if (in.bad()) Fail(Format("cannot read %s: %s", path.c_str(), ErrnoText(errno).c_str()));
  if (t.names.empty()) Fail(path + " lists no classes");
  return t;
}

ClassTable ClassTableOf(const grid9::GridHeader& h) {
  ClassTable t;
  // A negative count gives an empty table, and 300 is cut to 255.
  const int count = h.inflections.count > 0 ? std::min<int>(h.inflections.count, kMaxClasses) : 0;
  for (int i = 0; i < count; ++i) {
    const char* d = h.inflections.descriptions[i];
    // A missing description still takes up an entry, so that index i keeps matching the cells that
    // hold i.
    t.names.push_back(d != nullptr ? d : "");
    t.colours.push_back(h.inflections.colors[i]);
  }
  return t;
}

void WriteClassTable(std::FILE* out, const ClassTable& t) {
  std::fputs("value,name,colour\n", out);
  for (std::int32_t i = 0; i < t.Count(); ++i) {
    if (t.names[i].empty()) continue;
    std::fprintf(out, "%d,%s,%s\n", i, CsvField(t.names[i]).c_str(), grid9::ColorText(t.colours[i]).c_str());
  }
}

}  // namespace gridtool
