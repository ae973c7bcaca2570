// Damaged run-length grids as input: every command that reads the cells
// fails with one line naming the chunk and leaves its output as it was, and
// info --json prints valid JSON or nothing, with the reason on stderr.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::ReadBytes;
using grid9::testing::TempDir;
using grid9::testing::U32At;
using grid9::testing::WriteBytes;

// A continuous run-length grid: the index follows the header block, its
// entries (word offset, word count) start 8 bytes in, and the words follow
// the index.
constexpr std::size_t kIndexAt = 4416;
constexpr std::int32_t kColumns = 30;
constexpr std::int32_t kRows = 10;  // chunks of 4 rows: 0-3, 4-7, 8-9

std::size_t EntryAt(int chunk) { return kIndexAt + 8 + 8 * static_cast<std::size_t>(chunk); }

// Just enough of a JSON parser to tell whether a text is one valid value.
class JsonCheck {
 public:
  explicit JsonCheck(const std::string& text) : s(text) {}
  bool Valid() {
    Space();
    if (!Value()) return false;
    Space();
    return i == s.size();
  }

 private:
  void Space() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  bool Eat(char c) {
    Space();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool Word(const char* w) {
    const std::string word(w);
    if (s.compare(i, word.size(), word) != 0) return false;
    i += word.size();
    return true;
  }
  bool String() {
    if (!Eat('"')) return false;
    while (i < s.size() && s[i] != '"') {
      if (static_cast<unsigned char>(s[i]) < 0x20) return false;
      if (s[i] == '\\') {
        if (++i >= s.size()) return false;
        if (s[i] == 'u') {
          for (int k = 0; k < 4; ++k) {
            if (++i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
          }
        } else if (std::string("\"\\/bfnrt").find(s[i]) == std::string::npos) {
          return false;
        }
      }
      ++i;
    }
    return Eat('"');
  }
  bool Digits() {
    const std::size_t from = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i > from;
  }
  bool Number() {
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0') {
      ++i;
    } else if (!Digits()) {
      return false;
    }
    if (i < s.size() && s[i] == '.' && (++i, !Digits())) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (!Digits()) return false;
    }
    return true;
  }
  bool Value() {
    Space();
    if (i >= s.size()) return false;
    switch (s[i]) {
      case '{':
        ++i;
        if (Eat('}')) return true;
        do {
          Space();
          if (!String() || !Eat(':') || !Value()) return false;
        } while (Eat(','));
        return Eat('}');
      case '[':
        ++i;
        if (Eat(']')) return true;
        do {
          if (!Value()) return false;
        } while (Eat(','));
        return Eat(']');
      case '"':
        return String();
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  const std::string& s;
  std::size_t i = 0;
};

TEST(JsonCheckTest, TellsValidFromCutOrMixedText) {
  EXPECT_TRUE(JsonCheck(R"({"a": [1, -2.5e3, true, null], "b": {"c": "x\"y"}})").Valid());
  EXPECT_TRUE(JsonCheck("{}\n").Valid());
  for (const char* bad : {"", "{", R"({"a": 1,})", R"({"a": 1} GetLastError=22)", "GetLastError=22\n{}",
                          R"({"a": 01})", R"({"a": "tab	"})"}) {
    EXPECT_FALSE(JsonCheck(bad).Valid()) << bad;
  }
}

class DamagedInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GridRecipe recipe;
    recipe.columns = kColumns;
    recipe.rows = kRows;
    recipe.compression = grid9::kRunLength;
    for (int y = 0; y < kRows; ++y) {
      for (int x = 0; x < kColumns; ++x) recipe.values.push_back((x * 7 + y * 13) % 11);
    }
    recipe.maxVal = 10;
    recipe.mbr[2] = kColumns;
    recipe.mbr[3] = kRows;
    ASSERT_TRUE(MakeGrid(dir.File("good.grid9"), recipe));
    good = ReadBytes(dir.File("good.grid9"));
    ASSERT_EQ(U32At(good, 64), 3u);  // three chunks
  }

  // Chunk 1 keeps its place but claims half its words: they describe too
  // few cells.
  std::vector<std::uint8_t> HalvedWordCount() const {
    std::vector<std::uint8_t> b = good;
    const std::uint32_t words = U32At(b, EntryAt(1) + 4);
    const std::uint32_t half = words / 2;
    for (int k = 0; k < 4; ++k) b[EntryAt(1) + 4 + k] = static_cast<std::uint8_t>(half >> (8 * k));
    return b;
  }

  // The file ends in the middle of chunk 1's words.
  std::vector<std::uint8_t> CutInsideTheWords() const {
    const std::size_t data = EntryAt(3);
    const std::size_t end = data + 4 * (U32At(good, EntryAt(1)) + U32At(good, EntryAt(1) + 4) / 2);
    return std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(end));
  }

  TempDir dir;
  std::vector<std::uint8_t> good;
};

TEST_F(DamagedInputTest, CommandsThatReadTheCellsFailNamingTheChunk) {
  struct Damage {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* reason;
    // hillshade writes its layer as it reads the cells: the library refuses
    // a file whose words end past its end before the layer is begun.
    const char* hillshadeReason;
  };
  const Damage damages[] = {
      {"halved word count", HalvedWordCount(), "chunk 1 is damaged", "chunk 1 is damaged"},
      {"cut inside the words", CutInsideTheWords(), "chunk 1 is damaged",
       "cannot take a hillshade layer: its chunk words run past the end of the file"},
  };
  // Each command and the output it would write ("" for none).
  struct Command {
    std::vector<std::string> args;
    std::string output;
  };
  const std::string in = dir.File("in.grid9");
  const Command commands[] = {
      {{"info", in, "--stats"}, ""},
      {{"info", in, "--stats", "--json"}, ""},
      {{"export", in, dir.File("out.asc")}, "out.asc"},
      {{"convert", in, dir.File("out.grid9"), "--storage", "plain"}, "out.grid9"},
      {{"convert", in, dir.File("out.grid9"), "--storage", "rle"}, "out.grid9"},
      {{"render", in, dir.File("out.png")}, "out.png"},
      {{"hillshade", in}, ""},
  };
  const std::vector<std::uint8_t> old = {'o', 'l', 'd', '\n'};
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    WriteBytes(in, damage.bytes);
    for (const Command& c : commands) {
      for (const bool outputExists : {false, true}) {
        if (outputExists && c.output.empty()) continue;
        SCOPED_TRACE(c.args[0] + " " + c.args.back() + (outputExists ? " over an existing output" : ""));
        if (outputExists) WriteBytes(dir.File(c.output), old);
        ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(OneErrorLine(r.err, c.args[0] == "hillshade" ? damage.hillshadeReason : damage.reason)) << r.err;
        // The input is as it was and nothing new is left beside it: no
        // output, no temporary, no cache file.
        EXPECT_EQ(ReadBytes(in), damage.bytes);
        std::vector<std::string> expected = {"good.grid9", "in.grid9"};
        if (outputExists) {
          EXPECT_EQ(ReadBytes(dir.File(c.output)), old);
          expected.push_back(c.output);
        }
        EXPECT_EQ(dir.Entries(), expected);
        if (outputExists) std::remove(dir.File(c.output).c_str());
      }
    }
  }
}

// info --json reads the header only: damaged chunks or a cut index do not
// show, and the JSON is whole. Files that are no grid print nothing on stdout and the
// reason last on stderr.
TEST_F(DamagedInputTest, InfoJsonPrintsValidJsonOrNothing) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int status;
    const char* reason;  // for failures
  };
  const Case cases[] = {
      {"sound", good, 0, ""},
      // info checks the whole file: damaged chunks and a cut index are faults.
      {"halved word count", HalvedWordCount(), 1, "chunk 1 is damaged (its words describe 60 of 120 cells)"},
      {"cut inside the words", CutInsideTheWords(), 1, "chunk 1 is damaged (its words end at byte"},
      {"empty", {}, 1, "is empty"},
      {"cut inside the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 3000), 1,
       "shorter than a grid header"},
      {"not a grid", std::vector<std::uint8_t>(5000, 7), 1, "is not a grid9 grid file"},
      {"cut inside the index", std::vector<std::uint8_t>(good.begin(), good.begin() + EntryAt(2)), 1,
       "its chunk index of 3 entries lies outside the file"},
  };
  const std::string in = dir.File("in.grid9");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(in, c.bytes);
    ToolResult r = RunTool({"info", in, "--json"});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_TRUE(JsonCheck(r.out).Valid()) << r.out;
      EXPECT_NE(r.out.find("\"chunks\": 3"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      // The library's own diagnostic lines, if any, come before the reason.
      const std::size_t last = r.err.rfind("gridtool: ");
      ASSERT_NE(last, std::string::npos) << r.err;
      EXPECT_TRUE(OneErrorLine(r.err.substr(last), c.reason)) << r.err;
    }
  }
}

}  // namespace
}  // namespace gridtool_test
