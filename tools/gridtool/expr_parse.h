// The map algebra of calc: an expression over named input grids, parsed
// once into a program that is run over whole rows (expr_eval.h).
//
//   or  and  not  < <= > >= == !=  + -  * /  unary -   (lowest to highest)
//   numbers, input names, (...), if(c, a, b), min(a, b, ...), max(a, b, ...),
//   abs(a), sqrt(a), log(a), exp(a), pow(a, b), isnull(a)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gridtool {

enum class OpCode : std::uint8_t {
  kConst, kInput,
  kNeg, kNot, kAbs, kSqrt, kLog, kExp, kIsNull,
  kAdd, kSub, kMul, kDiv, kPow, kMin, kMax,
  kLt, kLe, kGt, kGe, kEq, kNe, kAnd, kOr,
  kIf,
};

// One step of the program: pops its operands off a stack of rows and
// pushes its result.
struct Instruction {
  OpCode op;
  double value = 0;  // kConst
  int input = 0;     // kInput: index into the names given to the parser
};

struct Program {
  std::vector<Instruction> code;  // operands before their operation
  int depth = 0;                  // the deepest the stack of rows gets
  bool integer = true;            // every result is a whole number
  std::vector<bool> used;         // per input: appears in the expression
  std::vector<bool> tested;       // per input: appears inside isnull(...)
};

// A fault in the expression: its 1-based column and what is wrong.
struct ExprError {
  int column;
  std::string message;
};

// True for a name an input may have: a letter or '_', then letters, digits
// or '_', and not a word of the language (and, or, not, a function's name).
bool IsInputName(const std::string& name);

// Parses the expression over the inputs `names` (whose cells are integers
// where integerInputs says so). Throws ExprError.
Program ParseExpression(const std::string& text, const std::vector<std::string>& names,
                        const std::vector<bool>& integerInputs);

}  // namespace gridtool
