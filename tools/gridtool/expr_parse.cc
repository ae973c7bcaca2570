#include "expr_parse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace gridtool {

namespace {

struct Function {
  const char* name;
  OpCode op;
  int minArgs, maxArgs;  // maxArgs -1: any number from minArgs on
  bool integerResult;    // whole-number results from whole-number operands
};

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

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A parsed expression as a tree, flattened into the program afterwards.
struct Node {
  OpCode op;
  double value = 0;
  int input = 0;
  bool integer = true;
  std::vector<std::unique_ptr<Node>> args;
};
using NodePtr = std::unique_ptr<Node>;

enum class Token { kNumber, kName, kOp, kOpen, kClose, kComma, kEnd };

class Parser {
 public:
  Parser(const std::string& t, const std::vector<std::string>& n, const std::vector<bool>& ints)
      : text(t), names(n), integerInputs(ints), tested(n.size(), false), used(n.size(), false) {
    Advance();
  }

  Program Run() {
    if (kind == Token::kEnd) Error(column, "the expression is empty");
    NodePtr root = Or();
    if (kind != Token::kEnd) Error(column, "unexpected '" + word + "'");
    Program p;
    p.integer = root->integer;
    int depth = 0;
    Flatten(*root, p, depth);
    p.used = used;
    p.tested = tested;
    return p;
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
    if (IsDigit(c) || (c == '.' && pos + 1 < text.size() && IsDigit(text[pos + 1]))) {
      std::size_t end = pos;
      while (end < text.size() && (IsDigit(text[end]) || text[end] == '.')) ++end;
      if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t e = end + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < text.size() && IsDigit(text[e])) {
          while (e < text.size() && IsDigit(text[e])) ++e;
          end = e;
        }
      }
      word = text.substr(pos, end - pos);
      if (end < text.size() && (IsLetter(text[end]) || IsDigit(text[end])))
        Error(column, "'" + text.substr(pos, end - pos + 1) + "' is not a number");
      char* stop = nullptr;
      number = std::strtod(word.c_str(), &stop);
      if (*stop != '\0') Error(column, "'" + word + "' is not a number");
      if (!std::isfinite(number)) Error(column, "the number " + word + " is too large");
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
      Error(column, "unexpected character");
    } else {
      Error(column, "unexpected character '" + word + "'");
    }
  }

  bool IsWord(const char* w) const { return kind == Token::kName && word == w; }
  bool IsOp(const char* w) const { return kind == Token::kOp && word == w; }

  static NodePtr Make(OpCode op, bool integer) {
    NodePtr n(new Node);
    n->op = op;
    n->integer = integer;
    return n;
  }
  static NodePtr Binary(OpCode op, NodePtr a, NodePtr b, bool integer) {
    NodePtr n = Make(op, integer);
    n->args.push_back(std::move(a));
    n->args.push_back(std::move(b));
    return n;
  }

  NodePtr Or() {
    NodePtr left = And();
    while (IsWord("or")) {
      Advance();
      left = Binary(OpCode::kOr, std::move(left), And(), true);
    }
    return left;
  }

  NodePtr And() {
    NodePtr left = Not();
    while (IsWord("and")) {
      Advance();
      left = Binary(OpCode::kAnd, std::move(left), Not(), true);
    }
    return left;
  }

  NodePtr Not() {
    if (!IsWord("not")) return Comparison();
    Advance();
    NodePtr n = Make(OpCode::kNot, true);
    n->args.push_back(Not());
    return n;
  }

  NodePtr Comparison() {
    NodePtr left = Sum();
    for (;;) {
      OpCode op;
      if (IsOp("<")) op = OpCode::kLt;
      else if (IsOp("<=")) op = OpCode::kLe;
      else if (IsOp(">")) op = OpCode::kGt;
      else if (IsOp(">=")) op = OpCode::kGe;
      else if (IsOp("==")) op = OpCode::kEq;
      else if (IsOp("!=")) op = OpCode::kNe;
      else return left;
      Advance();
      left = Binary(op, std::move(left), Sum(), true);
    }
  }

  NodePtr Sum() {
    NodePtr left = Product();
    while (IsOp("+") || IsOp("-")) {
      const OpCode op = word == "+" ? OpCode::kAdd : OpCode::kSub;
      Advance();
      NodePtr right = Product();
      const bool integer = left->integer && right->integer;
      left = Binary(op, std::move(left), std::move(right), integer);
    }
    return left;
  }

  NodePtr Product() {
    NodePtr left = Unary();
    while (IsOp("*") || IsOp("/")) {
      const OpCode op = word == "*" ? OpCode::kMul : OpCode::kDiv;
      Advance();
      NodePtr right = Unary();
      const bool integer = op == OpCode::kMul && left->integer && right->integer;
      left = Binary(op, std::move(left), std::move(right), integer);
    }
    return left;
  }

  NodePtr Unary() {
    if (IsOp("-") || IsOp("+")) {
      const bool negate = word == "-";
      Advance();
      NodePtr operand = Unary();
      if (!negate) return operand;
      const bool integer = operand->integer;
      NodePtr n = Make(OpCode::kNeg, integer);
      n->args.push_back(std::move(operand));
      return n;
    }
    return Primary();
  }

  NodePtr Primary() {
    const int at = column;
    if (kind == Token::kNumber) {
      NodePtr n = Make(OpCode::kConst, wholeNumber);
      n->value = number;
      Advance();
      return n;
    }
    if (kind == Token::kOpen) {
      Advance();
      if (kind == Token::kClose) Error(column, "empty parentheses");
      NodePtr inner = Or();
      Expect(Token::kClose, "')'", at);
      return inner;
    }
    if (kind == Token::kName) {
      const std::string name = word;
      Advance();
      if (const Function* f = FindFunction(name)) return Call(*f, at);
      if (name == "and" || name == "or") Error(at, "'" + name + "' needs an operand before it");
      if (name == "not") Error(at, "'not' applies to a whole comparison here: write (not ...)");
      const auto found = std::find(names.begin(), names.end(), name);
      if (found == names.end()) {
        if (kind == Token::kOpen) Error(at, "unknown function '" + name + "'");
        std::string list;
        for (const std::string& s : names) list += (list.empty() ? "" : ", ") + s;
        Error(at, "unknown name '" + name + "' (the inputs are " + list + ")");
      }
      NodePtr n = Make(OpCode::kInput, true);
      n->input = static_cast<int>(found - names.begin());
      n->integer = integerInputs[static_cast<std::size_t>(n->input)];
      used[static_cast<std::size_t>(n->input)] = true;
      if (insideIsNull > 0) tested[static_cast<std::size_t>(n->input)] = true;
      return n;
    }
    if (kind == Token::kEnd) Error(column, "the expression ends where a value is expected");
    Error(column, "unexpected '" + word + "' where a value is expected");
  }

  NodePtr Call(const Function& f, int at) {
    if (kind != Token::kOpen) Error(column, std::string("'") + f.name + "' needs its arguments in parentheses");
    Advance();
    if (f.op == OpCode::kIsNull) ++insideIsNull;
    std::vector<NodePtr> args;
    if (kind != Token::kClose) {
      args.push_back(Or());
      while (kind == Token::kComma) {
        Advance();
        args.push_back(Or());
      }
    }
    Expect(Token::kClose, "')' or ','", at);
    if (f.op == OpCode::kIsNull) --insideIsNull;
    const int n = static_cast<int>(args.size());
    if (n < f.minArgs || (f.maxArgs >= 0 && n > f.maxArgs)) {
      const std::string wanted = f.maxArgs < 0 ? Format2("at least %d arguments", f.minArgs)
                                 : f.minArgs == 1 ? std::string("1 argument")
                                                  : Format2("%d arguments", f.minArgs);
      Error(at, std::string("'") + f.name + "' takes " + wanted + ", not " + std::to_string(n));
    }
    bool integer = f.integerResult;
    if (f.op == OpCode::kIf) {
      integer = args[1]->integer && args[2]->integer;
    } else if (f.op != OpCode::kIsNull && f.integerResult) {
      for (const NodePtr& a : args) integer = integer && a->integer;
    }
    if (f.op == OpCode::kMin || f.op == OpCode::kMax) {
      // min(a, b, c) is min(min(a, b), c).
      NodePtr left = std::move(args[0]);
      for (std::size_t i = 1; i < args.size(); ++i) left = Binary(f.op, std::move(left), std::move(args[i]), integer);
      return left;
    }
    NodePtr node = Make(f.op, integer);
    node->args = std::move(args);
    return node;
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
    if (kind == Token::kEnd)
      Error(column, std::string("expected ") + what + " to close the '(' at column " + std::to_string(openedAt));
    Error(column, std::string("expected ") + what + ", not '" + word + "'");
  }

  // Operands before operations; depth is the stack height after each step.
  void Flatten(const Node& n, Program& p, int& depth) {
    for (const NodePtr& a : n.args) Flatten(*a, p, depth);
    Instruction in;
    in.op = n.op;
    in.value = n.value;
    in.input = n.input;
    p.code.push_back(in);
    depth += 1 - static_cast<int>(n.args.size());
    p.depth = std::max(p.depth, depth);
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
};

}  // namespace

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
