// Configuration-keyword lines: every keyword in every form its class allows, and the words that
// only look like one.
#include "engine/script/keywords.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// Every keyword with its class: 0 takes no value, 1 a value after "=", 2 also one after ".".
struct Keyword {
  const char *name;
  int cls;
};

// This is a second copy of the table, since the one in keywords.cc is local to that file. A
// keyword added or given another class there must be changed here too, or its forms are not
// checked as they should be.
constexpr Keyword kKeywords[] = {
    {"accessdb", 1},      {"accesslist", 1},     {"archivesuffix", 1},  {"archivework", 1},
    {"autocreate", 0},    {"baseversion", 1},    {"branchversion", 1},  {"branchwarn", 0},
    {"case", 1},          {"checklock", 0},      {"color", 0},          {"columnmask", 2},
    {"commentprefix", 2}, {"compress", 2},       {"compressdelta", 2},  {"compresstext", 2},
    {"compressworkimage", 2}, {"ctrlz", 0},      {"dateformat", 1},     {"deblocking", 0},
    {"defaultversion", 1}, {"deletemessagefile", 0}, {"deletework", 0}, {"delta", 0},
    {"diagnostic", 1},    {"disallow", 1},       {"endmaster", 0},      {"exclusivelock", 0},
    {"expandkeywords", 2}, {"firstmatch", 0},    {"forceunlock", 0},    {"ignorepath", 0},
    {"include", 0},       {"journal", 1},        {"language", 0},       {"locale", 0},
    {"localepath", 0},    {"login", 0},          {"logsuffix", 1},      {"logwork", 1},
    {"maxhelp", 0},       {"memswap", 0},        {"messagesuffix", 1},  {"messagepath", 1},
    {"monthnames", 1},    {"multilock", 0},      {"network", 1},        {"newline", 2},
    {"owner", 1},         {"paging", 0},         {"pathseparator", 1},  {"promote", 0},
    {"pulldown", 0},      {"quiet", 0},          {"recordlength", 2},   {"referencedir", 1},
    {"recordformat", 0},  {"regularexpr", 0},    {"renumber", 2},       {"screen", 0},
    {"semaphore", 0},     {"semaphoredelay", 1}, {"semaphoredir", 1},   {"semaphoreretry", 1},
    {"semsuffix", 2},     {"share", 0},          {"signon", 0},         {"translate", 2},
    {"vblocksize", 1},    {"vcsdir", 1},         {"vcsid", 1},          {"vcsedit", 1},
    {"verbose", 0},       {"vlogin", 1},         {"vmaxblocks", 0},     {"vminblocks", 0},
    {"wildcard", 0},      {"workdir", 1},        {"writeprotect", 0},
};

// Makes the upper-case lines that show the match ignores case.
std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Gives the expected answer for words made by adding or dropping a letter, so the test still holds
// if the table gets two names one letter apart.
bool is_keyword(const std::string &word) {
  for (const Keyword &k : kKeywords)
    if (word == k.name) return true;
  return false;
}

TEST(VcsKeywords, EveryKeywordInTheFormsOfItsClass) {
  for (const Keyword &k : kKeywords) {
    const std::string name = k.name;
    // For "quiet" the lines are "quiet", "  QUIET \t" and "noquiet". keyword_at is the offset of
    // the keyword itself: two blanks are skipped in the second line, and the "no" in the third.
    struct Form {
      std::string line;
      size_t keyword_at;
      int form;
    } forms[] = {{name, 0, 0}, {"  " + upper(name) + " \t", 2, 0}, {"no" + name, 2, 1}};
    for (const Form &f : forms) {
      const char *kw = nullptr;
      const char *value = nullptr;
      int form = -1;
      ASSERT_EQ(MatchVcsKeyword(f.line.c_str(), &kw, &value, &form), 1) << f.line;
      // Compares addresses, not text: the keyword must point into the caller's line.
      EXPECT_EQ(kw, f.line.c_str() + f.keyword_at) << f.line;
      // A missing value is an empty string at the end of the line, not null; the trailing blank
      // and tab of the second form are skipped to get there.
      EXPECT_STREQ(value, "") << f.line;
      EXPECT_EQ(form, f.form) << f.line;
    }
    const char *value = nullptr;
    int form = -1;
    const std::string eq = name + "=on";
    // "=" directly after the keyword is refused for class 0, so "quiet=on" is no keyword line,
    // while "workdir=on" is one.
    EXPECT_EQ(MatchVcsKeyword(eq.c_str(), nullptr, &value, &form), k.cls >= 1 ? 1 : 0) << eq;
    if (k.cls >= 1) {
      // The "=" stays in the value.
      EXPECT_STREQ(value, "=on");
      EXPECT_EQ(form, 2);
    }
    // Only class 2 takes a "." here: "compress.x" matches, "workdir.x" does not.
    const std::string dot = name + ".x";
    EXPECT_EQ(MatchVcsKeyword(dot.c_str(), nullptr, nullptr, nullptr), k.cls == 2 ? 1 : 0) << dot;
    // A word one letter longer or shorter is a keyword only when the table has it.
    for (const std::string &other : {name + "s", name + "x", name.substr(0, name.size() - 1)})
      EXPECT_EQ(MatchVcsKeyword(other.c_str(), nullptr, nullptr, nullptr), is_keyword(other) ? 1 : 0)
          << other;
  }
}

// The cases cover empty and blank input, blanks of four kinds, nested groups, groups touching
// other text, and braces that have no partner.
TEST(Words, NextWordCutsAtBlanksAndKeepsBraceGroups) {
  struct Case {
    const char *text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"one", {"one"}},
      {"  a\tb\nc\rd  ", {"a", "b", "c", "d"}},
      {"x{a b}y z", {"x{a b}y", "z"}},
      {"{a {b c} d}e f", {"{a {b c} d}e", "f"}},
      {"{open ended", {"{open", "ended"}},
      {"p} {q", {"p}", "{q"}},
      {"{}{ }x", {"{}{ }x"}},
  };
  for (const Case &c : cases) {
    // NextWord writes zeros into its input, so it works on a copy and the literal stays whole for
    // the failure message.
    std::string copy = c.text;
    char *cursor = copy.data();
    std::vector<std::string> got;
    for (char *w = NextWord(&cursor); w != nullptr; w = NextWord(&cursor)) got.emplace_back(w);
    EXPECT_EQ(got, c.words) << c.text;
  }
  // A cursor that holds null gives null at once, without being read through.
  char *none = nullptr;
  EXPECT_EQ(NextWord(&none), nullptr);
}

TEST(VcsKeywords, LinesThatAreNone) {
  // Each line fails for its own reason: "no" leaves an empty word after the prefix,
  // "compressworkimagex" is one letter over the longest keyword, "t1.o" and "verbose2" hold a
  // digit, and "vcs" is just the start of some keywords.
  for (const char *line : {"", "no", "nosuch", "t1.o: t1.c common.h", "compressworkimagex",
                           "compressworkimageextra value", "deletemessagefiles", "vcs", "a=b",
                           "\tverbose2"})
    EXPECT_EQ(MatchVcsKeyword(line, nullptr, nullptr, nullptr), 0) << line;
}

TEST(VcsKeywords, KeywordValueAndForm) {
  struct Case {
    const char *line;
    // The keyword is not cut off in the line, so the expected text runs on to the line's end:
    // "WorkDir = d", not "WorkDir".
    const char *keyword;  // from where the keyword starts
    const char *value;
    // "noVcsDir=x" shows that the prefix decides the form even with a value, and "quiet\r\n" that
    // a line end is no value.
    int form;
  } cases[] = {
      {"WorkDir = d", "WorkDir = d", "= d", 2},
      {"  noverbose", "verbose", "", 1},
      {"noVcsDir=x", "VcsDir=x", "=x", 1},
      {"compress.ext lzw", "compress.ext lzw", ".ext lzw", 2},
      {"quiet\r\n", "quiet\r\n", "", 0},
      {"translate\t on", "translate\t on", "on", 2},
  };
  for (const Case &c : cases) {
    const char *kw = nullptr;
    const char *value = nullptr;
    // Starts at a number that is no form, so a match that left form unset would show up.
    int form = -1;
    ASSERT_EQ(MatchVcsKeyword(c.line, &kw, &value, &form), 1) << c.line;
    EXPECT_STREQ(kw, c.keyword) << c.line;
    EXPECT_STREQ(value, c.value) << c.line;
    EXPECT_EQ(form, c.form) << c.line;
  }
}

}  // namespace
