/*
 * Turns the text of an expression into steps for a stack machine by recursive descent. Advance
 * holds one token of lookahead; the methods from Or down to Primary take one precedence level
 * apiece, call the next tighter level for operands, and append their own step through Emit
 * afterwards. For "1 + a * 2" the steps are 1, a, 2, multiply, add, with stack heights 1, 2, 3, 2,
 * 1 and so a depth of 3. Along the way the parser records which inputs occur and whether the
 * result is sure to be whole. The first fault throws and abandons the parse.
 */
#include "expr_parse.h"
#include "text_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace gridtool {

namespace {

// The deepest parentheses and calls may nest.
constexpr int kMostNesting = 1000;

struct Function {
  const char* name;
  OpCode op;
  int minArgs, maxArgs;  // maxArgs -1: any number from minArgs on
  bool integerResult;    // whole-number results from whole-number operands
};

// Being listed here also reserves a name, since IsInputName rejects what FindFunction finds. A new
// entry needs an opcode that RowProgram::Run handles with the same number of operands.
const Function kFunctions[] = {
    {"if", OpCode::kIf, 3, 3, true},       {"min", OpCode::kMin, 2, -1, true},
    {"max", OpCode::kMax, 2, -1, true},    {"abs", OpCode::kAbs, 1, 1, true},
    {"sqrt", OpCode::kSqrt, 1, 1, false},  {"log", OpCode::kLog, 1, 1, false},
    {"exp", OpCode::kExp, 1, 1, false},    {"pow", OpCode::kPow, 2, 2, false},
    {"isnull", OpCode::kIsNull, 1, 1, true},
};

const Function* FindFunction(const std::string& name) {
  for (const Function& f : kFunctions) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// Plain ASCII ranges, so that the locale has no say in what a name may contain.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

enum class Token { kNumber, kName, kOp, kOpen, kClose, kComma, kEnd };

class Parser {
 public:
  // The text, names and flags are held by reference and must outlive the parser. The first token
  // is read here because the parse methods expect the current token to be loaded.
  Parser(const std::string& t, const std::vector<std::string>& n, const std::vector<bool>& ints)
      : text(t), names(n), integerInputs(ints), tested(n.size(), false), used(n.size(), false) {
    Advance();
  }

  Program Run() {
    if (kind == Token::kEnd) Error(column, "the expression is empty");
    // Or stops at the first token it cannot use, so anything but the end is left over: "1 2" fails
    // at column 3.
    program.integer = Or();
    if (kind != Token::kEnd) Error(column, "unexpected " + Quoted(word));
    program.used = used;
    program.tested = tested;
    // The program is moved out, so a parser serves for one run.
    return std::move(program);
  }

 private:
  [[noreturn]] void Error(int col, const std::string& message) { throw ExprError{col, message}; }

  // Reads the next token into kind/word/column.
  void Advance() {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n')) ++pos;
    column = static_cast<int>(pos) + 1;
    word.clear();
    if (pos >= text.size()) {
      kind = Token::kEnd;
      word = "end";
      return;
    }
    const char c = text[pos];
    // A point starts a number only if a digit follows: ".5" is one, a lone "." is an unexpected
    // character.
    if (IsDigit(c) || (c == '.' && pos + 1 < text.size() && IsDigit(text[pos + 1]))) {
      std::size_t end = pos;
      while (end < text.size() && (IsDigit(text[end]) || text[end] == '.')) ++end;
      // The exponent is taken only when it has digits. In "2e" the number ends before the e, and
      // the check below then reports "2e" as no number.
      if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t e = end + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < text.size() && IsDigit(text[e])) {
          while (e < text.size() && IsDigit(text[e])) ++e;
          end = e;
        }
      }
      word = text.substr(pos, end - pos);
      // Without this, "2max" would be read as the number 2 followed by a name.
      if (end < text.size() && (IsLetter(text[end]) || IsDigit(text[end])))
        Error(column, Quoted(text.substr(pos, end - pos + 1)) + " is not a number");
      char* stop = nullptr;
      number = std::strtod(word.c_str(), &stop);
      // The scan above accepts several points; strtod stops at the second one in "1.2.3", which
      // leaves text over.
      if (*stop != '\0') Error(column, Quoted(word) + " is not a number");
      if (!std::isfinite(number)) Error(column, "the number " + (word.size() > 40 ? Quoted(word) : word) + " is too large");
      // Judged by spelling, not value: 1000 counts as whole, while 1e3 and 5.0 do not.
      wholeNumber = word.find_first_of(".eE") == std::string::npos;
      pos = end;
      kind = Token::kNumber;
      return;
    }
    if (IsLetter(c)) {
      std::size_t end = pos;
      while (end < text.size() && (IsLetter(text[end]) || IsDigit(text[end]))) ++end;
      word = text.substr(pos, end - pos);
      pos = end;
      kind = Token::kName;
      return;
    }
    // Two-character operators are tried first; otherwise "<=" would be split into "<" and a stray
    // "=".
    static const char* const kTwo[] = {"<=", ">=", "==", "!="};
    for (const char* op : kTwo) {
      if (text.compare(pos, 2, op) == 0) {
        word = op;
        pos += 2;
        kind = Token::kOp;
        return;
      }
    }
    word = std::string(1, c);
    ++pos;
    if (c == '(') {
      kind = Token::kOpen;
    } else if (c == ')') {
      kind = Token::kClose;
    } else if (c == ',') {
      kind = Token::kComma;
    } else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '<' || c == '>') {
      kind = Token::kOp;
    } else if (c == '=') {
      Error(column, "'=' is not an operator (use '==' to compare)");
    } else if (c == '!') {
      Error(column, "'!' is not an operator (use 'not' or '!=')");
    } else if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) {
      // The character is not quoted here, because a control character or part of a multi-byte one
      // would garble the message.
      Error(column, "unexpected character");
    } else {
      Error(column, "unexpected character " + Quoted(word));
    }
  }

  bool IsWord(const char* w) const { return kind == Token::kName && word == w; }
  bool IsOp(const char* w) const { return kind == Token::kOp && word == w; }

  // Appends one step that pops `operands` rows and pushes its result.
  void Emit(OpCode op, int operands, double value = 0, int input = 0) {
    Instruction in;
    in.op = op;
    in.value = value;
    in.input = input;
    program.code.push_back(in);
    // A constant adds 1, a unary step 0, a binary one -1 and if() -2. RowProgram sizes its stack
    // from the maximum and does not check it, so the operand count given here must match what the
    // step really pops.
    height += 1 - operands;
    program.depth = std::max(program.depth, height);
  }

  // Parentheses and calls nest by recursion, so their depth is bounded;
  // chains of operators and of unary signs are parsed in loops.
  void Enter(int at) {
    if (++nesting > kMostNesting)
      Error(at, "more than " + std::to_string(kMostNesting) + " parentheses or calls inside each other");
  }

  // Each parse step emits its operands' steps, then its own, and returns
  // whether its results are whole numbers.
  bool Or() {
    bool integer = And();
    while (IsWord("or")) {
      Advance();
      // The right side's wholeness is ignored, since the result is 1 or 0 whatever the operands
      // are.
      And();
      Emit(OpCode::kOr, 2);
      integer = true;
    }
    return integer;
  }

  bool And() {
    bool integer = Not();
    while (IsWord("and")) {
      Advance();
      Not();
      Emit(OpCode::kAnd, 2);
      integer = true;
    }
    return integer;
  }

  // not not x is not(not(x)): 1 or 0 like a single not, so a run of them
  // takes one step, or two when even.
  bool Not() {
    int count = 0;
    while (IsWord("not")) {
      Advance();
      ++count;
    }
    const bool integer = Comparison();
    if (count == 0) return integer;
    Emit(OpCode::kNot, 1);
    // With an even count the second step turns the inverted truth value back: not not 5 gives 0,
    // then 1, rather than 5.
    if (count % 2 == 0) Emit(OpCode::kNot, 1);
    return true;
  }

  bool Comparison() {
    bool integer = Sum();
    // Comparisons chain from the left and compare the 1 or 0 so far: 3 > 2 > 1 is (3 > 2) > 1,
    // that is 1 > 1, which gives 0.
    for (;;) {
      OpCode op;
      if (IsOp("<")) op = OpCode::kLt;
      else if (IsOp("<=")) op = OpCode::kLe;
      else if (IsOp(">")) op = OpCode::kGt;
      else if (IsOp(">=")) op = OpCode::kGe;
      else if (IsOp("==")) op = OpCode::kEq;
      else if (IsOp("!=")) op = OpCode::kNe;
      else return integer;
      Advance();
      Sum();
      Emit(op, 2);
      integer = true;
    }
  }

  bool Sum() {
    bool integer = Product();
    while (IsOp("+") || IsOp("-")) {
      // The operator must be read before Advance replaces the word.
      const OpCode op = word == "+" ? OpCode::kAdd : OpCode::kSub;
      Advance();
      const bool right = Product();
      Emit(op, 2);
      integer = integer && right;
    }
    return integer;
  }

  bool Product() {
    bool integer = Unary();
    while (IsOp("*") || IsOp("/")) {
      const OpCode op = word == "*" ? OpCode::kMul : OpCode::kDiv;
      Advance();
      const bool right = Unary();
      Emit(op, 2);
      // A quotient is not whole in general, even of whole operands (3 / 2 is 1.5), so one division
      // makes the rest of the product count as fractional.
      integer = op == OpCode::kMul && integer && right;
    }
    return integer;
  }

  // Signs in a row: - - x is x, so only an odd number of minus signs
  // takes a step.
  bool Unary() {
    bool negate = false;
    while (IsOp("-") || IsOp("+")) {
      if (word == "-") negate = !negate;
      Advance();
    }
    const bool integer = Primary();
    if (negate) Emit(OpCode::kNeg, 1);
    return integer;
  }

  bool Primary() {
    // Saved because Advance moves the column on, while messages about a name or parenthesis should
    // point to where it starts.
    const int at = column;
    if (kind == Token::kNumber) {
      Emit(OpCode::kConst, 0, number);
      const bool integer = wholeNumber;
      Advance();
      return integer;
    }
    if (kind == Token::kOpen) {
      Enter(at);
      Advance();
      if (kind == Token::kClose) Error(column, "empty parentheses");
      const bool integer = Or();
      Expect(Token::kClose, "')'", at);
      // Not restored when an error is thrown, which does no harm because the parser is then given
      // up.
      --nesting;
      return integer;
    }
    if (kind == Token::kName) {
      const std::string name = word;
      Advance();
      // Functions are looked up before the inputs, so an input with a function's name could not be
      // reached; IsInputName refuses such names.
      if (const Function* f = FindFunction(name)) return Call(*f, at);
      if (name == "and" || name == "or") Error(at, "'" + name + "' needs an operand before it");
      // Not() has already consumed a leading "not", so this one follows a tighter operator, as in
      // "1 + not a".
      if (name == "not") Error(at, "'not' applies to a whole comparison here: write (not ...)");
      const auto found = std::find(names.begin(), names.end(), name);
      if (found == names.end()) {
        if (kind == Token::kOpen) Error(at, "unknown function " + Quoted(name));
        std::string list;
        for (const std::string& s : names) list += (list.empty() ? "" : ", ") + s;
        Error(at, "unknown name " + Quoted(name) + " (the inputs are " + list + ")");
      }
      const std::size_t input = static_cast<std::size_t>(found - names.begin());
      Emit(OpCode::kInput, 0, 0, static_cast<int>(input));
      used[input] = true;
      // One use inside isnull marks the input for the whole expression, including its uses
      // outside. In isnull(a + b) both inputs are marked.
      if (insideIsNull > 0) tested[input] = true;
      return integerInputs[input];
    }
    if (kind == Token::kEnd) Error(column, "the expression ends where a value is expected");
    Error(column, "unexpected " + Quoted(word) + " where a value is expected");
  }

  bool Call(const Function& f, int at) {
    if (kind != Token::kOpen) Error(column, std::string("'") + f.name + "' needs its arguments in parentheses");
    Enter(at);
    Advance();
    // A counter rather than a flag, so that leaving the inner call of isnull(isnull(a) + b) does
    // not end the outer one before b is read.
    if (f.op == OpCode::kIsNull) ++insideIsNull;
    const bool pairwise = f.op == OpCode::kMin || f.op == OpCode::kMax;
    std::vector<bool> integers;
    if (kind != Token::kClose) {
      integers.push_back(Or());
      while (kind == Token::kComma) {
        Advance();
        integers.push_back(Or());
        // min(a, b, c) is min(min(a, b), c).
        if (pairwise) Emit(f.op, 2);
      }
    }
    Expect(Token::kClose, "')' or ','", at);
    if (f.op == OpCode::kIsNull) --insideIsNull;
    --nesting;
    const int n = static_cast<int>(integers.size());
    // An empty argument list comes here as n = 0 and gets the same message as other wrong counts.
    if (n < f.minArgs || (f.maxArgs >= 0 && n > f.maxArgs)) {
      const std::string wanted = f.maxArgs < 0 ? Format2("at least %d arguments", f.minArgs)
                                 : f.minArgs == 1 ? std::string("1 argument")
                                                  : Format2("%d arguments", f.minArgs);
      Error(at, std::string("'") + f.name + "' takes " + wanted + ", not " + std::to_string(n));
    }
    // After the check above, n is exactly the number of rows the step pops.
    if (!pairwise) Emit(f.op, n);
    // The condition merely selects, so its own wholeness does not matter.
    if (f.op == OpCode::kIf) return integers[1] && integers[2];
    // isnull gives 1 or 0 for fractional operands too; sqrt, log, exp and pow count as fractional
    // whatever they are given.
    if (f.op == OpCode::kIsNull || !f.integerResult) return f.integerResult;
    return std::all_of(integers.begin(), integers.end(), [](bool b) { return b; });
  }

  static std::string Format2(const char* fmt, int n) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, n);
    return buffer;
  }

  void Expect(Token t, const char* what, int openedAt) {
    if (kind == t) {
      Advance();
      return;
    }
    // At the end of the text the useful place is the parenthesis left open, so its column goes
    // into the message as well.
    if (kind == Token::kEnd)
      Error(column, std::string("expected ") + what + " to close the '(' at column " + std::to_string(openedAt));
    Error(column, std::string("expected ") + what + ", not " + Quoted(word));
  }

  const std::string& text;
  const std::vector<std::string>& names;
  const std::vector<bool>& integerInputs;
  std::vector<bool> tested, used;
  std::size_t pos = 0;
  Token kind = Token::kEnd;
  std::string word;
  int column = 1;
  double number = 0;
  bool wholeNumber = false;
  int insideIsNull = 0;
  int nesting = 0;  // parentheses and calls open
  int height = 0;   // rows on the stack after the steps so far
  Program program;
};

}  // namespace

// These are the rules by which Advance reads a name, so an accepted one comes back as a single
// token that Primary looks up among the inputs.
bool IsInputName(const std::string& name) {
  if (name.empty() || !IsLetter(name[0])) return false;
  for (char c : name) {
    if (!IsLetter(c) && !IsDigit(c)) return false;
  }
  return name != "and" && name != "or" && name != "not" && FindFunction(name) == nullptr;
}

Program ParseExpression(const std::string& text, const std::vector<std::string>& names,
                        const std::vector<bool>& integerInputs) {
  return Parser(text, names, integerInputs).Run();
}

}  // namespace gridtool
