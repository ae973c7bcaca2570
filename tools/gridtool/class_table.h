// The class table of a classified grid as a CSV file: one line a class,
// "value,name,colour" (colour as #rrggbb; a first line of column names is
// skipped, names may be quoted). Class i of a grid's class list describes
// the cells that hold i, so values are whole numbers from 0 to 254.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <grid9/grid9.h>

namespace gridtool {

struct ClassTable {
  // names[i] and colours[i] describe the cells holding i; an empty name is
  // a value that no class has.
  std::vector<std::string> names;
  std::vector<grid9::RGBQUAD> colours;

  std::int32_t Count() const { return static_cast<std::int32_t>(names.size()); }
  bool Has(double v) const {
    return v >= 0 && v < Count() && v == static_cast<double>(static_cast<std::int32_t>(v)) &&
           !names[static_cast<std::size_t>(v)].empty();
  }
  // A class list for a header; its descriptions point into this table,
  // which must outlive the grid the header makes.
  grid9::ColorInflections Inflections() const;
};

// Reads and checks a class table; a Failure with "path:line: what is wrong".
ClassTable ReadClassTable(const std::string& path);

// The class list of a classified grid's header as a table.
ClassTable ClassTableOf(const grid9::GridHeader& header);

// Writes the table's classes (those with a name), with a line of column
// names first.
void WriteClassTable(std::FILE* out, const ClassTable& table);

}  // namespace gridtool
