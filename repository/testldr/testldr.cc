// The test loader (see testldr.h): lexer, action routine and file-start callback on the loader
// framework.
#include "testldr.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "access.h"
#include "commonml.h"
#include "commonst.h"
#include "loader.h"
#include "runtime/kpinput.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kpparse.h"
#include "runtime/kptoken.h"
#include "testldr_stamp.h"

namespace {

namespace g = testldr_grammar;

// Token code of a NUL byte in the source: no token of the grammar.
constexpr int16_t kNulToken = 0x7FFF;

// A token record with the room of its text. Records are the lexer's own: a freed one goes to the
// spare list and is delivered again, its text's room reused, so that a load does not allocate
// per token.
struct Token {
  KP_SYMBOL sym;
  std::string text;
};

// Lexer state of the current source.
struct Lexer {
  int32_t line = 0;         // current line (1-based once the first character is read)
  int16_t column = 0;
  bool line_start = true;   // the next character starts a new line
  int pending = -2;         // a character read ahead, -2 when none
  std::vector<Token *> tokens;
  std::string text;         // text of the statement being read
  int32_t text_line = 0, text_column = 0;
  std::string done;         // text of the last complete statement
  int32_t done_line = 0, done_column = 0, done_end = 0;
  std::string type;         // first word of the statement being stored
};
Lexer lx;
std::vector<std::unique_ptr<Token>> token_store;  // every token record made
std::vector<Token *> spare_tokens;                // records free for the next tokens

// The load of the current source.
struct Load {
  RepoSession *session = nullptr;
  DB_HANDLE *db = nullptr;
  uint32_t source = 0;
  uint32_t last = 0;  // construct stored last
  KP_OLIST *pending = nullptr;
  KP_OLIST *lines = nullptr;
  KP_OLIST *expansions = nullptr;
};
Load load;

void end_load() {
  if (load.db && load.source && loader_input) {
    loader_input->line = lx.line;
    commonst_set_line_count(load.db, loader_input, load.source);
  }
  kp_ofree(&load.pending);
  kp_ofree(&load.lines);
  kp_ofree(&load.expansions);
  if (load.session) commonst_close_repository(load.session);
  load = Load();
}

void store_statement() {
  if (!load.db || lx.done.empty()) return;
  lx.type.assign(lx.done, 0, lx.done.find_first_of(" ."));
  ConstructInfo info{};
  info.type = lx.type.c_str();
  info.text = lx.done.c_str();
  info.length = static_cast<int16_t>(lx.done.size() > 32767 ? 32767 : lx.done.size());
  info.pending = load.pending;
  info.lines = load.lines;
  info.expansion_pending = load.expansions;
  info.start_line = lx.done_line;
  info.end_line = lx.done_end;
  info.chain_head = load.source;
  info.previous = load.last;
  info.file_code = static_cast<int16_t>(atoi(current_file_code));
  info.line = lx.done_line;
  info.column = static_cast<int16_t>(lx.done_column);
  load.last = commonst_store_construct(load.db, info, COMMONST_STORE_CHAIN);
}

void free_tokens() {
  spare_tokens.insert(spare_tokens.end(), lx.tokens.begin(), lx.tokens.end());
  lx.tokens.clear();
  loader_last_token = nullptr;
}

// At the end of a statement its tokens are no longer looked at: all but the one delivered last
// (the parser's current token) are freed, so that a load keeps a statement's tokens at a time.
void free_statement_tokens() {
  if (lx.tokens.size() < 2) return;
  spare_tokens.insert(spare_tokens.end(), lx.tokens.begin(), lx.tokens.end() - 1);
  lx.tokens.erase(lx.tokens.begin(), lx.tokens.end() - 1);
}

// A record for the next token, its text empty.
Token *new_token() {
  Token *t;
  if (spare_tokens.empty()) {
    token_store.push_back(std::make_unique<Token>());
    t = token_store.back().get();
  } else {
    t = spare_tokens.back();
    spare_tokens.pop_back();
    t->text.clear();
  }
  t->sym = KP_SYMBOL{};
  lx.tokens.push_back(t);
  return t;
}

// The C library's classes of every byte value (the program keeps the "C" locale), looked up
// instead of called for every character.
enum : uint8_t { kSpace = 1, kAlnum = 2, kDigit = 4 };
struct CharClasses {
  uint8_t of[256];
  CharClasses() : of() {
    for (int c = 0; c < 256; ++c)
      of[c] = static_cast<uint8_t>((isspace(c) ? kSpace : 0) | (isalnum(c) ? kAlnum : 0) | (isdigit(c) ? kDigit : 0));
  }
};
const CharClasses classes;

bool is(int c, uint8_t cls) { return classes.of[c & 0xFF] & cls; }

// A new line starts: counted, and its line record stored.
[[gnu::noinline]] void start_line() {
  ++lx.line;
  lx.column = 0;
  lx.line_start = false;
  loader_input->line = lx.line;
  if (load.db) commonst_line_record(load.db, lx.line, loader_input->offset, load.lines);
}

// Next character of the source, counting lines and columns; -1 at the end.
inline int next_char() {
  int c;
  if (lx.pending != -2) {
    c = lx.pending;
    lx.pending = -2;
  } else {
    c = kp_getc(loader_input);
  }
  if (c < 0) return -1;
  if (lx.line_start) start_line();
  ++lx.column;
  if (c == '\n') lx.line_start = true;
  return c;
}

void unread(int c) {
  // Only a character of the same line is put back, so the counters stay right.
  lx.pending = c;
  --lx.column;
  if (c == '\n') lx.line_start = false;
}

// Delivers the token t, whose text is complete, to the parser.
int16_t deliver(Token *t, int16_t code, int32_t line, int16_t column) {
  // A token text is held to the size of one zone object, as for the other loaders' tokens.
  if (t->text.size() >= MAX_USER_SIZE) kp_toobig(static_cast<uint32_t>(t->text.size() + 1), MAX_USER_SIZE);
  KP_SYMBOL &s = t->sym;
  s.code = s.code2 = code;
  s.text = t->text.data();
  s.line = line;
  s.column = column;
  loader_last_token = &s;
  kp_setlval(loader_parser, &s);
  return code;
}

}  // namespace

int16_t testldr_lex() {
  int c;
  do c = next_char();
  while (c >= 0 && is(c, kSpace));
  Token *t = new_token();
  if (c < 0) return deliver(t, 0, lx.line + 1, 0);
  int32_t line = lx.line;
  int16_t column = lx.column;
  std::string &word = t->text;
  word.push_back(static_cast<char>(c));
  // A NUL byte is data like any other character the grammar does not know: its code must not be
  // 0, which ends the input.
  int16_t code = c == 0 ? kNulToken : static_cast<int16_t>(c);
  if (is(c, kAlnum)) {
    bool digits = is(c, kDigit);
    while ((c = next_char()) >= 0 && (is(c, kAlnum) || c == '-')) {
      word.push_back(static_cast<char>(c));
      digits = digits && is(c, kDigit);
    }
    if (c >= 0) unread(c);
    code = static_cast<int16_t>(digits ? g::tok_number : g::tok_ident);
  }
  if (lx.text.empty()) {
    lx.text_line = line;
    lx.text_column = column;
  } else if (code != '.') {
    lx.text.push_back(' ');
  }
  lx.text += word;
  if (code == '.') {
    lx.done.swap(lx.text);
    lx.done_line = lx.text_line;
    lx.done_column = lx.text_column;
    lx.done_end = line;
    lx.text.clear();
  }
  return deliver(t, code, line, column);
}

int16_t testldr_action(void *parser_or_stamp, int16_t rule) {
  if (rule == -1) {
    *static_cast<uint32_t *>(parser_or_stamp) = g::stamp;
    return 0;
  }
  if (rule == 4) store_statement();
  if (rule == 4 || rule == 5) {
    lx.done.clear();
    free_statement_tokens();
  }
  if (rule == 1) end_load();
  return 0;
}

int16_t testldr_file_start(const char *name) {
  testldr_finish();
  kp_maxsev = 0;
  lx = Lexer();
  if (syntax_only) return 1;
  load.db = commonst_open_repository(&load.session, repository);
  if (!load.db) {
    if (load.session) access_close(load.session);
    load = Load();
    return 0;
  }
  int16_t reuse = 0;
  load.source = commonst_source_file(load.db, name, 0, nullptr, &reuse);
  if (!load.source) {
    commonst_close_repository(load.session);
    load = Load();
    return 0;
  }
  load.pending = kp_ocreate(1);
  load.lines = kp_ocreate(1);
  load.expansions = kp_ocreate(1);
  return 1;
}

void testldr_finish() {
  // A parse that stopped early leaves its load open.
  load.source = 0;
  end_load();
  free_tokens();
}

int testldr_main(int argc, char **argv) {
  int result = 1;
  if (FileListSpec *spec = commonml_parse_options(argc, argv)) {
    result = commonml_load_files(COMMONML_LOAD, spec, argv, testldr_file_start, testldr_lex, testldr_action);
    kp_freemem(spec);
  }
  testldr_finish();
  spare_tokens.clear();
  token_store.clear();
  kp_freemem(owner);
  owner = nullptr;
  return result;
}
