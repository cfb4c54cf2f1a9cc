// Keyword lookups, word cutters and the configuration-keyword recogniser.
#include "engine/script/keywords.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/bigset.h"
#include "engine/base/mem.h"

namespace {

// Recognises keywords and cuts words for the script readers, working on plain zero-ended strings.
// Two separator notions live side by side: kSeps, or a BigSet given by the caller, serves
// FindKeyword and FirstWord, while NextWord and MatchVcsKeyword have their own shorter stop lists.
// MatchVcsKeyword folds a word to lower case and looks it up in an index that is built from kVcs
// on first use, then lets the keyword's class decide which byte may follow. NextWord writes zeros
// into the caller's buffer; the other functions leave the text as it is.
constexpr const char kSeps[] = " \t\r\n\x1a\"\\()[]{}<>=,./-!&|#$*%~':";

bool in_seps(const BigSet *seps, int c) {
  if (seps == nullptr) return is_word_sep(c) != 0;
  return bigset_member(static_cast<unsigned char>(c), seps) != 0;
}

struct VcsKeyword {
  const char *name;
  // The class rules only the byte right after the keyword: 0 allows a blank, a line end or the end
  // of the text, 1 also "=", 2 also "=" and ".". A value after a blank passes in every class, so
  // "quiet on" matches.
  int cls;
};

constexpr VcsKeyword kVcs[] = {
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
    {"vblocksize", 1},    {"vcsdir", 1},         {"vcsedit", 1},        {"vcsid", 1},
    {"verbose", 0},       {"vlogin", 1},         {"vmaxblocks", 0},     {"vminblocks", 0},
    {"wildcard", 0},      {"workdir", 1},        {"writeprotect", 0},
};

// The keywords in byte order, searched by halving.
struct VcsIndex {
  struct Row {
    std::string_view name;
    int cls;
  };
  std::vector<Row> rows;
};

const VcsIndex &vcs_index() {
  static const VcsIndex index = [] {
    VcsIndex x;
    for (const VcsKeyword &k : kVcs) x.rows.push_back({k.name, k.cls});
    // kVcs is not in strict byte order ("messagesuffix" stands before "messagepath"), so the
    // halving in vcs_class depends on this sort. New rows may go anywhere in the table.
    std::sort(x.rows.begin(), x.rows.end(),
              [](const VcsIndex::Row &a, const VcsIndex::Row &b) { return a.name < b.name; });
    return x;
  }();
  return index;
}

// The length of the longest keyword: a longer word is none of them.
constexpr size_t kLongestVcs = [] {
  size_t longest = 0;
  for (const VcsKeyword &k : kVcs) {
    size_t n = 0;
    while (k.name[n] != 0) ++n;
    longest = n > longest ? n : longest;
  }
  return longest;
}();

// The class of a lower-case word of n bytes, or -1 when it is no keyword.
int vcs_class(const char *word, size_t n) {
  const VcsIndex &x = vcs_index();
  const std::string_view w(word, n);
  auto it = std::lower_bound(x.rows.begin(), x.rows.end(), w,
                             [](const VcsIndex::Row &k, std::string_view v) { return k.name < v; });
  return it != x.rows.end() && it->name == w ? it->cls : -1;
}

}  // namespace

int is_word_sep(int c) {
  // strchr also finds the closing zero of kSeps, so without the test for 0 the end of a text would
  // count as a separator.
  return c != 0 && std::strchr(kSeps, c) != nullptr ? 1 : 0;
}

const BigSet *word_sep_set() {
  static BigSet *set = [] {
    BigSet *s = nullptr;
    bigset_create(0, 255, &s);
    for (const char *p = kSeps; *p != 0; ++p) bigset_add(static_cast<unsigned char>(*p), s);
    return s;
  }();
  return set;
}

uint16_t FindKeyword(const KeywordRow *table, const char *text, const BigSet *seps,
                     uint16_t *len, const char **kw) {
  const KeywordRow *row = table;
  for (; row->len != 0; ++row) {
    if (strncasecmp(text, row->text, row->len) != 0) continue;
    char next = text[row->len];
    // A row must match a whole word: a row "if" does not match the text "ifdef", because 'd' is no
    // separator, and the search goes on. When no row fits, row rests on the end row, which gives
    // length 0 and the default id.
    if (next == 0 || in_seps(seps, next)) break;
  }
  if (len != nullptr) *len = row->len;
  if (kw != nullptr) *kw = row->text;
  return row->id;
}

char *FirstWord(const char *text, const BigSet *seps) {
  const char *p = text;
  while (*p != 0 && in_seps(seps, *p)) ++p;
  while (*p != 0 && !in_seps(seps, *p)) ++p;
  // The copy starts at text, not at the word, so "%If(x" gives "%if". The caller owns the copy.
  std::string w(text, static_cast<size_t>(p - text));
  for (char &c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return mem_strdup(w.c_str());
}

namespace {

// The bytes at which NextWord stops to look: the end, the word separators and '{'.
struct WordStops {
  bool stop[256] = {};
  WordStops() {
    // The zero is a stop too, which keeps the inner loop of NextWord inside the string.
    for (unsigned char c : {'\0', ' ', '\t', '\n', '\r', '{'}) stop[c] = true;
  }
};
const WordStops kWordStops;

bool word_stop(char c) { return kWordStops.stop[static_cast<unsigned char>(c)]; }

}  // namespace

char *NextWord(char **cursor) {
  char *p = *cursor;
  if (p == nullptr) return nullptr;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  char *start = p;
  for (;;) {
    while (!word_stop(*p)) ++p;
    if (*p != '{') break;  // the end or a separator
    int depth = 0;
    char *q = p;
    for (; *q != 0; ++q) {
      if (*q == '{') ++depth;
      else if (*q == '}' && --depth == 0) break;
    }
    // A closed group is jumped over whole, so "x{a b}y z" gives "x{a b}y". With no matching "}"
    // the brace is an ordinary character and "{open ended" is cut at the blank.
    p = *q == '}' ? q + 1 : p + 1;
  }
  // The cursor steps past the separator but stays on a final zero, so the next call finds an empty
  // word and returns null.
  if (*p != 0) *p++ = 0;
  *cursor = p;
  return *start != 0 ? start : nullptr;
}

namespace {

// tolower in the C locale, which the engine never leaves.
int c_lower(char ch) {
  const unsigned char c = static_cast<unsigned char>(ch);
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

}  // namespace

int MatchVcsKeyword(const char *line, const char **keyword, const char **value, int *form) {
  int f = 2;
  if (value != nullptr) *value = nullptr;
  const char *p = line;
  while (*p == ' ' || *p == '\t') ++p;
  const char *start = p;
  const size_t longest = kLongestVcs;
  auto lookup = [&](const char *at, const char **end) -> int {
    const char *q = at;
    char word[64];
    size_t n = 0;
    auto ends_word = [](char c) {
      return c == 0 || c == ' ' || c == '\t' || c == '=' || c == '.' || c == '\n' || c == '\r';
    };
    // Keywords are of the letters a to z only: a word with another byte is none.
    while (!ends_word(*q)) {
      // The longest keywords have 17 letters, so an 18th ends the search before it is stored. This
      // bound also keeps word inside its 64 bytes, which a longer new keyword must respect.
      if (n == longest) return -1;
      const int c = c_lower(*q++);
      if (c < 'a' || c > 'z') return -1;
      word[n++] = static_cast<char>(c);
    }
    int cls = vcs_class(word, n);
    if (cls < 0) return -1;
    *end = q;
    return cls;
  };
  const char *end = nullptr;
  int cls = -1;
  if (c_lower(*p) == 'n' && strncasecmp(p, "no", 2) == 0) {
    // The prefix must touch the keyword: for "no verbose" the word after "no" is empty and matches
    // nothing. If this lookup fails, the whole word is tried as it stands.
    cls = lookup(p + 2, &end);
    if (cls >= 0) {
      f = 1;
      start = p + 2;
    }
  }
  if (cls < 0) cls = lookup(p, &end);
  if (cls < 0) return 0;
  char next = *end;
  bool ok = next == 0 || next == ' ' || next == '\t' || next == '\n' || next == '\r' ||
            (cls >= 1 && next == '=') || (cls == 2 && next == '.');
  // On a return of 0 value is already null, but keyword and form keep what the caller had in them.
  if (!ok) return 0;
  const char *v = end;
  while (*v == ' ' || *v == '\t' || *v == '\n' || *v == '\r') ++v;
  // Form 1 wins over a value: "noVcsDir=x" gives form 1 with value "=x". The value keeps its "="
  // or ".", and the caller has to strip it.
  if (*v == 0 && f != 1) f = 0;
  if (keyword != nullptr) *keyword = start;
  if (value != nullptr) *value = v;
  if (form != nullptr) *form = f;
  return 1;
}
