// Number and text formatting shared by the commands.
#pragma once

#include <string>

namespace gridtool {

// The shortest decimal text that reads back as exactly v ("12", "0.1",
// "1e+30"); integral values within 2^53 print without exponent.
std::string ShortestNumber(double v);

// Text for a line of output: control characters (NUL, newline, escape...)
// written as \n, \t, \r or \xNN, so that the line stays one line and
// whole; other bytes, UTF-8 among them, stay as they are.
std::string Printable(const std::string& text);

// A piece of the input as a message quotes it: Printable, between single
// quotes, and cut after its first 40 bytes or so with its length said
// ("'123456789...' (10485760 bytes)").
std::string Quoted(const std::string& text);

// v as a JSON string literal, quotes included.
std::string JsonString(const std::string& v);

// v as a JSON number, or null when it is not finite.
std::string JsonNumber(double v);

}  // namespace gridtool
