// Argument reader over the command line, argument files and macro-valued words.
#include "engine/script/argread.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/dbcs.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/mkexit.h"
#include "engine/make/output.h"
#include "engine/script/macros.h"
#include "platform/plat_file.h"

namespace {

// Hands out words from a linked stack of sources whose top is ctx->argsrc. NextArg drains the top
// source, refills an argument file line by line, and pops a source when it is empty. PushArgSource
// and PopArgSource close and reopen the file underneath, so only one stream is open at a time.
// Words point into their source's text, so they last only until that source reads another line or
// is freed.
constexpr int kMaxNesting = 25;
constexpr int kPieceSize = 200;
constexpr uint16_t kWordsGrowth = 20;

// Sources are allocated zeroed, so unset pointers are null and free_source can release one at any
// stage. The words array is owned, but its entries point into text or, for the command line, into
// the caller's argv.
struct ArgSource {
  ArgSource *prev;
  uint16_t kind;      // ARG_*
  char *name;         // argument file name
  long saved_pos;     // read position while an inner source is active
  FILE *stream;       // open argument file, null while an inner source is active
  bool ended;         // the file has no more lines (Ctrl-Z or end of file)
  uint16_t left;      // words not yet returned
  char **next;        // next word
  char *text;         // the text the words were cut from (owned, null for the command line)
  uint16_t capacity;
  char **words;       // word array (owned)
};

ArgSource *current(GlobalSymTab *ctx) { return static_cast<ArgSource *>(ctx->argsrc); }

bool white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Gives the source the words of its text, cut in place.
void set_words(ArgSource *s, char *text) {
  // Freeing the old text ends the life of the words returned from the previous line.
  mem_free(s->text);
  s->text = text;
  std::vector<char *> words;
  if (text != nullptr) words = SplitArgLine(text);
  if (words.size() > s->capacity) {
    // Capacity grows in steps of 20 and is kept for later lines: 45 words in a new source allocate
    // 60 entries.
    uint16_t cap = s->capacity;
    while (cap < words.size()) cap = static_cast<uint16_t>(cap + kWordsGrowth);
    mem_free(s->words);
    s->words = static_cast<char **>(mem_calloc(cap, sizeof(char *)));
    s->capacity = cap;
  }
  for (size_t i = 0; i < words.size(); ++i) s->words[i] = words[i];
  s->left = static_cast<uint16_t>(words.size());
  s->next = s->words;
}

void free_source(ArgSource *s) {
  if (s->stream != nullptr) std::fclose(s->stream);
  mem_free(s->name);
  mem_free(s->text);
  mem_free(s->words);
  mem_free(s);
}

// The next logical line of an argument file, or false at its end.
bool read_file_line(GlobalSymTab *ctx, ArgSource *s, int expand) {
  // A source with an inner source on top has no stream, so it can't be read until PopArgSource
  // reopens it.
  if (s->ended || s->stream == nullptr) return false;
  for (;;) {
    std::string line;
    bool got = false;
    for (;;) {
      char piece[kPieceSize];
      if (std::fgets(piece, sizeof piece, s->stream) == nullptr) {
        s->ended = true;
        break;
      }
      // Tells a blank line from the end of the file, since both leave line empty.
      got = true;
      size_t n = std::strlen(piece);
      bool had_newline = n > 0 && piece[n - 1] == '\n';
      // Character 26 is Ctrl-Z. The text before it still counts as a complete line, and whatever
      // follows in the file is ignored.
      if (char *z = static_cast<char *>(std::memchr(piece, 26, n)); z != nullptr) {
        *z = 0;
        n = static_cast<size_t>(z - piece);
        had_newline = true;
        s->ended = true;
        std::fseek(s->stream, 0, SEEK_END);
      }
      while (n > 0 && (piece[n - 1] == '\r' || piece[n - 1] == '\n')) piece[--n] = 0;
      line.append(piece, n);
      // A piece holds at most 199 characters, so a longer line arrives in several pieces and is
      // put together here.
      if (!had_newline && !s->ended) continue;
      // The backslash joins only when more input may follow; on a last line ended by Ctrl-Z it
      // stays in the text.
      if (!line.empty() && line.back() == '\\' && !s->ended) {
        line.pop_back();
        continue;
      }
      break;
    }
    if (!got && line.empty()) return false;
    size_t i = 0;
    while (i < line.size() && white(line[i])) ++i;
    if (i == line.size()) {
      if (s->ended) return false;
      continue;
    }
    // Expansion comes before splitting, so a macro value with blanks in it yields several words.
    char *text = expand ? ExpandMacros(ctx, line.c_str(), 1) : mem_strdup(line.c_str());
    set_words(s, text);
    // A line that expands to nothing gives no words; reading goes on with the next line unless the
    // file has ended.
    if (s->left > 0 || s->ended) return s->left > 0;
  }
}

}  // namespace

// Removing quotes and backslashes only shortens a word, so the write position never passes the
// read position and no second buffer is needed. For example, a"b c"d becomes the one word ab cd,
// and a pair of quotes alone gives an empty word.
std::vector<char *> SplitArgLine(char *line) {
  std::vector<char *> words;
  char *p = line;
  for (;;) {
    while (*p != 0 && white(*p)) ++p;
    if (*p == 0) break;
    char *word = p;
    char *out = p;
    char quote = 0;
    while (*p != 0) {
      // A two-byte character is copied whole, so a second byte that equals a quote or backslash
      // isn't taken for one.
      int len = mb_charlen(p, 2);
      if (len == 2) {
        *out++ = *p++;
        *out++ = *p++;
        continue;
      }
      char c = *p;
      if (quote != 0) {
        if (c == quote) {
          quote = 0;
          ++p;
        } else if (c == '\\' && (p[1] == '\\' || p[1] == quote)) {
          *out++ = p[1];
          p += 2;
        } else {
          *out++ = *p++;
        }
        continue;
      }
      if (white(c)) break;
      if (c == '"' || c == '\'') {
        quote = c;
        ++p;
      } else if (c == '\\' && (p[1] == '"' || p[1] == '\'')) {
        *out++ = p[1];
        p += 2;
      } else {
        *out++ = *p++;
      }
    }
    // The end test has to come before the NUL is written: when nothing was removed, out equals p
    // and the write replaces the separator.
    bool at_end = *p == 0;
    *out = 0;
    words.push_back(word);
    if (at_end) break;
    // Steps over the separator, which may now be a NUL and would otherwise stop the loop early.
    ++p;
  }
  return words;
}

void StopArgReader(GlobalSymTab *ctx) {
  while (ArgSource *s = current(ctx)) {
    ctx->argsrc = s->prev;
    free_source(s);
  }
  ctx->argsrc_nesting = 0;
}

void StartArgReader(GlobalSymTab *ctx, uint16_t argc, char **argv) {
  StopArgReader(ctx);
  auto *s = static_cast<ArgSource *>(mem_calloc(1, sizeof(ArgSource)));
  s->kind = ARG_CMDLINE;
  uint16_t n = argc > 1 ? static_cast<uint16_t>(argc - 1) : 0;
  // The extra entry keeps the array from being zero-sized when there are no arguments. With argc
  // 3, n is 2 and 3 entries are allocated.
  s->capacity = static_cast<uint16_t>(n + 1);
  s->words = static_cast<char **>(mem_calloc(s->capacity, sizeof(char *)));
  for (uint16_t i = 0; i < n; ++i) s->words[i] = argv[i + 1];
  s->left = n;
  s->next = s->words;
  ctx->argsrc = s;
}

void PushArgSource(GlobalSymTab *ctx, const char *name, uint16_t kind) {
  // Files and macro lists share this count, so the 26th nested source ends the build. That is what
  // stops a file that names itself.
  if (++ctx->argsrc_nesting > kMaxNesting)
    _CRASH(ctx, 6, MSGCAT_GETS(1, 426, "%s: command file loop \"@%s\".\n"), ctx->program_name,
           name);
  if (kind == ARG_FILE && plat_file_kind(name) == 0)
    _CRASH(ctx, 5, MSGCAT_GETS(1, 427, "can't find argument file \"%s\""), name);
  ArgSource *top = current(ctx);
  // The position must be saved before closing, because PopArgSource resumes the outer file from
  // it.
  if (top != nullptr && top->stream != nullptr) {
    top->saved_pos = std::ftell(top->stream);
    std::fclose(top->stream);
    top->stream = nullptr;
  }
  auto *s = static_cast<ArgSource *>(mem_calloc(1, sizeof(ArgSource)));
  s->prev = top;
  s->kind = kind;
  ctx->argsrc = s;
  if (kind == ARG_FILE) {
    s->name = mem_strdup(name);
    s->stream = std::fopen(name, "rb");
    if (s->stream == nullptr)
      _CRASH(ctx, 5, MSGCAT_GETS(1, 428, "can't open argument file \"%s\""), name);
  } else {
    char *text = ExpandMacros(ctx, name, 1);
    // An empty expansion becomes a source without words, which NextArg pops on its next pass.
    if (text != nullptr && *text == 0) {
      mem_free(text);
      text = nullptr;
    }
    set_words(s, text);
  }
}

void PopArgSource(GlobalSymTab *ctx) {
  ArgSource *s = current(ctx);
  if (s == nullptr) return;
  ctx->argsrc = s->prev;
  free_source(s);
  if (ctx->argsrc_nesting > 0) --ctx->argsrc_nesting;
  ArgSource *top = current(ctx);
  // A file that already ended isn't reopened; only the words left from its last line are still
  // returned.
  if (top != nullptr && top->kind == ARG_FILE && top->name != nullptr && !top->ended) {
    top->stream = std::fopen(top->name, "rb");
    if (top->stream == nullptr)
      _CRASH(ctx, 5, MSGCAT_GETS(1, 428, "can't open argument file \"%s\""), top->name);
    std::fseek(top->stream, top->saved_pos, SEEK_SET);
  }
}

// The result 0 stands both for the command line and for no source at all.
int ArgSourceIsFile(GlobalSymTab *ctx) {
  ArgSource *s = current(ctx);
  return s != nullptr ? s->kind : 0;
}

void OpenArgFile(GlobalSymTab *ctx, const char *word) {
  const char *name = word[0] == '@' ? word + 1 : word;
  if (*name == 0) _CRASH(ctx, 5, "%s", MSGCAT_GETS(1, 318, "filespec must immediately follow @ flag"));
  PushArgSource(ctx, name, ARG_FILE);
}

char *NextArg(GlobalSymTab *ctx, int expand) {
  for (;;) {
    ArgSource *s = current(ctx);
    if (s == nullptr) return nullptr;
    if (s->left > 0) break;
    if (s->kind == ARG_FILE && read_file_line(ctx, s, expand)) break;
    // The bottom command-line source is kept when it runs out, so repeated calls go on returning
    // null and UngetArg can still step back.
    if (s->prev == nullptr && s->kind == ARG_CMDLINE) return nullptr;
    PopArgSource(ctx);
  }
  ArgSource *s = current(ctx);
  char *word = *s->next;
  // A command-line word with "$" and no blank or tab is replaced by the words of its expansion;
  // one with a blank is returned unexpanded. Words from the macro list aren't expanded again, as
  // their kind differs.
  if (expand && s->kind == ARG_CMDLINE && std::strchr(word, '$') != nullptr &&
      std::strpbrk(word, " \t") == nullptr) {
    // The word counts as used before the push, so reading resumes after it once the macro list is
    // popped.
    ++s->next;
    --s->left;
    PushArgSource(ctx, word, ARG_MACRO);
    return NextArg(ctx, expand);
  }
  ++s->next;
  --s->left;
  return word;
}

void UngetArg(GlobalSymTab *ctx) {
  ArgSource *s = current(ctx);
  if (s == nullptr) return;
  // Drops the whole list, including words not yet read; the next NextArg continues with the
  // command-line word after the macro.
  if (s->kind == ARG_MACRO) {
    PopArgSource(ctx);
    return;
  }
  // Steps back only within the words now held. At the first word of a line or source nothing
  // changes.
  if (s->next > s->words) {
    --s->next;
    ++s->left;
  }
}
