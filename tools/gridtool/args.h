// Command-line options of one command: positional arguments and --name
// options (with "--name value" or "--name=value"), checked against a list.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gridtool {

struct OptionDef {
  std::string name;  // without the leading "--"
  bool takesValue;
};

class Args {
 public:
  // Parses the arguments that follow the command name. "--help" and "-h"
  // ask for help; "--" ends the options. Throws UsageFailure for an unknown
  // option, a missing value or an option given twice.
  Args(const std::string& command, const std::vector<std::string>& arguments, const std::vector<OptionDef>& options);

  bool HelpRequested() const { return help; }
  const std::vector<std::string>& Positional() const { return positional; }
  // Throws UsageFailure unless there are min to max positional arguments.
  void RequirePositional(std::size_t min, std::size_t max, const char* what) const;

  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::string Text(const std::string& name, const std::string& fallback) const;
  // One of the allowed words.
  std::string Choice(const std::string& name, const std::string& fallback,
                     const std::vector<std::string>& allowed) const;
  // A finite number in lo..hi.
  double Number(const std::string& name, double fallback, double lo, double hi) const;
  // A whole number in lo..hi.
  std::int64_t Integer(const std::string& name, std::int64_t fallback, std::int64_t lo, std::int64_t hi) const;

  // A usage error for this command (with the hint to its --help).
  [[noreturn]] void Usage(const std::string& message) const;

 private:
  std::string command;
  bool help = false;
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
};

// Parses a whole decimal number or a finite decimal number; false for
// anything else (empty text, trailing characters, nan, inf, hex).
bool ParseInteger(const std::string& text, std::int64_t& value);
bool ParseFiniteNumber(const std::string& text, double& value);

}  // namespace gridtool
