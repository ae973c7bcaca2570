// gridtool calc: same-sized grids combined cell by cell through a grid pile.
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
#include "grid_io.h"
#include "interrupt.h"
#include "progress.h"
#include "ramps.h"

namespace gridtool {

namespace {

const char kHelp[] =
    "usage: gridtool calc OUT --op sum|mean|min|max IN... [--storage plain|rle|scaled]\n"
    "                     [--type int|float]\n"
    "\n"
    "Combines grids of one size cell by cell: each cell of OUT is the sum, mean,\n"
    "minimum or maximum of the inputs' cells at that position. Inputs without a\n"
    "value there are left out; where none has one, OUT has none. Grids of\n"
    "different sizes are refused. OUT takes the bounds, coordinate system and\n"
    "null colour of the first input, the real range of the results, and the first\n"
    "input's colour ramp moved onto that range (terrain when it has none).\n"
    "\n"
    "  --op       sum, mean, min or max\n"
    "  --storage  default: the storage of the first input (scaled in place of rle\n"
    "             for mean or float inputs)\n"
    "  --type     default: float for mean or when an input holds floats, else int\n";

enum class Op { kSum, kMean, kMin, kMax };

// Combines the members' values at one position, leaving out cells without a
// value. A member that cannot be read there (a damaged chunk) is noted in
// `unreadable`, which the caller checks after each position.
class Combine : public grid9::PileBaseNoid {
 public:
  explicit Combine(Op o) : op(o) {}
  void Evaluate(grid9::PileValueIterator& values, double& result) override {
    double acc = 0;
    int n = 0;
    for (values.First(); !values.IsDone(); values.Next()) {
      double v = 0;
      if (!values.GetItem(v)) {
        unreadable = true;
        continue;
      }
      if (IsNoValue(v)) continue;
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
    if (n == 0) {
      result = kNoValue;
    } else {
      result = op == Op::kMean ? acc / n : acc;
    }
  }
  void Evaluate(grid9::PileValueIterator& values, std::int32_t& result) override {
    double v = 0;
    Evaluate(values, v);
    result = grid9::detail::TruncateToInt32(v);
  }

  bool unreadable = false;

 private:
  Op op;
};

// Fails naming the input that cannot be read, once a read failed.
[[noreturn]] void FailUnreadable(const std::vector<std::string>& inputs) __attribute__((cold));
void FailUnreadable(const std::vector<std::string>& inputs) {
  std::string names = inputs.front();
  for (std::size_t i = 1; i < inputs.size(); ++i) names += ", " + inputs[i];
  Fail("cannot read " + (inputs.size() == 1 ? names : "one of " + names) + ": " +
       LibraryReason("a cell could not be read (the file is damaged)"));
}

}  // namespace

int RunCalc(const Arguments& arguments) {
  Args args("calc", arguments, {{"op", true}, {"storage", true}, {"type", true}});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(2, 1 + grid9::GridPile::kMaxMembers, "OUT IN...");
  if (!args.Has("op")) args.Usage("--op is required");
  const std::string opName = args.Choice("op", "sum", {"sum", "mean", "min", "max"});
  const Op op = opName == "sum" ? Op::kSum : opName == "mean" ? Op::kMean : opName == "min" ? Op::kMin : Op::kMax;
  args.Choice("storage", "plain", {"plain", "rle", "scaled"});
  if (args.Has("type")) args.Choice("type", "int", {"int", "float"});
  const std::string out = args.Positional()[0];
  const std::vector<std::string> inputs(args.Positional().begin() + 1, args.Positional().end());

  std::vector<grid9::GridHeader> headers;
  bool allIntegers = true;
  for (const std::string& in : inputs) {
    if (in.size() > 259) Fail(in + ": the path is longer than 259 characters");
    RefuseSameFile(in, out);
    headers.push_back(ReadHeaderOrFail(in));
    grid9::GridHeader& h = headers.back();
    const grid9::GridPosition first = headers.front().Size();
    if (h.Size() != first)
      Fail(Format("%s is %d x %d cells but %s is %d x %d; calc combines grids of one size", in.c_str(), h.Size().x,
                  h.Size().y, inputs.front().c_str(), first.x, first.y));
    allIntegers = allIntegers && IntegerCells(h);
  }
  grid9::GridHeader& first = headers.front();
  const grid9::GridPosition size = first.Size();
  const bool integerValues = op != Op::kMean && allIntegers;
  const Layout layout = ChooseLayout(args, first.Compression(), integerValues);
  const bool integers = IntegerCells(layout);

  char coordSys[256];
  first.GetCoordSys(coordSys, sizeof coordSys);
  // The pile's members are library grids, with cache files when compressed.
  OpenGridMark pileOpen;
  grid9::GridPile pile(size, layout.format, layout.compression, grid9::kContinuous, coordSys, first.mbr[0],
                       first.mbr[1], first.mbr[2], first.mbr[3], nullptr, first.nullTransparent, first.nullColor);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    pile.Add(inputs[i].c_str());
    if (!pile.Get(static_cast<std::int16_t>(i)).Open())
      Fail("cannot open " + inputs[i] + ": " +
           LibraryReason("the file is damaged, or another program is writing it"));
  }
  Combine combine(op);
  const std::int64_t total = static_cast<std::int64_t>(size.x) * size.y;

  // First pass: the range of the results.
  double lo = 0, hi = 0;
  bool any = false;
  {
    std::unique_ptr<grid9::PilePosGriderator> values(pile.GetPosIterator(&combine));
    if (!values) Fail("out of memory");
    Progress progress("calc: range", total);
    std::int64_t done = 0;
    for (values->First(); !values->IsDone(); values->Next()) {
      double v = 0;
      if (!values->GetItem(v) || combine.unreadable) FailUnreadable(inputs);
      if (!IsNoValue(v)) {
        if (integers) v = std::nearbyint(v);
        if (!any || v < lo) lo = v;
        if (!any || v > hi) hi = v;
        any = true;
      }
      progress.Update(++done);
    }
  }
  if (integers && (lo < -2147483647.0 || hi > 2147483647.0))
    Fail(Format("the %s reaches %g, beyond 32-bit integer cells (use --type float)", opName.c_str(),
                lo < -2147483647.0 ? lo : hi));

  grid9::ColorInflections ramp = DerivedRamp(first, lo, hi, RampNames()[0]);
  const double mbr[4] = {first.mbr[0], first.mbr[1], first.mbr[2], first.mbr[3]};
  grid9::GridHeader target =
      MakeHeader(size, lo, hi, layout, grid9::kContinuous, coordSys, mbr, &ramp, first.nullTransparent, first.nullColor);

  PendingOutput output(out);
  std::int64_t nulls = 0;
  {
    CreatedGrid result = CreateOrFail(output.TempPath(), out, target);
    {
      grid9::WriteGrideratorPtr cells(result->GetWriteIterator());
      if (cells.operator->() == nullptr) Fail("cannot write the cells of " + out);
      std::unique_ptr<grid9::PilePosGriderator> values(pile.GetPosIterator(&combine));
      if (!values) Fail("out of memory");
      Progress progress("calc", total);
      std::int64_t done = 0;
      cells->First();
      for (values->First(); !values->IsDone(); values->Next()) {
        double v = 0;
        if (!values->GetItem(v) || combine.unreadable) FailUnreadable(inputs);
        if (IsNoValue(v)) ++nulls;
        StoreCell(*cells, v, integers);
        cells->Next();
        progress.Update(++done);
      }
    }
    result.Close();
  }
  output.Commit();
  ReportWritten(out, size, layout, lo, hi, nulls);
  return 0;
}

}  // namespace gridtool
