/*
 * Sorts a gridtool command's arguments into positional ones and options, then hands the options
 * out as checked text, choices or numbers. The Args constructor does the sorting in one pass
 * against the command's option table, and the other methods only read what it stored. Errors go
 * through Usage to FailUsage, and the code counts on that call not returning.
 */
#include "args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "errors.h"
#include "text_format.h"

namespace gridtool {

namespace {

// Screens characters only: it keeps out "0x10", "inf", "nan" and leading spaces, which the strto
// functions would accept. Text such as "1-2" passes here and is refused by the callers' test of
// where parsing ended.
bool IsDecimalText(const std::string& t) {
  if (t.empty()) return false;
  bool digit = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') {
      return false;
    }
  }
  return digit;
}

}  // namespace

bool ParseInteger(const std::string& text, std::int64_t& value) {
  if (!IsDecimalText(text) || text.find_first_of(".eE") != std::string::npos) return false;
  // strtoll reports overflow through errno and does not clear it on success, so an older error
  // would otherwise refuse a good number. On failure, value is left unchanged.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  value = v;
  return true;
}

bool ParseFiniteNumber(const std::string& text, double& value) {
  if (!IsDecimalText(text)) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // "1e999" becomes infinity and is refused here. errno is not consulted, so a number too small
  // for a double passes as whatever strtod returns.
  if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

Args::Args(const std::string& cmd, const std::vector<std::string>& arguments, const std::vector<OptionDef>& options)
    : command(cmd) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // Single-dash arguments other than -h are positional, so "-5" can be given as a number and "-"
    // as a name.
    if (optionsEnded || a.size() < 2 || a[0] != '-' || (a[1] != '-' && a != "-h")) {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      help = true;
      continue;
    }
    std::string name = a.substr(2);
    std::string value;
    bool inlineValue = false;
    // Splits at the first = only: "--name=a=b" has the value "a=b", and "--name=" has an empty
    // one.
    const std::size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    const OptionDef* found = nullptr;
    for (const OptionDef& s : options) {
      if (s.name == name) found = &s;
    }
    if (found == nullptr) Usage("unknown option " + Quoted("--" + name));
    if (values.count(name) != 0) Usage("option '--" + name + "' given twice");
    if (found->takesValue) {
      if (!inlineValue) {
        if (i + 1 >= arguments.size()) Usage("option '--" + name + "' needs a value");
        // The next argument is taken as it stands, even if it starts with a dash, and the
        // increment keeps the loop from reading it again.
        value = arguments[++i];
      }
    } else if (inlineValue) {
      Usage("option '--" + name + "' takes no value");
    }
    // An option that takes no value is stored with an empty one; its presence in the map is what
    // counts.
    values[name] = value;
  }
}

void Args::Usage(const std::string& message) const {
  FailUsage(command + ": " + message + " (see 'gridtool " + command + " --help')");
}

void Args::RequirePositional(std::size_t min, std::size_t max, const char* what) const {
  if (positional.size() < min) Usage(std::string("missing arguments: expected ") + what);
  // positional[max] is the first argument too many: with max 2 and three given, the message names
  // the third.
  if (positional.size() > max) Usage("unexpected argument '" + positional[max] + "'; expected " + what);
}

// The fallback is for an option that was not given; one given as "--name=" returns the empty text.
std::string Args::Text(const std::string& name, const std::string& fallback) const {
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

std::string Args::Choice(const std::string& name, const std::string& fallback,
                         const std::vector<std::string>& allowed) const {
  // The fallback is checked against the list too, so it must be one of the allowed values.
  const std::string v = Text(name, fallback);
  std::string list;
  for (const std::string& a : allowed) {
    if (a == v) return v;
    list += (list.empty() ? "" : ", ") + a;
  }
  Usage("--" + name + " must be one of " + list + ", not " + Quoted(v));
}

double Args::Number(const std::string& name, double fallback, double lo, double hi) const {
  // The fallback skips the range check, so a caller may pass one outside lo and hi. Both bounds
  // are themselves allowed.
  if (!Has(name)) return fallback;
  double v = 0;
  if (!ParseFiniteNumber(Text(name, ""), v) || v < lo || v > hi)
    Usage(Format("--%s must be a number from %g to %g, not %s", name.c_str(), lo, hi, Quoted(Text(name, "")).c_str()));
  return v;
}

std::int64_t Args::Integer(const std::string& name, std::int64_t fallback, std::int64_t lo, std::int64_t hi) const {
  if (!Has(name)) return fallback;
  std::int64_t v = 0;
  if (!ParseInteger(Text(name, ""), v) || v < lo || v > hi)
    Usage(Format("--%s must be a whole number from %lld to %lld, not %s", name.c_str(), static_cast<long long>(lo),
                 static_cast<long long>(hi), Quoted(Text(name, "")).c_str()));
  return v;
}

}  // namespace gridtool
