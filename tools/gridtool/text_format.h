// Number and text formatting shared by the commands.
#pragma once

#include <string>

namespace gridtool {

// The shortest decimal text that reads back as exactly v ("12", "0.1",
// "1e+30"); integral values within 2^53 print without exponent.
std::string ShortestNumber(double v);

// v as a JSON string literal, quotes included.
std::string JsonString(const std::string& v);

// v as a JSON number, or null when it is not finite.
std::string JsonNumber(double v);

}  // namespace gridtool
