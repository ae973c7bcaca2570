// gridtool calc: same-sized grids combined cell by cell, by an expression
// (map algebra) or one of the simple operations, row by row.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "args.h"
#include "atomic_output.h"
#include "commands.h"
#include "errors.h"
#include "expr_eval.h"
#include "expr_parse.h"
#include "grid_io.h"
#include "parallel.h"
#include "ramps.h"
#include "row_input.h"
#include "row_output.h"
#include "text_format.h"

namespace gridtool {

namespace {

const char kHelp[] =
    "usage: gridtool calc OUT --expr EXPRESSION NAME=IN... [options]\n"
    "       gridtool calc OUT --op sum|mean|min|max IN... [--skip-nodata] [options]\n"
    "\n"
    "Combines grids of one size cell by cell. With --expr each cell of OUT is the\n"
    "expression's value over the inputs' cells at that position, the inputs named\n"
    "as NAME=IN (a letter or _, then letters, digits or _), for instance\n"
    "  gridtool calc diff.grid9 --expr \"(A - B) * 2\" A=dem.grid9 B=smooth.grid9\n"
    "\n"
    "  numbers, names, ( ), unary -, * /, + -, < <= > >= == !=, not, and, or\n"
    "  (from the tightest to the loosest), if(c, a, b), min(a, b, ...),\n"
    "  max(a, b, ...), abs(a), sqrt(a), log(a), exp(a), pow(a, b), isnull(a)\n"
    "\n"
    "Comparisons and the logical words give 1 or 0; a value other than 0 is true.\n"
    "A cell where an input the expression uses has no value has no value, unless\n"
    "the expression tests that input with isnull: then the input is without a value\n"
    "only where it is used (isnull(a) is 1 there, other operations give no value,\n"
    "if() takes only the branch it chooses). A division by zero, the square root or\n"
    "logarithm of a negative number and a result beyond the floating-point range\n"
    "give no value.\n"
    "\n"
    "With --op each cell of OUT is the sum, mean, minimum or maximum of the inputs'\n"
    "cells; where one of them has no value OUT has none (with --skip-nodata those\n"
    "inputs are left out, and only where none has a value OUT has none).\n"
    "\n"
    "Grids of different sizes are refused, and so are grids of one size with other\n"
    "bounds unless --ignore-bounds. OUT takes the bounds, coordinate system and null\n"
    "colour of the first input, the real range of the results, and the first\n"
    "input's colour ramp moved onto that range (terrain when it has none).\n"
    "\n"
    "  --expr           the expression\n"
    "  --op             sum, mean, min or max\n"
    "  --skip-nodata    --op leaves out inputs without a value\n"
    "  --ignore-bounds  combine grids of one size whatever their bounds\n"
    "  --storage        default: the storage of the first input (scaled in place\n"
    "                   of rle for floating-point results)\n"
    "  --type           default: int when the result is a whole number everywhere\n"
    "                   (integer inputs and constants, no /, sqrt, log, exp or pow;\n"
    "                   --op: not mean), else float; int rounds\n"
    "  --threads N      threads to use (default: GRIDTOOL_THREADS, else the cores)\n";

enum class Op { kSum, kMean, kMin, kMax };

// An input as given on the command line.
struct Input {
  std::string name;  // empty for --op
  std::string path;
};

std::string BoundsText(const double mbr[4]) {
  return Format("%.10g %.10g .. %.10g %.10g", mbr[0], mbr[1], mbr[2], mbr[3]);
}

// Bounds that differ by more than rounding noise of the coordinates.
bool SameBounds(const double a[4], const double b[4]) {
  // The tolerance follows the largest extent or coordinate of a: where that is 500000, bounds may
  // differ by 0.0005. RunCalc passes the first input as a, so every input is measured on the same
  // scale. The 1e-300 is a floor for bounds that are all zero.
  const double scale = std::max({std::fabs(a[2] - a[0]), std::fabs(a[3] - a[1]), std::fabs(a[0]), std::fabs(a[1]),
                                 std::fabs(a[2]), std::fabs(a[3]), 1e-300});
  for (int i = 0; i < 4; ++i) {
    // Written as a negated <= so that a NaN bound counts as different; a plain > would be false
    // for it and let it pass.
    if (!(std::fabs(a[i] - b[i]) <= 1e-9 * scale)) return false;
  }
  return true;
}

// The rows of a band for --op.
class OpRows : public BandRows {
 public:
  OpRows(const std::vector<std::unique_ptr<RowInput>>& inputs, Op o, bool skip, std::int32_t w)
      : op(o), skipMissing(skip), width(w), rows(inputs.size()) {
    for (const auto& in : inputs) readers.emplace_back(new RowReader(*in));
  }
  void Row(std::int32_t y, double* out) override {
    // The row pointers are fetched anew for each y. They belong to the readers and are not freed
    // here.
    for (std::size_t i = 0; i < readers.size(); ++i) rows[i] = readers[i]->Row(y);
    for (std::int32_t x = 0; x < width; ++x) {
      // For the cells 2, no value and 5 under mean, skipMissing gives (2 + 5) / 2 = 3.5. Without
      // it the scan stops at the second input and the cell has no value.
      double acc = 0;
      int n = 0;
      bool missing = false;
      for (const double* row : rows) {
        const double v = row[x];
        if (IsNoValue(v)) {
          if (skipMissing) continue;
          missing = true;
          break;
        }
        // The first value found replaces the initial 0, which would otherwise win as the minimum
        // of 3 and 5. Because n counts values and not inputs, this works when leading inputs were
        // skipped, and it is the right divisor for the mean.
        if (n == 0) {
          acc = v;
        } else if (op == Op::kMin) {
          acc = std::min(acc, v);
        } else if (op == Op::kMax) {
          acc = std::max(acc, v);
        } else {
          acc += v;
        }
        ++n;
      }
      // Testing n == 0 before the mean keeps a cell whose inputs were all skipped from dividing by
      // zero.
      out[x] = missing || n == 0 ? kNoValue : op == Op::kMean ? acc / n : acc;
    }
  }

 private:
  Op op;
  bool skipMissing;
  std::int32_t width;
  std::vector<std::unique_ptr<RowReader>> readers;
  std::vector<const double*> rows;
};

// The rows of a band for --expr; inputs the expression does not use are null.
class ExprRows : public BandRows {
 public:
  ExprRows(const std::vector<std::unique_ptr<RowInput>>& inputs, const Program& program, std::int32_t w)
      : run(program, w), rows(inputs.size(), nullptr) {
    // An unused input still gets a slot, with a null reader, so that readers, rows and the
    // program's inputs share one numbering.
    for (const auto& in : inputs) readers.emplace_back(in ? new RowReader(*in) : nullptr);
  }
  void Row(std::int32_t y, double* out) override {
    for (std::size_t i = 0; i < readers.size(); ++i) {
      if (readers[i]) rows[i] = readers[i]->Row(y);
    }
    run.Run(rows, out);
  }

 private:
  // Held by the band's own object, as the readers are, so two bands never evaluate through the
  // same RowProgram.
  RowProgram run;
  std::vector<std::unique_ptr<RowReader>> readers;
  std::vector<const double*> rows;
};

}  // namespace

// Runs from cheap checks to costly work: options, input names, the headers' sizes and bounds, then
// the expression and the layout. The inputs' cells are opened only after that, and the output
// last, so a mistake in the command line or a mismatch between inputs ends the command before any
// output is begun.
int RunCalc(const Arguments& arguments) {
  Args args("calc", arguments,
            {{"op", true}, {"expr", true}, {"skip-nodata", false}, {"ignore-bounds", false}, {"storage", true},
             {"type", true}, {kThreadsOption, true}});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  const bool useExpr = args.Has("expr");
  if (useExpr && args.Has("op")) args.Usage("give --expr or --op, not both");
  if (!useExpr && !args.Has("op")) args.Usage("--expr or --op is required");
  if (useExpr && args.Has("skip-nodata")) args.Usage("--skip-nodata goes with --op; in an expression use isnull");
  // OUT is one of the positional arguments, so this allows from one input up to kMaxMembers of
  // them.
  args.RequirePositional(2, 1 + grid9::GridPile::kMaxMembers, useExpr ? "OUT NAME=IN..." : "OUT IN...");
  const std::string opName = useExpr ? "expression" : args.Choice("op", "sum", {"sum", "mean", "min", "max"});
  // With --expr this comes out as kMax, which has no effect: op is used only where useExpr is
  // false.
  const Op op = opName == "sum" ? Op::kSum : opName == "mean" ? Op::kMean : opName == "min" ? Op::kMin : Op::kMax;
  // The result is dropped, as the call serves only to check the option before any file is read.
  args.Choice("storage", "plain", {"plain", "rle", "scaled"});
  if (args.Has("type")) args.Choice("type", "int", {"int", "float"});
  const int threads = ThreadCount(args);
  grid9::SetEncodingThreads(threads);  // a run-length output's chunks
  const std::string out = args.Positional()[0];

  std::vector<Input> inputs;
  std::vector<std::string> names;
  for (std::size_t i = 1; i < args.Positional().size(); ++i) {
    const std::string& a = args.Positional()[i];
    // With --op the whole argument is the path, even when it contains an equals sign.
    Input in{"", a};
    if (useExpr) {
      // Split at the first equals sign, so the path may contain more: A=x=1.grid9 gives the name A
      // and the path x=1.grid9.
      const std::size_t eq = a.find('=');
      if (eq == std::string::npos) args.Usage(Quoted(a) + " is not NAME=IN: name each input of an expression");
      in.name = a.substr(0, eq);
      in.path = a.substr(eq + 1);
      if (!IsInputName(in.name))
        args.Usage(Quoted(in.name) + " cannot name an input: a letter or _, then letters, digits or _, and not "
                   "a word of the expression language");
      if (std::find(names.begin(), names.end(), in.name) != names.end())
        args.Usage("the name '" + in.name + "' is given twice");
      if (in.path.empty()) args.Usage("the input " + in.name + " has no file");
      names.push_back(in.name);
    }
    // From here on the position in this list identifies an input: headers, integerInputs and
    // opened use the same index, and so does names under --expr.
    inputs.push_back(in);
  }

  std::vector<grid9::GridHeader> headers;
  std::vector<bool> integerInputs;
  for (const Input& in : inputs) {
    if (in.path.size() > 259) Fail(in.path + ": the path is longer than 259 characters");
    RefuseSameFile(in.path, out);
    headers.push_back(ReadHeaderOrFail(in.path));
    grid9::GridHeader& h = headers.back();
    // Taken again in each round, after the push_back, because a growing vector moves its headers
    // and would leave an earlier reference dangling.
    grid9::GridHeader& head = headers.front();
    const grid9::GridPosition first = head.Size();
    if (h.Size() != first)
      Fail(Format("%s is %d x %d cells but %s is %d x %d; calc combines grids of one size", in.path.c_str(),
                  h.Size().x, h.Size().y, inputs.front().path.c_str(), first.x, first.y));
    if (!args.Has("ignore-bounds") && !SameBounds(head.mbr, h.mbr))
      Fail(Format("%s lies at %s but %s at %s; use --ignore-bounds to combine them cell by cell", in.path.c_str(),
                  BoundsText(h.mbr).c_str(), inputs.front().path.c_str(), BoundsText(head.mbr).c_str()));
    integerInputs.push_back(IntegerCells(h));
  }

  Program program;
  if (useExpr) {
    try {
      program = ParseExpression(args.Text("expr", ""), names, integerInputs);
    } catch (const ExprError& e) {
      args.Usage(Format("--expr: column %d: %s", e.column, e.message.c_str()));
    }
  }
  const bool allIntegers = std::all_of(integerInputs.begin(), integerInputs.end(), [](bool b) { return b; });
  // Sums, minima and maxima of whole numbers are whole, but the mean of 1 and 2 is 1.5. For an
  // expression the parser has worked this out from integerInputs.
  const bool integerValues = useExpr ? program.integer : op != Op::kMean && allIntegers;

  // This reference can be kept because no header is added after this point.
  grid9::GridHeader& first = headers.front();
  const grid9::GridPosition size = first.Size();
  const Layout layout = ChooseLayout(args, first.Compression(), integerValues);
  // Tells how the cells will be stored, while integerValues tells what the results are. The two
  // differ for a mean written with --type int.
  const bool integers = IntegerCells(layout);

  // Only the inputs the expression uses are read.
  std::vector<std::unique_ptr<RowInput>> opened;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The empty slot keeps the later inputs at their index; ExprRows and the loading callback both
    // test for it.
    if (useExpr && !program.used[i]) {
      opened.emplace_back();
      continue;
    }
    opened.emplace_back(new RowInput(inputs[i].path, threads));
  }
  const bool skip = args.Has("skip-nodata");
  // Counts the inputs that are read, not those given: with three named and two used, RowsPerBand
  // gets 2.
  const std::size_t reading = static_cast<std::size_t>(
      std::count_if(opened.begin(), opened.end(), [](const std::unique_ptr<RowInput>& in) { return in != nullptr; }));
  // The first callback loads a range of rows from each opened input, and the second makes the
  // object that computes rows from them. Both capture opened, program and size by reference, so
  // these must stay alive and unchanged until ComputeInto returns. Inside the callbacks, first is
  // a row number and hides the header of that name.
  ComputedGrid results(
      size, threads, RowsPerBand(size.x, reading), integers, "calc",
      [&](std::int32_t first, std::int32_t last) {
        for (const auto& in : opened) {
          if (in) in->Load(first, last);
        }
      },
      [&](std::int32_t, std::int32_t) -> std::unique_ptr<BandRows> {
        // The range is ignored because Row is told its y on each call; a new object is made each
        // time, so readers and row pointers are not shared between bands.
        if (useExpr) return std::unique_ptr<BandRows>(new ExprRows(opened, program, size.x));
        return std::unique_ptr<BandRows>(new OpRows(opened, op, skip, size.x));
      });
  char coordSys[256];
  first.GetCoordSys(coordSys, sizeof coordSys);
  // Copied out, as are the coordinate system and the null colour, so OUT lies where the first
  // input lies even when --ignore-bounds let in others.
  const double mbr[4] = {first.mbr[0], first.mbr[1], first.mbr[2], first.mbr[3]};
  // No ramp is given yet, since it depends on the range of the results; the callback passed to
  // ComputeInto sets both range and colours.
  grid9::GridHeader target =
      MakeHeader(size, 0, 0, layout, grid9::kContinuous, coordSys, mbr, nullptr, first.nullTransparent, first.nullColor);

  // The cells go to TempPath(), and Commit() is reached only when everything before it has
  // succeeded.
  PendingOutput output(out);
  results.ComputeInto(
      output.TempPath(), out, target,
      [&](grid9::GridHeader& header, double lo, double hi) {
        header.minVal = lo;
        header.maxVal = hi;
        header.SetColors(DerivedRamp(first, lo, hi, RampNames()[0]));
      },
      [&](double v) {
        // Two cells of 2000000000 added with --op sum get here, for instance, as 4000000000 is
        // more than the 2147483647 a 32-bit cell can hold.
        return Format("the %s reaches %s, beyond 32-bit integer cells (use --type float)", opName.c_str(),
                      ShortestNumber(v).c_str());
      });
  // Releases the inputs before the output is put in place. This cannot move up, since the
  // callbacks read through opened during ComputeInto.
  opened.clear();
  output.Commit();
  ReportWritten(out, size, layout, results.Lo(), results.Hi(), results.Nulls());
  return 0;
}

}  // namespace gridtool
