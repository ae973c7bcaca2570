/*
 * Evaluates a stack program one row of cells at a time. The constructor allocates the stack rows
 * and notes which inputs must have a value; Run then pushes constants and inputs, lets operators
 * overwrite their lowest operand row, and copies the row that remains to the output. Missing cells
 * turn from kNoValue into NaN on the way in and back on the way out, so that sums and products
 * carry them along unaided. The stack rows are reused from call to call, so one object must not
 * run two rows at once.
 */
#include "expr_eval.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "grid_io.h"

namespace gridtool {

namespace {

// Inside the program a value that is missing is a NaN: every operation
// passes it on, only isnull and the branch if() does not take drop it.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// Overflow, such as exp(1000), gives infinity; turning it into a NaN makes it a missing result.
inline double Finite(double v) { return std::isfinite(v) ? v : kMissing; }
inline bool Missing(double v) { return std::isnan(v); }

template <typename F>
void Unary(double* a, std::int32_t n, F f) {
  for (std::int32_t x = 0; x < n; ++x) a[x] = f(a[x]);
}

template <typename F>
void Binary(double* a, const double* b, std::int32_t n, F f) {
  for (std::int32_t x = 0; x < n; ++x) a[x] = f(a[x], b[x]);
}

template <typename F>
void Compare(double* a, const double* b, std::int32_t n, F f) {
  // The explicit test is needed because comparing with a NaN yields false, or true for !=, which
  // would turn a missing operand into a valid 0 or 1.
  for (std::int32_t x = 0; x < n; ++x) a[x] = Missing(a[x]) || Missing(b[x]) ? kMissing : (f(a[x], b[x]) ? 1.0 : 0.0);
}

}  // namespace

// The program is kept by reference and must outlive this object. At least one stack row exists
// even for depth 0, since Run reads stack[0].
RowProgram::RowProgram(const Program& p, std::int32_t w) : program(p), width(w) {
  stack.resize(static_cast<std::size_t>(std::max(p.depth, 1)), std::vector<double>(static_cast<std::size_t>(w)));
  for (std::size_t i = 0; i < p.used.size(); ++i) {
    // In if(isnull(a), b, a), a is tested and b is strict: where a is missing and b is 7 the
    // result is 7, but where b is missing the cell is missing even if a has a value.
    if (p.used[i] && !p.tested[i]) strictInputs.push_back(static_cast<int>(i));
  }
}

void RowProgram::Run(const std::vector<const double*>& inputs, double* out) {
  const std::int32_t n = width;
  std::size_t sp = 0;  // rows on the stack
  for (const Instruction& in : program.code) {
    switch (in.op) {
      case OpCode::kConst:
        std::fill(stack[sp].begin(), stack[sp].end(), in.value);
        ++sp;
        continue;
      case OpCode::kInput: {
        const double* row = inputs[static_cast<std::size_t>(in.input)];
        double* top = stack[sp].data();
        for (std::int32_t x = 0; x < n; ++x) top[x] = IsNoValue(row[x]) ? kMissing : row[x];
        ++sp;
        continue;
      }
      case OpCode::kIf: {
        double* c = stack[sp - 3].data();
        const double* a = stack[sp - 2].data();
        const double* b = stack[sp - 1].data();
        // Both branches are already computed for the whole row, so this merely picks between them
        // cell by cell; a NaN in the branch not picked is left behind.
        for (std::int32_t x = 0; x < n; ++x) c[x] = Missing(c[x]) ? kMissing : c[x] != 0 ? a[x] : b[x];
        sp -= 2;
        continue;
      }
      default:
        break;
    }
    double* a = stack[sp - 1].data();
    switch (in.op) {
      case OpCode::kNeg: Unary(a, n, [](double v) { return -v; }); continue;
      case OpCode::kNot: Unary(a, n, [](double v) { return Missing(v) ? kMissing : v == 0 ? 1.0 : 0.0; }); continue;
      case OpCode::kAbs: Unary(a, n, [](double v) { return std::fabs(v); }); continue;
      case OpCode::kSqrt: Unary(a, n, [](double v) { return v < 0 ? kMissing : std::sqrt(v); }); continue;
      case OpCode::kLog: Unary(a, n, [](double v) { return v <= 0 ? kMissing : std::log(v); }); continue;
      case OpCode::kExp: Unary(a, n, [](double v) { return Finite(std::exp(v)); }); continue;
      case OpCode::kIsNull: Unary(a, n, [](double v) { return Missing(v) ? 1.0 : 0.0; }); continue;
      default:
        break;
    }
    // Two operands: the result replaces the first.
    a = stack[sp - 2].data();
    const double* b = stack[sp - 1].data();
    --sp;
    switch (in.op) {
      case OpCode::kAdd: Binary(a, b, n, [](double u, double v) { return Finite(u + v); }); break;
      case OpCode::kSub: Binary(a, b, n, [](double u, double v) { return Finite(u - v); }); break;
      case OpCode::kMul: Binary(a, b, n, [](double u, double v) { return Finite(u * v); }); break;
      case OpCode::kDiv: Binary(a, b, n, [](double u, double v) { return v == 0 ? kMissing : Finite(u / v); }); break;
      case OpCode::kPow: Binary(a, b, n, [](double u, double v) { return Finite(std::pow(u, v)); }); break;
      case OpCode::kMin:
        // std::min(5, NaN) would return 5, so a missing operand has to be tested for first.
        Binary(a, b, n, [](double u, double v) { return Missing(u) || Missing(v) ? kMissing : std::min(u, v); });
        break;
      case OpCode::kMax:
        Binary(a, b, n, [](double u, double v) { return Missing(u) || Missing(v) ? kMissing : std::max(u, v); });
        break;
      case OpCode::kLt: Compare(a, b, n, [](double u, double v) { return u < v; }); break;
      case OpCode::kLe: Compare(a, b, n, [](double u, double v) { return u <= v; }); break;
      case OpCode::kGt: Compare(a, b, n, [](double u, double v) { return u > v; }); break;
      case OpCode::kGe: Compare(a, b, n, [](double u, double v) { return u >= v; }); break;
      case OpCode::kEq: Compare(a, b, n, [](double u, double v) { return u == v; }); break;
      case OpCode::kNe: Compare(a, b, n, [](double u, double v) { return u != v; }); break;
      case OpCode::kAnd: Compare(a, b, n, [](double u, double v) { return u != 0 && v != 0; }); break;
      case OpCode::kOr: Compare(a, b, n, [](double u, double v) { return u != 0 || v != 0; }); break;
      default: break;
    }
  }
  // The parser's steps leave exactly one row, at the bottom of the stack.
  const double* result = stack[0].data();
  for (std::int32_t x = 0; x < n; ++x) out[x] = Missing(result[x]) ? kNoValue : result[x];
  for (int i : strictInputs) {
    const double* row = inputs[static_cast<std::size_t>(i)];
    for (std::int32_t x = 0; x < n; ++x) {
      if (IsNoValue(row[x])) out[x] = kNoValue;
    }
  }
}

}  // namespace gridtool
