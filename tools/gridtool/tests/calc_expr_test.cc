// calc --expr: map algebra over named grids, checked against values worked
// out by hand; the no-value rule and isnull, the output type, refused
// misplaced grids and faults in the expression.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

// The tables compare and count this marker with ==, so it has to be a number equal to itself,
// which a NaN would not be.
constexpr double N = kNoValue;

// Makes a 2 by 2 recipe whose corner mbr[2], mbr[3] is 200, 100; mbr[0] and mbr[1] keep the
// recipe's defaults. Inputs that share these bounds can be combined without --ignore-bounds, so a
// test of misplaced grids changes mbr afterwards.
GridRecipe Grid(std::vector<double> values, grid9::CellFormat format = grid9::kLongCells) {
  GridRecipe s;
  s.columns = 2;
  s.rows = 2;
  s.values = std::move(values);
  s.format = format;
  s.mbr[2] = 200;
  s.mbr[3] = 100;
  s.coordSys = "grid";
  s.minVal = -100;
  s.maxVal = 100;
  return s;
}

// GoogleTest builds a new fixture for each test, so the four inputs are made afresh every time,
// but the cases inside one test share a single output path. A case that expects no output file
// must therefore not follow one that left a file there, unless the file is removed in between.
class CalcExpr : public ::testing::Test {
 protected:
  // The values are picked for the edge cases: B holds 0 in its second cell and -1 in its third,
  // for division, logarithms and roots, and F has halves that show how ties round. A failed ASSERT
  // here keeps the test body from running on missing inputs.
  void SetUp() override {
    ASSERT_TRUE(MakeGrid(dir.File("a.grid9"), Grid({1, 2, 3, 4})));
    ASSERT_TRUE(MakeGrid(dir.File("b.grid9"), Grid({4, 0, -1, 2})));
    ASSERT_TRUE(MakeGrid(dir.File("f.grid9"), Grid({0.5, -1.5, 2.25, 9}, grid9::kDoubleCells)));
    GridRecipe holes = Grid({5, N, 7, N});
    holes.compression = grid9::kRunLength;  // inputs of any storage kind
    ASSERT_TRUE(MakeGrid(dir.File("n.grid9"), holes));
  }

  // Runs calc over A, B, F and H (with cells without a value); the result
  // and its cells.
  ToolResult Calc(const std::string& expr, std::vector<std::string> extra = {}) {
    // All four inputs are passed whatever the expression uses, so every case also covers unused
    // inputs. The order matters: the unknown-name message is expected to list A, B, F, H, and the
    // output takes its bounds from the first input.
    std::vector<std::string> args = {"calc", Out(), "--expr", expr, "A=" + dir.File("a.grid9"),
                                     "B=" + dir.File("b.grid9"), "F=" + dir.File("f.grid9"),
                                     "H=" + dir.File("n.grid9")};
    // The extra options land behind the inputs, so these cases also need the tool to accept
    // options after its positional arguments.
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
  }
  std::string Out() const { return dir.File("out.grid9"); }

  TempDir dir;
};

// Expected values stand in cell order. For (A - B) * 2 the cells are (1 - 4) * 2 = -6, (2 - 0) * 2
// = 4, (3 + 1) * 2 = 8 and (4 - 2) * 2 = 4.
TEST_F(CalcExpr, ValuesAsWorkedOutByHand) {
  const double e = std::exp(1.0);
  const struct {
    const char* expr;
    std::vector<double> expected;
    bool integer;  // the output holds integer cells
  } cases[] = {
      {"(A - B) * 2", {-6, 4, 8, 4}, true},
      {"A + B * 2 - 1", {8, 1, 0, 7}, true},      // * before + and -
      {"(A + B) * (2 - 1)", {5, 2, 2, 6}, true},
      {"A - B - 1", {-4, 1, 3, 1}, true},        // left to right
      {"-A * -2", {2, 4, 6, 8}, true},
      {"2 * -B + +A", {-7, 2, 5, 0}, true},
      {"A / 2", {0.5, 1, 1.5, 2}, false},
      {"A / 2 * 4", {2, 4, 6, 8}, false},
      {"F * 2", {1, -3, 4.5, 18}, false},
      {"A < B", {1, 0, 0, 0}, true},
      {"A <= 2", {1, 1, 0, 0}, true},
      {"A > B + 1", {0, 1, 1, 1}, true},
      {"A >= 3 == 1", {0, 0, 1, 1}, true},        // comparisons before ==, left to right
      {"A == 2 or B == 2", {0, 1, 0, 1}, true},
      {"A != 1 and B >= 0", {0, 1, 0, 1}, true},
      {"not A > 2", {1, 1, 0, 0}, true},          // not (A > 2)
      {"not B", {0, 1, 0, 0}, true},
      {"A == 1 or A == 4 and B == 0", {1, 0, 0, 0}, true},  // and before or
      {"if(A > 2, A, B)", {4, 0, 3, 4}, true},
      {"if(B, 10, 20)", {10, 20, 10, 10}, true},
      {"if(A > 2, F, 0)", {0, 0, 2.25, 9}, false},
      {"min(A, B)", {1, 0, -1, 2}, true},
      {"max(A, B, 3)", {4, 3, 3, 4}, true},
      {"abs(B - A)", {3, 2, 4, 2}, true},
      {"abs(F)", {0.5, 1.5, 2.25, 9}, false},
      {"sqrt(A * A * 4)", {2, 4, 6, 8}, false},
      {"log(exp(A))", {1, 2, 3, 4}, false},
      {"exp(A - A + 1)", {e, e, e, e}, false},
      {"pow(A, 2) + pow(2, B)", {17, 5, 9.5, 20}, false},
      {"2.5 + A", {3.5, 4.5, 5.5, 6.5}, false},
      {"1e2 - A", {99, 98, 97, 96}, false},
      {"7", {7, 7, 7, 7}, true},
      {"A*B-F*0", {4, 0, -3, 8}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    ToolResult r = Calc(c.expr);
    // Stops the whole test at the first failing run, since reading on would find no output or the
    // one left by the case before.
    ASSERT_EQ(r.status, 0) << r.err;
    GridContents g = ReadGrid(Out());
    ASSERT_EQ(g.values.size(), 4u);
    // This comparison allows a few units in the last place, which log(exp(A)) and the powers may
    // need.
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(g.values[i], c.expected[i]) << i;
    // The cell type follows from the expression, not from the results: A / 2 * 4 gives only whole
    // numbers yet must be stored as doubles, because it divides. A fractional constant, an
    // exponent as in 1e2, or a use of F has the same effect, even where F is multiplied by 0.
    EXPECT_EQ(g.header.DataFormat(), c.integer ? grid9::kLongCells : grid9::kDoubleCells);
    EXPECT_STREQ(g.header.coordSys, "grid");
    EXPECT_EQ(g.header.mbr[2], 200);
  }
}

// An input that isnull does not test blanks the result wherever the expression uses it. Once
// isnull tests it, the branch taken decides: if(isnull(H), -1, H) is -1 in the second cell. A
// value missing through arithmetic also counts only in the branch taken, so if(B == 0, 0, A / B)
// gives 0 where B is 0.
TEST_F(CalcExpr, NoValuePropagatesUnlessTestedWithIsNull) {
  // H is 5 . 7 . (no value in the second and fourth cells).
  const struct {
    const char* expr;
    std::vector<double> expected;
  } cases[] = {
      {"H + A", {6, N, 10, N}},
      {"A * 0 + H * 0", {0, N, 0, N}},
      {"if(A > 10, H, A)", {1, N, 3, N}},            // a use in a branch not taken still counts
      {"A", {1, 2, 3, 4}},                            // H given but unused
      {"isnull(H)", {0, 1, 0, 1}},
      {"if(isnull(H), -1, H)", {5, -1, 7, -1}},
      {"if(isnull(H), A, H + A)", {6, 2, 10, 4}},
      {"isnull(H) + H", {5, N, 7, N}},                // outside isnull H still has no value
      {"if(not isnull(H), H, 0) * 2", {10, 0, 14, 0}},
      {"isnull(A / B)", {0, 1, 0, 0}},                // division by zero
      {"isnull(sqrt(B))", {0, 0, 1, 0}},
      {"A / B", {0.25, N, -3, 2}},
      {"sqrt(B)", {2, 0, N, std::sqrt(2.0)}},
      {"log(B)", {std::log(4.0), N, N, std::log(2.0)}},
      {"pow(B, -1)", {0.25, N, -1, 0.5}},             // 0 to the power -1 is infinite
      {"exp(A * 1000)", {N, N, N, N}},                // beyond the doubles
      {"exp(A * 1000) * 0", {N, N, N, N}},
      {"if(B == 0, 0, A / B)", {0.25, 0, -3, 2}},
      // a comparison whose operand was computed as no value (log of 0 and
      // of -1) has none either, on either side
      {"log(B) > 0", {1, N, N, 1}},
      {"0 < log(B)", {1, N, N, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    ToolResult r = Calc(c.expr);
    ASSERT_EQ(r.status, 0) << r.err;
    GridContents g = ReadGrid(Out());
    ASSERT_EQ(g.values.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(g.values[i], c.expected[i]) << i;
    // The count comes from the expected cells, so the tool's summary is checked against the table:
    // for H + A it has to report 2.
    const long nulls = std::count(c.expected.begin(), c.expected.end(), N);
    if (nulls > 0) {
      EXPECT_NE(r.out.find(std::to_string(nulls) + " without a value"), std::string::npos) << r.out;
    }
  }
}

// Without --type the expression picks the cell type, and --storage picks how cells are packed. A /
// 4 with rle needs scaled run-length cells: they report the integer format although they read back
// as 0.25 and 0.5.
TEST_F(CalcExpr, TypeAndStorageFollowTheExpressionOrTheOptions) {
  const struct {
    std::string expr;
    std::vector<std::string> options;
    std::vector<double> expected;
    grid9::CellFormat format;
    grid9::CellCompression compression;
  } cases[] = {
      {"A / 2", {"--type", "int"}, {0, 1, 2, 2}, grid9::kLongCells, grid9::kUncompressed},  // rounded, ties to even
      {"A + B", {"--type", "float"}, {5, 2, 2, 6}, grid9::kDoubleCells, grid9::kUncompressed},
      {"A + B", {"--storage", "rle"}, {5, 2, 2, 6}, grid9::kLongCells, grid9::kRunLength},
      {"A / 4", {"--storage", "rle"}, {0.25, 0.5, 0.75, 1}, grid9::kLongCells, grid9::kScaledRunLength},
      {"F", {"--storage", "plain", "--type", "int"}, {0, -2, 2, 9}, grid9::kLongCells, grid9::kUncompressed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    ToolResult r = Calc(c.expr, c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    GridContents g = ReadGrid(Out());
    EXPECT_EQ(g.header.DataFormat(), c.format);
    EXPECT_EQ(g.header.Compression(), c.compression);
    ASSERT_EQ(g.values.size(), 4u);
    // Scaled cells hold fractions only to the precision of their scale, hence the wider tolerance
    // than in the other tests.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(g.values[i], c.expected[i], 1e-3) << i;
  }
  // Beyond 32-bit integer cells.
  std::remove(Out().c_str());
  // The first cell, 2000000000, still fits below the 32-bit limit of 2147483647; the second,
  // 4000000000, does not. The run has to fail although part of the results could be stored.
  ToolResult big = Calc("A * 2000000000");
  EXPECT_EQ(big.status, 1);
  EXPECT_TRUE(OneErrorLine(big.err, "beyond 32-bit integer cells (use --type float)")) << big.err;
  // Means something only because the file left by the loop above was removed first: a failed run
  // must not leave an output behind.
  EXPECT_FALSE(grid9::testing::Exists(Out()));
  // The value in full, as an integer.
  ToolResult over = Calc("A + 2147483648");
  EXPECT_EQ(over.status, 1);
  // Every cell is too large here, from 2147483649 up; the message has to give the largest, 4 +
  // 2147483648 = 2147483652, with all its digits.
  EXPECT_TRUE(OneErrorLine(over.err, "the expression reaches 2147483652, beyond")) << over.err;
}

// Expressions far longer or deeper than anyone writes by hand: chains and
// runs of signs work at any length, nesting has a limit with its own
// message, and none of them crashes the tool.
TEST_F(CalcExpr, LongChainsWorkAndDeepNestingIsRefused) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Repeated signs and nots reduce by parity. A - 1 is 0, 1, 2, 3, so an even run of nots gives 0,
  // 1, 1, 1 and one more not flips that to 1, 0, 0, 0. The pair with 1000 and 1001 parentheses
  // pins the nesting limit exactly; a change to the limit must change both, and the message below.
  const struct {
    std::string what;
    std::string expr;
    std::vector<double> expected;  // empty: refused
  } cases[] = {
      {"60,001 terms", repeat("A+", 60000) + "A", {60001, 120002, 180003, 240004}},
      {"60,001 factors of 1", repeat("1*", 60000) + "A", {1, 2, 3, 4}},
      {"100,000 minus signs", repeat("-", 100000) + "A", {1, 2, 3, 4}},
      {"99,999 minus signs", repeat("-", 99999) + "A", {-1, -2, -3, -4}},
      {"30,000 nots", repeat("not ", 30000) + "(A - 1)", {0, 1, 1, 1}},
      {"30,001 nots", repeat("not ", 30001) + "(A - 1)", {1, 0, 0, 0}},
      {"min of 20,000", "min(" + repeat("A, ", 20000) + "B)", {1, 0, -1, 2}},
      {"1000 parentheses", repeat("(", 1000) + "A" + repeat(")", 1000), {1, 2, 3, 4}},
      {"500 nested ifs", repeat("if(A > 9, 0, ", 500) + "A" + repeat(")", 500), {1, 2, 3, 4}},
      {"10,000 parentheses", repeat("(", 10000) + "A" + repeat(")", 10000), {}},
      {"5,000 nested calls", repeat("abs(", 5000) + "A" + repeat(")", 5000), {}},
      {"1001 parentheses", repeat("(", 1001) + "A" + repeat(")", 1001), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Accepted cases leave an output, which would make the check for a missing file fail in the
    // refused cases after them.
    std::remove(Out().c_str());
    ToolResult r = Calc(c.expr);
    if (c.expected.empty()) {
      // Status 2 marks a fault in the command line, the expression included; status 1, as for
      // results beyond integer cells, marks a run that failed on its data.
      EXPECT_EQ(r.status, 2);
      EXPECT_TRUE(OneErrorLine(r.err, "more than 1000 parentheses or calls inside each other")) << r.err;
      EXPECT_FALSE(grid9::testing::Exists(Out()));
      continue;
    }
    // The error text is cut in case it quotes an expression of many thousand characters.
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 300);
    // Exact equality is fine here: all the results are small whole numbers, which doubles hold
    // exactly.
    EXPECT_EQ(ReadGrid(Out()).values, c.expected);
  }
}

// The moved grid has the same size and shape but lies 50 units further along the first axis, so
// only its position can be the cause of the refusal.
TEST_F(CalcExpr, GridsAtOtherBoundsAreRefusedUnlessAsked) {
  GridRecipe moved = Grid({1, 1, 1, 1});
  moved.mbr[0] = 50;
  moved.mbr[2] = 250;
  ASSERT_TRUE(MakeGrid(dir.File("moved.grid9"), moved));
  GridRecipe noise = Grid({1, 1, 1, 1});
  // The difference is about 2e-12, some 70 times the spacing of doubles near 200, so an exact
  // comparison of bounds would refuse this grid.
  noise.mbr[2] = 200 * (1 + 1e-14);  // the same place, written another way
  ASSERT_TRUE(MakeGrid(dir.File("noise.grid9"), noise));

  ToolResult r = RunTool({"calc", Out(), "--expr", "A + M", "A=" + dir.File("a.grid9"), "M=" + dir.File("moved.grid9")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(OneErrorLine(r.err, "moved.grid9 lies at 50 0 .. 250 100 but")) << r.err;
  EXPECT_NE(r.err.find("--ignore-bounds"), std::string::npos);
  EXPECT_FALSE(grid9::testing::Exists(Out()));
  // The --op form takes its inputs without names, and must apply the same check of bounds.
  ToolResult op = RunTool({"calc", Out(), "--op", "sum", dir.File("a.grid9"), dir.File("moved.grid9")});
  EXPECT_EQ(op.status, 1);
  EXPECT_TRUE(OneErrorLine(op.err, "lies at 50 0 .. 250 100")) << op.err;

  // With the check off, cells pair up by column and row, not by place: 1 + 1, 2 + 1, 3 + 1 and 4 +
  // 1.
  ToolResult ignored = RunTool({"calc", Out(), "--expr", "A + M", "A=" + dir.File("a.grid9"),
                                "M=" + dir.File("moved.grid9"), "--ignore-bounds"});
  ASSERT_EQ(ignored.status, 0) << ignored.err;
  GridContents g = ReadGrid(Out());
  EXPECT_EQ(g.values, (std::vector<double>{2, 3, 4, 5}));
  EXPECT_EQ(g.header.mbr[0], 0);  // the first input's bounds

  ToolResult same = RunTool({"calc", Out(), "--expr", "A + M", "A=" + dir.File("a.grid9"), "M=" + dir.File("noise.grid9")});
  EXPECT_EQ(same.status, 0) << same.err;
}

// Columns count from 1 and include leading spaces. A fault at the end points one past the last
// character: "A +" has three, so column 4. A wrong number of arguments points at the function's
// name, while a missing parenthesis points at where it should have stood, as in column 7 of "  abs
// A".
TEST_F(CalcExpr, FaultsInTheExpressionNameTheirColumn) {
  const struct {
    const char* expr;
    const char* message;
  } cases[] = {
      {"", "column 1: the expression is empty"},
      {"A +", "column 4: the expression ends where a value is expected"},
      {"A + * B", "column 5: unexpected '*' where a value is expected"},
      {"(A + B", "column 7: expected ')' to close the '(' at column 1"},
      {"A + B)", "column 6: unexpected ')'"},
      {"A B", "column 3: unexpected 'B'"},
      {"A + C", "column 5: unknown name 'C' (the inputs are A, B, F, H)"},
      {"foo(A)", "column 1: unknown function 'foo'"},
      {"A = B", "column 3: '=' is not an operator (use '==' to compare)"},
      {"!A", "column 1: '!' is not an operator"},
      {"A # B", "column 3: unexpected character '#'"},
      {"sqrt(A, B)", "column 1: 'sqrt' takes 1 argument, not 2"},
      {"if(A, B)", "column 1: 'if' takes 3 arguments, not 2"},
      {"min(A)", "column 1: 'min' takes at least 2 arguments, not 1"},
      {"  abs A", "column 7: 'abs' needs its arguments in parentheses"},
      {"A + 1x", "column 5: '1x' is not a number"},
      {"A and", "column 6: the expression ends where a value is expected"},
      {"and A", "column 1: 'and' needs an operand before it"},
      {"A + not B", "column 5: 'not' applies to a whole comparison here: write (not ...)"},
      {"()", "column 2: empty parentheses"},
      {"max(A, B", "column 9: expected ')' or ',' to close the '(' at column 1"},
      {"1e999", "column 1: the number 1e999 is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    ToolResult r = Calc(c.expr);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(OneErrorLine(r.err, std::string("calc: --expr: ") + c.message)) << r.err;
    EXPECT_FALSE(grid9::testing::Exists(Out()));
  }
}

TEST_F(CalcExpr, UsageFaults) {
  const std::string a = dir.File("a.grid9");
  // Whole command lines are listed because Calc would always add --expr and four valid inputs. The
  // cases with bad input names use the expression 1, which needs no input, so the name is the only
  // thing to complain about.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"calc", Out(), "A=" + a}, "--expr or --op is required"},
      {{"calc", Out(), "--expr", "A", "--op", "sum", "A=" + a}, "give --expr or --op, not both"},
      {{"calc", Out(), "--expr", "A", "A=" + a, "--skip-nodata"}, "--skip-nodata goes with --op"},
      {{"calc", Out(), "--expr", "A", a}, "is not NAME=IN"},
      {{"calc", Out(), "--expr", "A", "A=" + a, "A=" + a}, "the name 'A' is given twice"},
      {{"calc", Out(), "--expr", "1", "2x=" + a}, "'2x' cannot name an input"},
      {{"calc", Out(), "--expr", "1", "if=" + a}, "'if' cannot name an input"},
      {{"calc", Out(), "--expr", "A", "A="}, "the input A has no file"},
      {{"calc", Out(), "--expr", "A"}, "missing arguments: expected OUT NAME=IN..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ToolResult r = RunTool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(OneErrorLine(r.err, c.message)) << r.err;
  }
}

}  // namespace
}  // namespace gridtool_test
