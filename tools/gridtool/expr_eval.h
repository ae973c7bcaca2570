// Runs a parsed calc expression over whole rows: each step of the program
// works on a row of doubles at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "expr_parse.h"

namespace gridtool {

// One per thread: holds the rows of the program's stack.
class RowProgram {
 public:
  RowProgram(const Program& program, std::int32_t width);

  // Computes one row. inputs[i] is the row of input i (kNoValue for a cell
  // without a value; may be null for an input the expression does not use).
  // A result without a value (an input without one, a division by zero, the
  // root or logarithm of a negative, a result beyond the doubles) is
  // kNoValue. A cell where an input that isnull does not test has no value
  // has none; an input that isnull tests is "no value" only as an operand.
  void Run(const std::vector<const double*>& inputs, double* out);

 private:
  const Program& program;
  std::int32_t width;
  std::vector<std::vector<double>> stack;
  std::vector<int> strictInputs;  // used and never tested with isnull
};

}  // namespace gridtool
