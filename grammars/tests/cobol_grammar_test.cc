// The division grammars envi32, data32 and proc32 on the parser engine, fed by a small test lexer.
//
// The test lexer reads reference-format text (or snippets whose text starts in column 8) and does
// what the COBOL lexer does that the grammars depend on: classes by area (a_ident, a_number,
// a_end), keyword codes from the running grammar, OTHER/ERROR/SYSIN demoted when not shiftable,
// REPORT in Area A as SECTION-FOR-REPORT, unshiftable lone periods dropped, a period supplied
// before an Area-A name that cannot be shifted, up to two periods at the end of input, picture
// strings (with their commas and periods) once rule 117 has run, skip mode for NOTE and EXEC of
// other kinds, noise inside EXEC, ';' ignored between rules 178 and 179. The action routine
// records every reduction with its lookahead and plays the nested grammars: EXEC CICS/SQL blocks
// are skipped up to END-EXEC, the REPORT SECTION up to PROCEDURE, and the pop rules end the parse.
// The level-number check of data32's VALUE rules is played as well, so a missing period before
// the next entry's level number is supplied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data32_stamp.h"
#include "gg_grammar.h"
#include "envi32_stamp.h"
#include "proc32_stamp.h"
#include "rept32_stamp.h"
#include "runtime/kpparse.h"
#include "runtime/kptoken.h"
#include "runtime/kptrace.h"

namespace {

// Drives the real parser engine with a test lexer and records what it does. run sets up the global
// lexer state, pushes a parser with next_token and action as its callbacks, and calls kp_parse.
// next_token asks the running parser which tokens it can shift and picks or repairs tokens
// accordingly; action appends each reduction to the result and switches the lexer's modes, so the
// moment at which a rule is reduced matters as much as the rule itself. The tests compare rule
// counts, order, lookaheads and stack texts. State is shared through lx, result and error_texts,
// so only one run can be active at a time.
struct Reduction {
  int rule;
  int lookahead;                // -1 when none is held
  std::string top;              // text of the value-stack top
  std::vector<std::string> below;  // texts of vstack[-1] .. vstack[-6]
};

struct Line {
  // Position 0 is column 8, so Area A, columns 8 to 11, is positions 0 to 3.
  std::string text;  // columns 8 to 72
  // A negative number marks a line that continues the one before; scan joins tokens across it and
  // uses the absolute value for messages.
  int number;        // line number in the source, from 1
};

struct RunResult {
  std::vector<Reduction> reductions;
  int errors = 0;
  std::vector<int> error_lines;
  // Stays -2 when the tables could not be loaded and no parse took place.
  int ret = -2;
  int pop_rule = 0;          // the pop rule reduced, 0 when none
  // -2 tells "no pop rule ran" from -1, which means that the pop happened without a lookahead.
  int pop_lookahead = -2;    // lookahead held at the pop
  std::string pop_text;      // its text
  std::vector<std::string> picture_strings;

  int count(int rule) const {
    return static_cast<int>(std::count_if(reductions.begin(), reductions.end(),
                                          [&](const Reduction &r) { return r.rule == rule; }));
  }
  // Points into reductions, so it is valid only as long as the RunResult; null when the rule was
  // not reduced.
  const Reduction *first(int rule) const {
    for (const Reduction &r : reductions)
      if (r.rule == rule) return &r;
    return nullptr;
  }
  std::vector<std::string> tops(int rule) const {
    std::vector<std::string> out;
    for (const Reduction &r : reductions)
      if (r.rule == rule) out.push_back(r.top);
    return out;
  }
  // Index of the first reduction of rule at or after from; -1 when none.
  int index(int rule, int from = 0) const {
    // A from of -1, the result of a failed search, turns into the largest size_t, so the loop is
    // not entered and -1 is passed on. Nested calls such as index(71, index(79)) rely on this.
    for (size_t i = from; i < reductions.size(); i++)
      if (reductions[i].rule == rule) return static_cast<int>(i);
    return -1;
  }
};

// ---- The test lexer ----

struct Lexer {
  std::vector<Line> lines;
  size_t li = 0, pos = 0;  // cursor: line index, position in its text
  // Address of the parser variable in run. A pop replaces the parser behind it, so the lexer goes
  // through this pointer instead of keeping a parser of its own.
  KP_PIB **cell = nullptr;
  std::string grammar;
  // Modes switched by action: picture takes everything up to a blank as one token, skip reads the
  // text of a NOTE, exec_other reads an EXEC block of another kind, and nosemi treats ';' as a
  // blank.
  bool picture = false, skip = false, exec_other = false, nosemi = false;
  // Makes next_token deliver a period before it scans anything.
  bool pending_period = false;
  // Cursor position at which a period was last supplied; SIZE_MAX stands for none.
  size_t repaired_li = SIZE_MAX, repaired_pos = SIZE_MAX;
  int eof_periods = 0;
  // Start of the last token returned, and the previous token's.
  size_t tok_li = 0, tok_pos = 0;
  // Holds each symbol made during a run so that run can free them once the parsers are gone.
  std::vector<KP_SYMBOL *> symbols;
  // Level-number check state.
  int value_kind = 0, level_state = 4;
  // Start of the number that may turn out to be the level number of the next entry.
  size_t mark_li = 0, mark_pos = 0;
};

Lexer lx;
RunResult *result = nullptr;

KP_PIB *cur() { return *lx.cell; }

// The result stays 0 unless the running grammar knows the word as a keyword, and callers use 0 as
// "not a keyword".
int16_t keyword(const std::string &text) {
  int16_t code = 0, code2 = 0;
  kp_keyword(cur(), text.c_str(), &code, &code2, 0);
  return code;
}
int16_t tokcode(const char *name) { return kp_tokcode(cur(), name, 0); }
// Depends on the parser's current state, so the answer for the same token changes as the parse
// goes on.
bool canshift(int t) { return kp_canshift(cur(), static_cast<int16_t>(t)) == 1; }

bool word_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// Skips blanks and commas (and line ends) up to the next token; false at the end of input.
bool skip_space() {
  for (;;) {
    if (lx.li >= lx.lines.size()) return false;
    const std::string &t = lx.lines[lx.li].text;
    // A comma separates like a blank, except in picture mode, where ZZ,ZZ9.99 has to stay one
    // string.
    while (lx.pos < t.size() && (t[lx.pos] == ' ' || (t[lx.pos] == ',' && !lx.picture) ||
                                 (t[lx.pos] == ';' && lx.nosemi)))
      lx.pos++;
    if (lx.pos < t.size()) return true;
    lx.li++;
    lx.pos = 0;
  }
}

struct Raw {
  enum Kind { WORD, NUMBER, LITERAL, CHAR, END } kind;
  std::string text;
  int line = 0, column = 0;
};

// Cuts the next token out of the text without asking the grammar for its meaning; classify does
// that. At the end of input the token start in lx is left alone and still marks the last real
// token.
Raw scan() {
  Raw r{Raw::END, "End of File"};
  if (!skip_space()) return r;
  const std::string &t = lx.lines[lx.li].text;
  size_t p = lx.pos;
  r.line = std::abs(lx.lines[lx.li].number);
  r.column = static_cast<int>(p) + 8;
  // Recorded before the cursor moves, since rewinding to a token needs its start and not the
  // blanks before it.
  lx.tok_li = lx.li;
  lx.tok_pos = p;
  char c = t[p];
  // Copies the text first and only then looks at the next line, because the cursor may move on to
  // a continuation line.
  auto take = [&](size_t end, Raw::Kind k) {
    r.kind = k;
    r.text = t.substr(p, end - p);
    lx.pos = end;
    // A word or number continued on the next line goes on at its first non-blank character.
    if ((k == Raw::WORD || k == Raw::NUMBER) && end >= t.size() && lx.li + 1 < lx.lines.size() &&
        lx.lines[lx.li + 1].number < 0) {
      lx.li++;
      const std::string &n = lx.lines[lx.li].text;
      size_t b = n.find_first_not_of(' ');
      size_t f = b == std::string::npos ? n.size() : b;
      // Takes the rest of the word but leaves a period that is followed by a blank or the line
      // end: "WS-NA" continued by "ME-1." gives WS-NAME-1, and the period remains the next token.
      while (f < n.size() && (word_char(n[f]) || n[f] == '.' || n[f] == '(' || n[f] == ')') &&
             !(n[f] == '.' && (f + 1 >= n.size() || n[f + 1] == ' ')))
        f++;
      if (b != std::string::npos) r.text += n.substr(b, f - b);
      lx.pos = f;
    }
    return r;
  };
  // A picture string runs to the next blank, so the period that ends the entry is part of it, as
  // in "X(5).". Text in quotes is still read as a literal.
  if (lx.picture && c != '"' && c != '\'') {
    size_t e = p;
    while (e < t.size() && t[e] != ' ') e++;
    Raw w = take(e, Raw::WORD);
    // A picture string continued on the next line.
    if (e >= t.size() && lx.li + 1 < lx.lines.size() && lx.lines[lx.li + 1].number < 0) {
      lx.li++;
      const std::string &n = lx.lines[lx.li].text;
      size_t b = n.find_first_not_of(' ');
      size_t f = b == std::string::npos ? n.size() : b;
      while (f < n.size() && n[f] != ' ') f++;
      if (b != std::string::npos) w.text += n.substr(b, f - b);
      lx.pos = f;
    }
    return w;
  }
  if (c == '"' || c == '\'' || ((c == 'X' || c == 'x') && p + 1 < t.size() && (t[p + 1] == '\'' || t[p + 1] == '"'))) {
    // In skipped text a quote need not be closed, so it is taken as part of an ordinary word up to
    // the next blank.
    if (lx.skip) {
      size_t e = p;
      while (e < t.size() && t[e] != ' ') e++;
      return take(e, Raw::WORD);
    }
    // Steps over the X of a hexadecimal literal such as X'0D'. The prefix and the opening quote
    // stay in the text.
    size_t e = p + (c == 'X' || c == 'x' ? 1 : 0);
    char q = t[e++];
    std::string text = t.substr(p, e - p);
    // A pointer and not a reference, since a literal continued over several lines moves it from
    // line to line.
    const std::string *line = &t;
    for (;;) {
      if (e >= line->size()) {
        // A literal continued on the next line ('-' in column 7): blanks up to the opening quote
        // are skipped and the quote is dropped.
        if (lx.li + 1 < lx.lines.size() && lx.lines[lx.li + 1].number < 0) {
          lx.li++;
          line = &lx.lines[lx.li].text;
          // Blanks before the quote that reopens the literal are not part of it; without such a
          // quote the literal ends here.
          size_t k = line->find(q);
          if (k == std::string::npos) break;
          e = k + 1;
          continue;
        }
        break;
      }
      text += (*line)[e];
      // A doubled quote stands for one inside the literal: both characters are kept in the text
      // and the scan goes on, so 'IT''S' is one token.
      if ((*line)[e] == q) {
        if (e + 1 < line->size() && (*line)[e + 1] == q) {
          text += q;
          e += 2;
          continue;
        }
        e++;
        break;
      }
      e++;
    }
    // When a continuation line has no quote, e still refers to the line before; the minimum keeps
    // the cursor within the current line.
    lx.pos = std::min(e, line->size());
    r.kind = Raw::LITERAL;
    r.text = text;
    return r;
  }
  auto digit = [&](size_t i) { return i < t.size() && isdigit(static_cast<unsigned char>(t[i])); };
  // A sign belongs to the number only directly before a digit or a decimal point with a digit, so
  // +5 and -.5 are numbers, while the minus in "2 - W" is a character of its own.
  if (isdigit(static_cast<unsigned char>(c)) || ((c == '+' || c == '-') && (digit(p + 1) || (p + 2 < t.size() && t[p + 1] == '.' && digit(p + 2)))) ||
      (c == '.' && digit(p + 1))) {
    size_t e = p + (c == '+' || c == '-' ? 1 : 0);
    bool word = false;
    while (e < t.size()) {
      // In 12.5 the point has a digit behind it and is kept; in "10." it has none and stays behind
      // as the period. In 2ND-PASS the N turns the token into a word, which a signed number cannot
      // become.
      if (isdigit(static_cast<unsigned char>(t[e]))) e++;
      else if ((t[e] == '.' || t[e] == ',') && digit(e + 1)) e++;
      else if (word_char(t[e]) && c != '+' && c != '-') { word = true; e++; }
      else break;
    }
    if (word)
      while (e < t.size() && word_char(t[e])) e++;
    return take(e, word ? Raw::WORD : Raw::NUMBER);
  }
  if (isalpha(static_cast<unsigned char>(c))) {
    size_t e = p;
    while (e < t.size() && word_char(t[e])) e++;
    // A hyphen ends no word, but a word does not end with one before a blank in COBOL.
    return take(e, Raw::WORD);
  }
  // The two-character operators are tested first; otherwise ">=" would come out as two tokens.
  if ((c == '>' || c == '<' || c == '=') && p + 1 < t.size() && t[p + 1] == '=') return take(p + 2, Raw::CHAR);
  return take(p + 1, Raw::CHAR);
}

// The value stack holds pointers to these symbols, so they are collected here and must outlive the
// parse.
KP_SYMBOL *make_symbol(int code, const Raw &r) {
  KP_SYMBOL *s = kp_newsym();
  s->code = s->code2 = static_cast<int16_t>(code);
  kp_settext(s, r.text.c_str());
  s->line = r.line;
  s->column = static_cast<int16_t>(r.column);
  lx.symbols.push_back(s);
  return s;
}

// Turns a raw token into a code of the running grammar. Codes come from its tables by name, so the
// same word may have another code in another grammar.
int classify(const Raw &r) {
  switch (r.kind) {
    case Raw::END:
      // The engine is given -1 at the end of input and holds it as 0, the lookahead that the tests
      // expect there.
      return -1;
    case Raw::LITERAL:
      return tokcode("quotationString");
    case Raw::NUMBER:
      // A number that starts in Area A has its own token class, so the grammar can tell a level
      // number at the margin from a value.
      return tokcode(r.column < 12 ? "a_number" : "number");
    case Raw::CHAR:
      if (r.text == ">=") return tokcode("greaterThanSymbol");
      if (r.text == "<=") return tokcode("lessThanSymbol");
      if (r.text == "==") return tokcode("doubleEqualSymbol");
      return static_cast<unsigned char>(r.text[0]);
    case Raw::WORD:
      break;
  }
  // In picture mode words are not looked up, since a picture string could be spelled like a
  // keyword; IS is let through for "PIC IS X(5)".
  int16_t code = lx.picture ? 0 : keyword(r.text);
  if (lx.picture && keyword(r.text) && r.text == "IS") code = keyword(r.text);
  bool area_a = r.column < 12;
  int plain = tokcode(area_a ? "a_ident" : "ident");
  if (code == 0) return plain;
  std::string up = r.text;
  for (char &ch : up) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  // Reached only if END is a keyword of the grammar. At the margin it opens END DECLARATIVES;
  // further right it keeps its usual code.
  if (r.text == "END" && area_a) return tokcode("a_end");
  // These words also serve as names, so they are keywords only where the parser's state accepts
  // the keyword.
  if ((up == "OTHER" || up == "ERROR" || up == "SYSIN") && !canshift(code)) return plain;
  if (up == "EXECUTE" && (area_a || !canshift(code))) return plain;
  if (up == "REPORT" && area_a) {
    // Only a grammar that has this keyword gives a code; in the others REPORT stays what it was.
    int16_t s = keyword("SECTION-FOR-REPORT");
    if (s) return s;
  }
  return code;
}

// The value has to be set before the code is returned, because the parser takes both together when
// it shifts the token.
int16_t deliver(int code, const Raw &r) {
  kp_setlval(cur(), make_symbol(code, r));
  return static_cast<int16_t>(code);
}

// Lexer callback of the engine. It tries in order a period owed, the end of input, the EXEC and
// NOTE modes, and last the repair of a missing period; the loop repeats only when a lone period is
// dropped.
int16_t next_token() {
  for (;;) {
    if (lx.pending_period) {
      lx.pending_period = false;
      return deliver('.', Raw{Raw::CHAR, ".", 0, 0});
    }
    // The cursor before the scan identifies the spot for the repair test below.
    size_t start_li = lx.li, start_pos = lx.pos;
    Raw r = scan();
    if (r.kind == Raw::END) {
      // A text may end within a sentence, so periods are supplied while the grammar can take one.
      // The bound of two makes sure that the end of input is reached.
      if (lx.eof_periods < 2 && canshift('.')) {
        lx.eof_periods++;
        return deliver('.', Raw{Raw::CHAR, ".", 0, 0});
      }
      lx.skip = false;
      return deliver(-1, r);
    }
    int code = classify(r);
    // A syntax error can keep rule 118 from running. Without this reset, the rest of the division
    // would be cut at blanks only.
    if (lx.picture && cur()->errflag > 0) lx.picture = false;
    if (lx.exec_other) {
      if (r.text == "END-EXEC") {
        lx.exec_other = lx.skip = false;
        return deliver(code, r);
      }
      // Inside a foreign EXEC block each word passes as itself if it can be shifted and as noise
      // otherwise, so the text needs no grammar of its own.
      if (!canshift(code) && canshift(tokcode("noise"))) code = tokcode("noise");
      return deliver(code, r);
    }
    if (lx.skip) {
      bool kw = r.kind == Raw::WORD && keyword(r.text) != 0;
      // A keyword in Area A that can be shifted ends the note. Other words become ident, so the IF
      // in "NOTE IF ..." starts no statement; the period and names or numbers at the margin keep
      // their codes.
      if (kw && r.column < 12 && canshift(code)) {
        lx.skip = false;
      } else if (code != '.' && code != tokcode("a_ident") && code != tokcode("a_number")) {
        code = tokcode("ident");
      }
      return deliver(code, r);
    }
    if (code == '.' && !canshift('.')) continue;
    // A number at the margin can be a paragraph name in proc32, but in data32 it is a level
    // number, for which no period is supplied here.
    bool repairable = code == tokcode("a_ident") || (code == tokcode("a_number") && lx.grammar == "proc32");
    // Needs both answers from the parser: the name does not fit and a period does. The position
    // test keeps the rewind below from supplying periods at one spot without end.
    if (repairable && !canshift(code) && canshift('.') &&
        !(lx.repaired_li == start_li && lx.repaired_pos == start_pos)) {
      lx.repaired_li = start_li;
      lx.repaired_pos = start_pos;
      // Puts the cursor back so that the name is scanned again once the period has been shifted.
      lx.li = lx.tok_li;
      lx.pos = lx.tok_pos;
      return deliver('.', Raw{Raw::CHAR, ".", r.line, r.column});
    }
    return deliver(code, r);
  }
}

// Moves the cursor past the next word equal to `word` (any case), or to the end.
void skip_through(const char *word, bool keep_word) {
  // Picture mode would glue punctuation to the words and so hide the one being looked for; the old
  // mode is put back at the end.
  bool was = lx.picture;
  lx.picture = false;
  for (;;) {
    size_t li = lx.li, pos = lx.pos;
    Raw r = scan();
    if (r.kind == Raw::END) break;
    if (r.kind == Raw::WORD && strcasecmp(r.text.c_str(), word) == 0) {
      // With keep_word the cursor returns to before the word, so the parser reads it next:
      // PROCEDURE has to end the DATA DIVISION, while END-EXEC is swallowed.
      if (keep_word) {
        lx.li = li;
        lx.pos = pos;
      }
      break;
    }
  }
  lx.picture = was;
}

// Start of the last token read (the stream position a "back to the token" move returns to).
void back_to_last_token() {
  // Used at the end of a NOTE: the period that ended it is scanned a second time and then ends the
  // sentence.
  lx.li = lx.tok_li;
  lx.pos = lx.tok_pos;
}

bool is_level_number(const std::string &text) {
  // At most two characters, all digits, which also keeps stoi within range.
  if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
  int n = std::stoi(text);
  // COBOL's level numbers: 1 to 49 for ordinary entries, and the special levels 66, 77 and 88.
  return (n >= 1 && n <= 49) || n == 66 || n == 77 || n == 88;
}

// The level-number check of the VALUE rules.
void level_number(int kind, KP_SYMBOL *top) {
  // Kinds 0 and 4 reset the check, so a number from an earlier VALUE clause cannot act on a later
  // one.
  if (kind == 0 || kind == 4) {
    lx.level_state = 4;
  } else if (kind == 1) {
    // State 3 means that the value before was a possible level number, and what follows shows that
    // it was one. In "VALUE 1 2" followed by "88 HIGH-CODE" the 88 is first read as a third value;
    // at HIGH-CODE the cursor goes back to 88 and a period is delivered before it.
    if (lx.level_state == 3) {
      lx.pending_period = true;
      lx.li = lx.mark_li;
      lx.pos = lx.mark_pos;
      // Forgets the last repair, since the text from the mark on is read a second time.
      lx.repaired_li = lx.repaired_pos = SIZE_MAX;
    }
    lx.level_state = 1;
  } else if (kind == 2) {
    lx.level_state = 2;
  } else if (kind == 3) {
    if (top && top->text && is_level_number(top->text)) {
      // Each number that could be a level number moves the mark, so for "1 2 88" it ends at the
      // 88.
      lx.level_state = 3;
      lx.mark_li = lx.tok_li;
      lx.mark_pos = lx.tok_pos;
    } else {
      lx.level_state = 1;
    }
  }
}

// Gives an empty text for a null symbol or a symbol without text, so that any stack slot can be
// recorded.
std::string text_of(KP_SYMBOL *s) { return s && s->text ? s->text : ""; }

// Rules that end the nested grammar. data32 and proc32 have several because their text may begin
// with the division header or at a later point.
bool is_pop(const std::string &g, int rule) {
  if (g == "envi32") return rule == 2;
  if (g == "rept32") return rule == 2;
  if (g == "data32") return rule == 2 || rule == 4 || rule == 6 || rule == 8 || rule == 10 || rule == 12;
  return rule == 2 || rule == 3 || rule == 16;
}

int16_t action(void *pv, int16_t rule) {
  // Rule -1 is a question and not a reduction: pv points to a 32-bit stamp instead of a parser.
  // The routine fills in the stamp its rule numbers were compiled with, which ties it to the
  // matching tables.
  if (rule == -1) {
    auto *stamp = static_cast<uint32_t *>(pv);
    if (!stamp || *stamp) return 0;
    *stamp = lx.grammar == "envi32"   ? envi32_grammar::stamp
             : lx.grammar == "data32" ? data32_grammar::stamp
             : lx.grammar == "rept32" ? rept32_grammar::stamp
                                      : proc32_grammar::stamp;
    return 1;
  }
  auto *p = static_cast<KP_PIB *>(pv);
  // Recorded before any mode change or pop, while the stack still holds the right side of the
  // rule.
  Reduction red{rule, p->token, text_of(*p->vtop), {}};
  for (int k = 1; k <= 6; k++) {
    KP_SYMBOL **s = p->vtop - k;
    // below[0] is the slot directly under the top and below[5] is six under it. Slots at the base
    // of the stack or beneath it give an empty text.
    red.below.push_back(s > p->vstack ? text_of(*s) : "");
  }
  result->reductions.push_back(red);
  const std::string &g = lx.grammar;
  if (is_pop(g, rule)) {
    // Everything needed from the parser is copied before the pop, because afterwards run finds no
    // parser to read the error count from.
    result->pop_rule = rule;
    result->pop_lookahead = p->token;
    result->pop_text = p->token >= 0 && p->lval ? text_of(p->lval) : "";
    result->errors = p->nerrs;
    *lx.cell = kp_popparser(p);
    return 0;
  }
  if (g == "data32") {
    switch (rule) {
      case 117: lx.picture = true; break;
      case 118:
        lx.picture = false;
        result->picture_strings.push_back(red.top);
        break;
      // Stops before PROCEDURE, so data32 never sees the report entries and goes on with the next
      // division's header.
      case 25: skip_through("PROCEDURE", true); break;
      case 77:
      case 78: skip_through("END-EXEC", false); break;
      // 131 opens a VALUE list and 132 closes it. In between, 145, 139 or 138 notes the kind of a
      // value, and 133 or 134 hands it to the check and sets it back to 4.
      case 131: lx.value_kind = 4; break;
      case 145: lx.value_kind = 3; break;
      case 139: lx.value_kind = 2; break;
      case 138: lx.value_kind = 1; break;
      case 133:
      case 134:
        level_number(lx.value_kind, *p->vtop);
        lx.value_kind = 4;
        break;
      case 132:
        level_number(0, nullptr);
        lx.value_kind = 0;
        break;
    }
  } else if (g == "proc32") {
    switch (rule) {
      case 63: lx.skip = true; break;
      case 64:
        lx.skip = false;
        // Without this step the period that ended the note would be lost and the sentence would
        // stay open.
        back_to_last_token();
        break;
      case 203:
      case 204: skip_through("END-EXEC", false); break;
      // exec_other is tested before skip in next_token, so here skip only changes how scan treats
      // quotes.
      case 205: lx.exec_other = lx.skip = true; break;
      case 206: lx.exec_other = lx.skip = false; break;
      case 178: lx.nosemi = true; break;
      case 179: lx.nosemi = false; break;
    }
  }
  return 0;
}

// Cleared when a run starts and not when it ends, so a test can still quote the first message
// afterwards.
std::vector<std::string> error_texts;
int error_text(const char *text) {
  error_texts.push_back(text);
  return 0;
}

// Parses lines with the grammar.
RunResult run(const std::string &grammar, const std::vector<Line> &lines) {
  RunResult res;
  // The callbacks get no context from the test, so result and lx must be in place before the
  // parser is pushed; loading the tables may already ask action for the stamp, which depends on
  // lx.grammar.
  result = &res;
  lx = Lexer{};
  lx.lines = lines;
  lx.grammar = grammar;
  KP_PIB *parser = nullptr;
  // Set before the parse because keyword, canshift and deliver all reach the parser through it.
  lx.cell = &parser;
  kp_parsereset();
  error_texts.clear();
  kp_seterrfn(error_text);
  parser = kp_pushparser(nullptr, grammar.c_str(), next_token, action);
  if (!parser) {
    ADD_FAILURE() << "cannot load p_" << grammar << ".pdf";
    return res;
  }
  // Takes the address of the variable, so that a pop in action is seen here: after a pop rule
  // parser is null.
  res.ret = kp_parse(&parser);
  // A parser that is still there means that no pop rule ran, so the error count is taken from it
  // now.
  if (parser) {
    res.errors = parser->nerrs;
    while (parser) parser = kp_popparser(parser);
  }
  // Freed last, because the value stacks of the parsers point at these symbols.
  for (KP_SYMBOL *s : lx.symbols) kp_freesym(s);
  lx.symbols.clear();
  kp_clrerrfn();
  // res leaves scope on return, so the global must not go on pointing at it.
  result = nullptr;
  return res;
}

// Snippet lines: the text starts in column 8, so a line that starts without blanks is in Area A.
std::vector<Line> snippet(const std::vector<std::string> &texts) {
  std::vector<Line> out;
  int n = 1;
  for (const std::string &t : texts) out.push_back({t, n++});
  return out;
}

int code_of(const std::string &grammar, const char *text) {
  // Loads the grammar into a parser of its own, since the one used by run is gone by the time a
  // test asks. A failed load gives 0.
  KP_PIB *p = kp_newparser();
  int code = 0;
  if (kp_loadpdf(grammar.c_str(), p, [](void *, int16_t) -> int16_t { return 0; })) {
    // Tries the text as a keyword first and then as a token name, so both "DATA" and "a_number"
    // can be asked for.
    int16_t c = 0, c2 = 0;
    if (kp_keyword(p, text, &c, &c2, 0)) code = c;
    else code = kp_tokcode(p, text, 0);
  }
  kp_freeparser(p);
  return code;
}

// ---- Rule numbers ----

// Every rule number an action routine handles must be given explicitly: a number left out would
// be taken by an unnumbered production, whose reduction would then run that action.
std::set<int> numbers(const char *list) {
  // Reads a list such as "1-3,7" into 1, 2, 3 and 7. A single number is treated as a range whose
  // ends are equal.
  std::set<int> out;
  for (const char *p = list; *p;) {
    char *end;
    long a = strtol(p, &end, 10), b = a;
    if (*end == '-') b = strtol(end + 1, &end, 10);
    for (long n = a; n <= b; n++) out.insert(static_cast<int>(n));
    // Steps over the comma; at the end of the list it stays on the terminator, which ends the
    // loop.
    p = *end ? end + 1 : end;
  }
  return out;
}

TEST(DivisionGrammars, EveryActionRuleIsNumberedExplicitly) {
  const struct {
    const char *grammar;
    const char *rules;
  } cases[] = {
      {"envi32", "1-6,8-11,13-17,21-26,30-32,73,83-87,99,103,106,109,111,114,116,118,120,122,124,126,132,134,"
                 "136,139,336,348"},
      {"data32", "1-8,10,12-25,32-35,49,51,53,55,59,61,62,67,69,71-75,77-79,83,96,98,100,101,103-105,111-113,"
                 "115-118,120-123,125-128,130-134,138,139,145,151,155,156,159,204,399,401,402"},
      {"proc32", "1-5,8,9,11-13,16,18-134,139,151,153,156,157,160,161,164,166,168,173,175,176,178,179,181,182,"
                 "184,186,187,190,193,201,203-206,210,214-217,219,223,226-228,234-236,238,241,244,245,247,249,"
                 "251,253,255,257,258,260,262,267-273,276-279,282,286,287,293,296,298-301,303,305,308,309,312,"
                 "316,317,345,352,353,359,365,389,407,438,440,444-447,450-452,460,461,464,465,467,468,487-489,"
                 "530,807,814,846,865,893,913,916,952,992,994,1000,1002,1018,1050,1052,1056,1060,1118,1137,1179"},
      {"rept32", "1-4,7-10,15-18,31,33,36,38,40,55,57,58,60,62,83,84,90,115,116,119,146"},
  };
  for (const auto &c : cases) {
    std::string path = std::string(TEV_SOURCE_DIR) + "/grammars/" + c.grammar + ".y";
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GgGrammar g;
    std::vector<std::string> errors;
    // Checks the grammar source and not the tables, because a number assigned by the generator
    // looks the same in the tables as one written in the source.
    ASSERT_TRUE(gg_read_grammar(text, path, c.grammar, g, errors)) << c.grammar;
    std::set<int> explicit_numbers;
    for (const GgRule &r : g.rules)
      if (r.explicit_number >= 0) explicit_numbers.insert(r.explicit_number);
    // EXPECT and not ASSERT, so that one run lists every missing number.
    for (int n : numbers(c.rules)) EXPECT_TRUE(explicit_numbers.count(n)) << c.grammar << " rule " << n;
  }
}

// ---- ENVIRONMENT DIVISION ----

TEST(Envi32, ConfigurationAndFileControlParseAndPopAtTheNextDivision) {
  RunResult r = run("envi32", snippet({
      "ENVIRONMENT DIVISION.",
      "CONFIGURATION SECTION.",
      "SOURCE-COMPUTER. IBM-370 WITH DEBUGGING MODE.",
      "OBJECT-COMPUTER. IBM-370 MEMORY SIZE 8000 WORDS",
      "    PROGRAM COLLATING SEQUENCE IS ALPH SEGMENT-LIMIT IS 50.",
      "SPECIAL-NAMES. C01 IS TOP-PAGE",
      "    SWITCH-1 IS SW1 ON STATUS IS SW1-ON OFF STATUS IS SW1-OFF",
      "    DECIMAL-POINT IS COMMA, CURRENCY SIGN IS '$'",
      "    CLASS HEX-DIGIT IS '0' THRU '9' 'A' THRU 'F'",
      "    ALPHABET ALPH IS 'A' ALSO 'B' HIGH-VALUE",
      "    SYMBOLIC CHARACTERS BELL IS 8.",
      "INPUT-OUTPUT SECTION.",
      "FILE-CONTROL.",
      "    SELECT OPTIONAL MASTER ASSIGN TO DISK 'master.dat'",
      "        ORGANIZATION IS INDEXED ACCESS MODE IS DYNAMIC",
      "        RECORD KEY IS MASTER-KEY OF MASTER-REC",
      "        ALTERNATE RECORD KEY IS ALT-KEY WITH DUPLICATES",
      "        FILE STATUS IS WS-STATUS.",
      "    SELECT PRINT-FILE ASSIGN TO PRINTER",
      "        ORGANIZATION LINE SEQUENTIAL RESERVE 2 AREAS",
      "        PADDING CHARACTER IS '*' RECORD DELIMITER IS STANDARD-1.",
      "    SELECT REL-FILE ASSIGN 'rel' ORGANIZATION RELATIVE",
      "        RELATIVE KEY IS REL-KEY ACCESS RANDOM.",
      "I-O-CONTROL.",
      "    SAME RECORD AREA FOR MASTER PRINT-FILE",
      "    RERUN ON CHECKPT EVERY 100 RECORDS OF MASTER",
      "    MULTIPLE FILE TAPE CONTAINS MASTER POSITION 1 PRINT-FILE.",
      "DATA DIVISION.",
  }));
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.pop_rule, 2);
  EXPECT_EQ(r.pop_lookahead, code_of("envi32", "DATA"));
  EXPECT_EQ(r.index(1), static_cast<int>(r.reductions.size()) - 2);  // division complete, then pop
  // Headers and paragraphs, each stored at its end.
  for (int rule : {3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 16, 21, 24, 30}) EXPECT_EQ(r.count(rule), 1) << rule;
  // One for each of the three SELECT entries.
  EXPECT_EQ(r.count(83), 3);
  EXPECT_EQ(r.count(17), 0);
  // Rules that store the statement before the current token are reduced with it as lookahead.
  EXPECT_EQ(r.first(22)->lookahead, code_of("envi32", "SOURCE-COMPUTER"));
  EXPECT_EQ(r.first(25)->lookahead, code_of("envi32", "OBJECT-COMPUTER"));
  EXPECT_EQ(r.first(31)->lookahead, code_of("envi32", "SPECIAL-NAMES"));
  EXPECT_EQ(r.first(84)->lookahead, code_of("envi32", "SELECT"));
  // Rules that drop the token list k below the top find the keyword there.
  EXPECT_EQ(r.first(23)->below[2], "SOURCE-COMPUTER");
  EXPECT_EQ(r.first(26)->below[2], "OBJECT-COMPUTER");
  EXPECT_EQ(r.first(32)->below[2], "SPECIAL-NAMES");
  // below[5] is the deepest slot that action records; a rule that looks further down would need
  // the loop there extended.
  EXPECT_EQ(r.first(86)->below[5], "SELECT");
  EXPECT_EQ(r.tops(85), (std::vector<std::string>{"MASTER", "PRINT-FILE", "REL-FILE"}));
  EXPECT_EQ(r.tops(73), (std::vector<std::string>{"TOP-PAGE", "SW1"}));
  // One rule collects every name that the paragraph defines, from condition names to the class,
  // the alphabet and the symbolic character, in source order.
  EXPECT_EQ(r.tops(336), (std::vector<std::string>{"SW1-ON", "SW1-OFF", "HEX-DIGIT", "ALPH", "BELL"}));
  EXPECT_EQ(r.tops(103), (std::vector<std::string>{"STANDARD-1"}));
  // WITH DEBUGGING MODE takes effect before the next token is read.
  ASSERT_NE(r.first(348), nullptr);
  EXPECT_EQ(r.first(348)->lookahead, -1);
  for (int rule : {99, 106, 109, 111, 114, 116, 118, 120, 122, 124, 126}) EXPECT_GE(r.count(rule), 1) << rule;
}

// The stray ")" and "(" count as one error, because the second is met while the parser is still
// recovering from the first. F1 is stored although its entry is damaged.
TEST(Envi32, ABadClauseCostsOneClauseAndTheDivisionEndsAtEndOfInput) {
  RunResult r = run("envi32", snippet({
      "ENVIRONMENT DIVISION.",
      "INPUT-OUTPUT SECTION.",
      "FILE-CONTROL.",
      "    SELECT F1 ASSIGN TO DISK ) ( ORGANIZATION IS SEQUENTIAL.",
      "    SELECT F2 ASSIGN TO DISK.",
  }));
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(r.tops(85), (std::vector<std::string>{"F1", "F2"}));
  EXPECT_GE(r.count(134), 1);
  EXPECT_EQ(r.count(106), 1);  // the clause after the bad one is read
  EXPECT_EQ(r.pop_rule, 2);
  // No other division follows, so the pop happens with the end of input, 0, as lookahead.
  EXPECT_EQ(r.pop_lookahead, 0);
}

// ---- DATA DIVISION ----

TEST(Data32, FileAndWorkingStorageEntries) {
  RunResult r = run("data32", snippet({
      "DATA DIVISION.",
      "FILE SECTION.",
      "FD  MASTER LABEL RECORDS ARE STANDARD BLOCK CONTAINS 10 RECORDS",
      "    RECORD CONTAINS 80 CHARACTERS VALUE OF FILE-ID IS 'MAST'",
      "    DATA RECORD IS MASTER-REC RECORDING MODE IS F.",
      "01  MASTER-REC.",
      "    05 MASTER-KEY PIC X(5).",
      "    05 AMOUNT PIC S9(7)V99 COMP-3.",
      "    05 EDITED PIC ZZ,ZZ9.99.",
      "SD  SORT-FILE DATA RECORDS ARE SORT-REC.",
      "01  SORT-REC PIC X(80).",
      "WORKING-STORAGE SECTION.",
      "77  N PIC 99 VALUE 10.",
      "01  TABLE-AREA.",
      "    05 ENTRY-COUNT PIC 9(3) COMP.",
      "    05 TBL OCCURS 1 TO 10 TIMES DEPENDING ON ENTRY-COUNT OF TABLE-AREA",
      "          ASCENDING KEY IS TBL-KEY INDEXED BY TBL-IX TBL-IX2.",
      "       10 TBL-KEY PIC X(4).",
      "       10 TBL-VAL PIC S9(4) SIGN IS LEADING SEPARATE CHARACTER.",
      "    05 FILLER PIC X(10) VALUE SPACES.",
      "    05 ALT-VIEW REDEFINES TBL PIC X(80).",
      "    05 SW PIC X VALUE 'N'.",
      "       88 SW-ON VALUE 'Y'.",
      "       88 SW-OFF VALUES ARE 'N' 'X' THRU 'Z'.",
      "    05 PIC X(3) JUSTIFIED RIGHT.",
      "    05 PTR USAGE IS POINTER SYNC.",
      "    05 AMT PIC 9(5) BLANK WHEN ZERO GLOBAL.",
      "66  WHOLE RENAMES TBL-KEY OF TABLE-AREA THRU TBL-VAL.",
      "    EXEC SQL INCLUDE SQLCA END-EXEC.",
      "LINKAGE SECTION.",
      "01  LK-PARM PIC X(10) EXTERNAL.",
      "PROCEDURE DIVISION.",
  }));
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.pop_rule, 2);
  EXPECT_EQ(r.pop_lookahead, code_of("data32", "PROCEDURE"));
  EXPECT_EQ(r.count(14), 1);
  EXPECT_EQ(r.count(16), 1);
  EXPECT_EQ(r.count(19), 1);
  EXPECT_EQ(r.count(22), 1);
  EXPECT_EQ(r.tops(33), (std::vector<std::string>{"FD", "SD"}));
  EXPECT_EQ(r.tops(34), (std::vector<std::string>{"MASTER", "SORT-FILE"}));
  EXPECT_EQ(r.tops(61), (std::vector<std::string>{"FILE-ID", "MASTER-REC", "SORT-REC"}));
  // below[4] is five under the top, where the keyword that opened the entry still lies when the
  // entry is complete.
  EXPECT_EQ(r.first(35)->below[4], "FD");
  EXPECT_EQ(r.count(32), 2);
  // Every entry begins with rule 71 reduced with its level number as lookahead, then rule 79 with
  // the level number on top.
  std::vector<std::string> levels = r.tops(79);
  EXPECT_EQ(levels, (std::vector<std::string>{"01", "05", "05", "05", "01", "77", "01", "05", "05", "10", "10", "05",
                                              "05", "05", "88", "88", "05", "05", "05", "66", "01"}));
  // Levels at the margin and indented levels arrive as different tokens, and both must be able to
  // start an entry.
  int lv_a = code_of("data32", "a_number"), lv_b = code_of("data32", "number");
  int entries = 0;
  // For each entry, walks back to the nearest rule 71 before it and checks that a level number was
  // the lookahead there.
  for (size_t i = 0; i + 1 < r.reductions.size(); i++) {
    if (r.reductions[i].rule != 79) continue;
    entries++;
    int j = static_cast<int>(i) - 1;
    while (j >= 0 && r.reductions[j].rule != 71) j--;
    ASSERT_GE(j, 0);
    EXPECT_TRUE(r.reductions[j].lookahead == lv_a || r.reductions[j].lookahead == lv_b);
  }
  // Makes sure that the loop really met all the entries; with none found, its checks would pass
  // unnoticed.
  EXPECT_EQ(entries, 21);
  EXPECT_EQ(r.tops(83)[0], "MASTER-REC");
  // Picture mode is set before the picture string is read: the string keeps its commas and the
  // period that ends the entry.
  ASSERT_NE(r.first(117), nullptr);
  EXPECT_EQ(r.first(117)->lookahead, -1);
  // The lexer cut the string at the blank, so the period that ends the entry is part of the
  // picture text.
  EXPECT_EQ(r.picture_strings[0], "X(5).");
  EXPECT_EQ(r.picture_strings[2], "ZZ,ZZ9.99.");
  // Parts of the OCCURS clause: lower bound 1, upper bound 10, then the DEPENDING ON name and its
  // qualifier, each reported by a rule of its own.
  EXPECT_EQ(r.tops(101), (std::vector<std::string>{"1"}));
  EXPECT_EQ(r.tops(103), (std::vector<std::string>{"10"}));
  EXPECT_EQ(r.tops(104), (std::vector<std::string>{"ENTRY-COUNT"}));
  EXPECT_EQ(r.first(105)->below[1], "ENTRY-COUNT");
  EXPECT_EQ(r.first(105)->top, "TABLE-AREA");
  EXPECT_EQ(r.tops(111), (std::vector<std::string>{"TBL-KEY"}));
  EXPECT_EQ(r.tops(115), (std::vector<std::string>{"TBL-IX"}));
  EXPECT_EQ(r.tops(116), (std::vector<std::string>{"TBL-IX2"}));
  EXPECT_EQ(r.tops(121), (std::vector<std::string>{"TBL"}));
  EXPECT_EQ(r.tops(123), (std::vector<std::string>{"TBL-KEY"}));
  EXPECT_EQ(r.tops(125), (std::vector<std::string>{"TBL-VAL"}));
  EXPECT_EQ(r.tops(155), (std::vector<std::string>{"TBL-KEY", "TBL-VAL"}));
  EXPECT_EQ(r.tops(159), (std::vector<std::string>{"TABLE-AREA"}));
  EXPECT_EQ(r.tops(130), (std::vector<std::string>{"COMP-3", "COMP", "POINTER"}));
  EXPECT_EQ(r.first(399)->below[0], "LEADING");
  EXPECT_LT(r.index(127), r.index(401));
  EXPECT_LT(r.index(401), r.index(399));
  // The five are 10, SPACES, 'N', 'Y' and the list of SW-OFF. VALUE OF in the FD entry is a
  // different clause and is not counted.
  EXPECT_EQ(r.count(131), 5);
  EXPECT_EQ(r.first(131)->lookahead, -1);  // VALUE: reduced before the first value is read
  EXPECT_EQ(r.count(132), 5);
  // EXEC SQL is preceded by 73 and the mark, with EXEC as lookahead.
  ASSERT_NE(r.first(73), nullptr);
  EXPECT_EQ(r.first(73)->lookahead, code_of("data32", "EXEC"));
  // The words between EXEC and END-EXEC never reach the grammar, since action moves the cursor
  // past them.
  EXPECT_EQ(r.count(78), 1);
}

TEST(Data32, MissingPeriodBeforeTheNextLevelNumberAfterAValueList) {
  // Two periods are missing. For the one after "1 2" the check of the VALUE rules steps in at
  // HIGH-CODE and rewinds to the 88. For the one after X(5) the lexer supplies nothing, as a
  // number at the margin is not repaired in data32, so the grammar itself has to accept the gap.
  RunResult r = run("data32", snippet({
      "WORKING-STORAGE SECTION.",
      "01  CODES PIC 9.",
      "    88 LOW-CODE VALUE 1 2",
      "    88 HIGH-CODE VALUE 8 9.",
      "01  NEXT-ITEM PIC X(5)",
      "01  LAST-ITEM PIC X.",
  }));
  EXPECT_EQ(r.errors, 0);
  // The second 88 is an entry of its own: the period was supplied before its level number.
  EXPECT_EQ(r.tops(79), (std::vector<std::string>{"01", "88", "88", "01", "01"}));
  EXPECT_EQ(r.tops(83), (std::vector<std::string>{"CODES", "LOW-CODE", "HIGH-CODE", "NEXT-ITEM", "LAST-ITEM"}));
  EXPECT_EQ(r.pop_rule, 4);  // text without DATA DIVISION header
  EXPECT_EQ(r.count(3), 1);
}

TEST(Data32, UnsupportedClausesAreSkippedWithTheirOperands) {
  RunResult r = run("data32", snippet({
      "SCREEN SECTION.",
      "01  SCR-NAME LINE 3 COLUMN PLUS 5 PIC X(20).",
      "01  SCR-NEXT PIC X.",
  }));
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.count(128), 2);
  EXPECT_EQ(r.count(23), 1);
  EXPECT_EQ(r.tops(83), (std::vector<std::string>{"SCR-NAME", "SCR-NEXT"}));
}

TEST(Data32, CopybookThatStartsWithALevelNumber) {
  RunResult r = run("data32", snippet({
      "01  COPY-REC.",
      "    05 COPY-A PIC X.",
      "    05 COPY-B PIC 9(3) VALUE ZERO.",
  }));
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.count(7), 1);
  // The copied text starts without any header, which has its own start and pop rule.
  EXPECT_EQ(r.pop_rule, 8);
  EXPECT_EQ(r.pop_lookahead, 0);
}

TEST(Data32, ABadEntryCostsOneEntryAndPictureModeEndsInRecovery) {
  // The stray parentheses follow a picture string, so recovery starts near the point where the
  // lexer changes modes. The names B and C show that the entries after the bad one are read
  // normally.
  RunResult r = run("data32", snippet({
      "WORKING-STORAGE SECTION.",
      "01  A PIC X(3) ) 5 ( .",
      "01  B PIC X.",
      "01  C PIC X.",
  }));
  EXPECT_GE(r.errors, 1);
  std::vector<std::string> names = r.tops(83);
  EXPECT_NE(std::find(names.begin(), names.end(), "B"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "C"), names.end());
  EXPECT_GE(r.count(126), 1);
}

TEST(Data32, ReportSectionIsLeftToTheNestedGrammar) {
  // The report entries would be errors in data32. That none is counted shows that rule 25 ran
  // early enough to skip them all.
  RunResult r = run("data32", snippet({
      "DATA DIVISION.",
      "WORKING-STORAGE SECTION.",
      "01  W PIC X.",
      "REPORT SECTION.",
      "RD  SALES-REPORT PAGE LIMIT 60.",
      "01  TYPE PAGE HEADING LINE 1 COLUMN 10 PIC X(5) VALUE 'SALES'.",
      "PROCEDURE DIVISION.",
  }));
  EXPECT_EQ(r.errors, 0);
  ASSERT_NE(r.first(25), nullptr);
  EXPECT_EQ(r.first(25)->lookahead, -1);  // pushed with REPORT as the last token read
  EXPECT_EQ(r.index(71, r.index(79)) < r.index(25), true);
  EXPECT_EQ(r.pop_rule, 2);
  EXPECT_EQ(r.pop_lookahead, code_of("data32", "PROCEDURE"));
}

// ---- REPORT SECTION ----

TEST(Rept32, ReportDescriptionsAndGroupsPopAtTheProcedureDivision) {
  RunResult r = run("rept32", snippet({
      "REPORT SECTION.",
      "RD  SALES-REPORT CONTROLS ARE FINAL REGION OF SALES-REC",
      "    PAGE LIMIT IS 60 LINES HEADING 2 FIRST DETAIL 5 LAST DETAIL 55 FOOTING 58.",
      "01  TYPE IS PAGE HEADING.",
      "    05 LINE NUMBER IS 1.",
      "       10 COLUMN 10 PIC X(12) VALUE 'SALES REPORT'.",
      "01  DETAIL-LINE TYPE DETAIL LINE PLUS 1.",
      "    05 COLUMN 2 PIC X(10) SOURCE REGION-NAME GROUP INDICATE.",
      "    05 COLUMN 20 PIC ZZ,ZZ9.99 SOURCE AMOUNT (IX).",
      "01  TYPE CONTROL FOOTING REGION NEXT GROUP NEXT PAGE.",
      "    05 COLUMN 20 PIC ZZZ,ZZ9.99 SUM AMOUNT UPON DETAIL-LINE RESET ON FINAL.",
      "PROCEDURE DIVISION.",
  }));
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.pop_rule, 2);
  EXPECT_EQ(r.pop_lookahead, code_of("rept32", "PROCEDURE"));
  EXPECT_LT(r.index(146), r.index(2));
  EXPECT_EQ(r.count(4), 1);
  EXPECT_EQ(r.count(3), 1);
  EXPECT_EQ(r.count(15), 1);
  EXPECT_EQ(r.first(17)->below[3], "RD");
  // One for each level number in the text: three entries at 01, four at 05 and one at 10.
  EXPECT_EQ(r.count(7), 8);
  EXPECT_EQ(r.first(9)->below[3], "01");
  EXPECT_EQ(r.tops(58), (std::vector<std::string>{"REGION-NAME", "AMOUNT", "AMOUNT"}));
  // The numbers of the page clause in source order: the page limit, the heading line, the first
  // and last detail lines, and the footing line.
  EXPECT_EQ(r.tops(90), (std::vector<std::string>{"60", "2", "5", "55", "58"}));
  EXPECT_EQ(r.tops(84), (std::vector<std::string>{"1", "10", "1", "2", "20", "20"}));
  // Every name used as an operand passes here, whether in CONTROLS, SOURCE, SUM or UPON; the
  // qualifier after OF goes to the rule checked next.
  EXPECT_EQ(r.tops(115), (std::vector<std::string>{"REGION", "REGION-NAME", "AMOUNT", "REGION", "AMOUNT",
                                                   "DETAIL-LINE"}));
  EXPECT_EQ(r.tops(119), (std::vector<std::string>{"SALES-REC"}));
  for (int rule : {31, 33, 36, 38, 40, 55, 57, 60, 62}) EXPECT_GE(r.count(rule), 1) << rule;
}

// ---- PROCEDURE DIVISION ----

// The verb rules of every statement pair: rule, verb text.
const std::vector<std::pair<int, const char *>> kPairs = {
    {18, "ACCEPT"},   {20, "ADD"},         {22, "ALTER"},    {24, "CALL"},       {26, "CANCEL"},
    {28, "CLOSE"},    {30, "COMPUTE"},     {32, "CONTINUE"}, {34, "DELETE"},     {36, "DISPLAY"},
    {38, "DIVIDE"},   {40, "ENTER"},       {42, "ENTRY"},    {44, "EVALUATE"},   {46, "EXIT"},
    {48, "GOBACK"},   {50, "GO"},          {52, "INITIALIZE"}, {54, "INSPECT"},  {56, "MERGE"},
    {58, "MOVE"},     {60, "MULTIPLY"},    {62, "NOTE"},     {65, "OPEN"},       {67, "PERFORM"},
    {69, "READ"},     {71, "RELEASE"},     {73, "RETURN"},   {75, "REWRITE"},    {77, "SEARCH"},
    {79, "SET"},      {81, "SORT"},        {83, "START"},    {85, "STOP"},       {87, "STRING"},
    {89, "SUBTRACT"}, {91, "UNSTRING"},    {93, "WRITE"},    {95, "IF"},         {97, "ELSE"},
    {99, "THEN"},     {101, "REMAINDER"},  {103, "EXAMINE"}, {105, "TRANSFORM"}, {107, "EXHIBIT"},
    {109, "EXEC"},    {111, "WHEN"},       {113, "ON"},      {115, "a_end"},    {117, "NEXT"},
    {119, "CONTROL"}, {121, "READY"},      {123, "SERVICE"}, {125, "USE"},       {127, "GENERATE"},
    {129, "INITIATE"}, {131, "SUPPRESS"},  {133, "TERMINATE"},
};

// Must contain every verb of kPairs at least once, or the test stops at the missing one.
const std::vector<std::string> kEveryStatement = {
    "PROCEDURE DIVISION USING LK-PARM.",
    "DECLARATIVES.",
    "ERR-SECT SECTION.",
    "    USE AFTER STANDARD ERROR PROCEDURE ON MASTER.",
    "ERR-PARA.",
    "    DISPLAY 'ERROR' UPON CONSOLE.",
    "END DECLARATIVES.",
    "MAIN-SECT SECTION.",
    "MAIN-PARA.",
    "    ACCEPT WS-DATE FROM DATE. ADD A TO B. ADD A B GIVING C ROUNDED",
    "      ON SIZE ERROR DISPLAY 'SIZE' NOT ON SIZE ERROR CONTINUE END-ADD.",
    "    ALTER P1 TO PROCEED TO P2. CALL 'P' USING BY REFERENCE X BY CONTENT Y",
    "      ON EXCEPTION DISPLAY 'NO P' END-CALL. CANCEL 'P'. CLOSE MASTER WITH LOCK.",
    "    COMPUTE X ROUNDED = (Y + 1) * Z ** 2 - W (I + 1). DELETE MASTER RECORD",
    "      INVALID KEY DISPLAY 'BAD' END-DELETE.",
    "    DIVIDE A INTO B. DIVIDE A BY B GIVING C REMAINDER D. ENTER COBOL.",
    "    ENTRY 'ALT' USING X. EVALUATE TRUE ALSO X",
    "      WHEN A = 1 ALSO 'Y' DISPLAY 'ONE' WHEN OTHER CONTINUE END-EVALUATE.",
    "    EXIT. GOBACK. GO TO P1 P2 DEPENDING ON X. INITIALIZE X REPLACING NUMERIC DATA BY 0.",
    "    INSPECT S TALLYING CNT FOR ALL 'A' REPLACING LEADING 'B' BY 'C'.",
    "    MERGE MF ON ASCENDING KEY K1 USING F1 F2 OUTPUT PROCEDURE IS OUT-P THRU OUT-E.",
    "    MOVE A TO B C (1). MULTIPLY A BY B. NOTE THIS IS A NOTE.",
    "    OPEN INPUT MASTER OUTPUT PRINT-FILE REPORT-FILE I-O REL EXTEND LOG-FILE.",
    "    PERFORM P1 THRU P2. PERFORM P1 3 TIMES. PERFORM P1 UNTIL X > 5.",
    "    PERFORM P1 VARYING I FROM 1 BY 1 UNTIL I > 10 AFTER J FROM 1 BY 1 UNTIL J > 3.",
    "    PERFORM WITH TEST AFTER UNTIL X = 0 SUBTRACT 1 FROM X END-PERFORM.",
    "    READ MASTER NEXT RECORD INTO W AT END MOVE 1 TO EOF-SW NOT AT END CONTINUE END-READ.",
    "    RELEASE SORT-REC FROM W. RETURN SORT-FILE AT END CONTINUE END-RETURN.",
    "    REWRITE MASTER-REC INVALID KEY CONTINUE END-REWRITE.",
    "    SEARCH ALL TBL AT END DISPLAY 'NONE' WHEN TBL-KEY (TBL-IX) = K CONTINUE END-SEARCH.",
    "    SET TBL-IX TO 1. SET SW-ON TO TRUE. SET TBL-IX UP BY 1.",
    "    SORT SF ON DESCENDING KEY K2 INPUT PROCEDURE IS IN-P GIVING OUT-FILE.",
    "    START MASTER KEY IS NOT LESS THAN MASTER-KEY INVALID KEY CONTINUE END-START.",
    "    STOP RUN. STRING A DELIMITED BY SIZE B DELIMITED BY ' ' INTO C WITH POINTER P",
    "      ON OVERFLOW CONTINUE END-STRING.",
    "    SUBTRACT A FROM B GIVING C. UNSTRING S DELIMITED BY ',' OR ALL ' ' INTO F1 COUNT IN N1",
    "      F2 DELIMITER IN D2 WITH POINTER P TALLYING IN T END-UNSTRING.",
    "    WRITE PRINT-REC FROM W AFTER ADVANCING 2 LINES AT END-OF-PAGE CONTINUE END-WRITE.",
    "    IF A = B THEN MOVE 1 TO C ELSE IF A > B NEXT SENTENCE ELSE MOVE 2 TO C END-IF.",
    "    EXAMINE S TALLYING ALL '0'. TRANSFORM S CHARACTERS FROM 'AB' TO 'CD'.",
    "    EXHIBIT NAMED A B. EXEC CICS RETURN END-EXEC. EXEC SQL SELECT 1 INTO :X FROM T END-EXEC.",
    "    CONTROL NOSOURCE. READY TRACE. RESET TRACE. SERVICE RELOAD X.",
    "    GENERATE DETAIL-LINE. INITIATE RPT. SUPPRESS PRINTING. TERMINATE RPT.",
    "    EXIT PROGRAM.",
};

TEST(Proc32, EveryStatementPairIsReducedAtItsVerbAndItsEnd) {
  RunResult r = run("proc32", snippet(kEveryStatement));
  EXPECT_EQ(r.errors, 0) << (error_texts.empty() ? "" : error_texts[0]);
  EXPECT_EQ(r.pop_rule, 2);
  EXPECT_EQ(r.pop_lookahead, 0);
  for (const auto &[rule, verb] : kPairs) {
    const Reduction *first = r.first(rule);
    ASSERT_NE(first, nullptr) << verb;
    // The opening rule is reduced while the verb is still the lookahead, so its action runs before
    // the verb is on the stack.
    EXPECT_EQ(first->lookahead, code_of("proc32", verb)) << verb;
    // NOTE is the exception: 63 lies between its two rules because it turns skip mode on, so its
    // end rule is 64.
    int second = rule == 62 ? 64 : rule + 1;
    EXPECT_GT(r.index(second, r.index(rule)), r.index(rule)) << verb;
    // Equal counts show that no statement stays open, also where statements are nested as in IF
    // and EVALUATE.
    EXPECT_EQ(r.count(rule), r.count(second)) << verb;
  }
  // Header rules.
  EXPECT_EQ(r.count(5), 1);
  EXPECT_EQ(r.first(5)->below[2], "PROCEDURE");
  EXPECT_EQ(r.count(8), 1);
  EXPECT_EQ(r.count(365), 1);
  EXPECT_EQ(r.count(1179), 2);
  EXPECT_EQ(r.count(12), 2);
  EXPECT_EQ(r.first(9)->lookahead, code_of("proc32", "a_ident"));
  // Section and paragraph names come from the same rule; the name lies two under the top when the
  // header is complete.
  std::vector<std::string> headers;
  for (const Reduction &red : r.reductions)
    if (red.rule == 13) headers.push_back(red.below[1]);
  EXPECT_EQ(headers, (std::vector<std::string>{"ERR-SECT", "ERR-PARA", "MAIN-SECT", "MAIN-PARA"}));
  EXPECT_EQ(r.count(11), 4);
  EXPECT_EQ(r.tops(1002), (std::vector<std::string>{"LK-PARM"}));
}

TEST(Proc32, OperandRulesSeeTheirOperands) {
  RunResult r = run("proc32", snippet({
      "P1.",
      "    MOVE A OF G TO B C. ADD X TO Y ROUNDED. ADD X Z GIVING W.",
      "    READ MASTER INTO WREC AT END CONTINUE.",
      "    CALL 'SUBPROG' USING P. GO TO P1 P2 DEPENDING ON IX.",
      "    PERFORM P1 THRU P2. SORT SF ON ASCENDING KEY K INPUT PROCEDURE IN-P",
      "      OUTPUT PROCEDURE OUT-P GIVING OF1.",
      "    INSPECT S REPLACING ALL 'A' BY 'B'. ENTRY 'E1'. WRITE PREC FROM W.",
      "    SEARCH TBL VARYING TIX WHEN TBL-X (TIX) = 1 CONTINUE.",
      "    EXIT PROGRAM.",
  }));
  EXPECT_EQ(r.errors, 0);
  // The text has no PROCEDURE DIVISION header, which selects another start form and so pop rule 3
  // instead of 2.
  EXPECT_EQ(r.pop_rule, 3);
  EXPECT_EQ(r.tops(160), (std::vector<std::string>{"A"}));
  // The qualifier after OF is reported by its own rule, apart from the name it belongs to.
  EXPECT_EQ(r.tops(450), (std::vector<std::string>{"G"}));
  EXPECT_EQ(r.tops(994), (std::vector<std::string>{"B", "C"}));
  // ADD X TO Y: X is a sending operand; Y is remembered under the pending role of TO.
  EXPECT_EQ(r.tops(451), (std::vector<std::string>{"X", "X", "Z"}));
  EXPECT_LT(r.index(913), r.index(440));
  // The receiving operand is one under the top, because its rule is reduced only after an optional
  // ROUNDED.
  EXPECT_EQ(r.first(440)->below[0], "Y");
  EXPECT_LT(r.index(440), r.index(21));
  EXPECT_LT(r.index(916), r.index(438));
  EXPECT_EQ(r.first(438)->below[0], "W");
  // READ f INTO w.
  EXPECT_EQ(r.tops(268), (std::vector<std::string>{"MASTER"}));
  EXPECT_EQ(r.first(1060)->below[0], "WREC");
  EXPECT_EQ(r.first(269)->below[4], "MASTER");
  // Rule 113 opens a condition phrase both for ON SIZE ERROR and for AT END, so here its lookahead
  // is AT, although kPairs meets it at ON.
  EXPECT_EQ(r.first(113)->lookahead, code_of("proc32", "AT"));
  // CALL.
  EXPECT_EQ(r.tops(161), (std::vector<std::string>{"'SUBPROG'"}));
  // 156 and 157 enclose the name of the called program, so an action can tell it from the
  // arguments that follow.
  EXPECT_LT(r.index(156), r.index(161));
  EXPECT_LT(r.index(161), r.index(157));
  EXPECT_EQ(r.tops(460), (std::vector<std::string>{"P"}));
  // GO TO ... DEPENDING.
  EXPECT_EQ(r.tops(215), (std::vector<std::string>{"P1"}));
  // Only the first target goes through 215; each further one goes through 214.
  EXPECT_EQ(r.tops(214), (std::vector<std::string>{"P2"}));
  EXPECT_EQ(r.tops(216), (std::vector<std::string>{"IX"}));
  // PERFORM and SORT procedures.
  EXPECT_EQ(r.tops(262), (std::vector<std::string>{"P1"}));
  EXPECT_EQ(r.tops(407), (std::vector<std::string>{"P2"}));
  EXPECT_EQ(r.tops(293), (std::vector<std::string>{"IN-P"}));
  EXPECT_EQ(r.tops(296), (std::vector<std::string>{"OUT-P"}));
  EXPECT_EQ(r.tops(299), (std::vector<std::string>{"OF1"}));
  EXPECT_EQ(r.first(235)->below[4], "SF");
  // INSPECT ... REPLACING: the subject is two below the top, after the flag rule.
  EXPECT_LT(r.index(865), r.index(227));
  EXPECT_EQ(r.first(227)->below[1], "S");
  EXPECT_EQ(r.tops(187), (std::vector<std::string>{"'E1'"}));
  // WRITE rec FROM w: the code rules come before the record rule, which finds the record.
  EXPECT_LT(r.index(270), r.index(992));
  EXPECT_LT(r.index(992), r.index(271));
  // The record name is still one under the top when the FROM phrase is finished, so the action can
  // pair the two.
  EXPECT_EQ(r.first(271)->below[0], "PREC");
  EXPECT_EQ(r.tops(467), (std::vector<std::string>{"W"}));
  // SEARCH VARYING index.
  EXPECT_LT(r.index(278), r.index(1050));
  EXPECT_EQ(r.tops(279), (std::vector<std::string>{"TIX"}));
  EXPECT_EQ(r.count(1137), 1);
}

TEST(Proc32, ModeRulesAreReducedBeforeTheTokenTheyAffect) {
  RunResult r = run("proc32", snippet({
      "P1.",
      "    IF A = B; MOVE 1 TO C.",
      "    NOTE ANY 'TEXT' (HERE) IS A COMMENT.",
      "    EXEC DLI GET UNIQUE SEGMENT END-EXEC.",
      "    EXEC CICS SEND MAP('M1') END-EXEC.",
  }));
  EXPECT_EQ(r.errors, 0);
  // Each of these rules changes how the next token is read. A lookahead already held would have
  // been scanned in the old mode, so none may be there.
  for (int rule : {178, 63, 201, 205}) {
    ASSERT_NE(r.first(rule), nullptr) << rule;
    EXPECT_EQ(r.first(rule)->lookahead, -1) << rule;
  }
  EXPECT_LT(r.index(178), r.index(179));
  EXPECT_EQ(r.count(64), 1);
  EXPECT_EQ(r.first(64)->lookahead, -1);  // the period is read again as the sentence end
  // The word NOTE is still on the stack, three under the top, after the whole comment has been
  // taken in.
  EXPECT_EQ(r.first(64)->below[2], "NOTE");
  EXPECT_EQ(r.count(206), 1);
  EXPECT_EQ(r.count(203), 1);
  // Both EXEC blocks end through the common rule: the DLI block passes as noise between 205 and
  // 206, the CICS block is skipped by 203.
  EXPECT_EQ(r.count(110), 2);
}

TEST(Proc32, PeriodRepairBeforeAnAreaAParagraphName) {
  // P2 at the margin cannot be an operand of MOVE, so next_token delivers a period first and then
  // reads P2 again as a paragraph name.
  RunResult r = run("proc32", snippet({
      "P1.",
      "    MOVE A TO B",
      "P2.",
      "    MOVE C TO D.",
  }));
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.count(4), 2);
  EXPECT_EQ(r.count(11), 2);
}

TEST(Proc32, ErrorRecoveryResumesAtTheNextStatement) {
  RunResult r = run("proc32", snippet({
      "P1.",
      "    MOVE A TO B ) ) 7 ADD 1 TO C.",
      "    DISPLAY ( ( . MOVE X TO Y.",
      "P2.",
      "    STOP RUN.",
  }));
  // The tokens ") ) 7" form one error and "( (" the other; the good statements between them keep
  // the two apart.
  EXPECT_EQ(r.errors, 2);
  EXPECT_GE(r.count(139), 2);
  EXPECT_EQ(r.count(20), 1);   // ADD after the bad tokens
  // The MOVE that goes wrong is counted too, since its opening rule ran at the verb, before the
  // bad operands.
  EXPECT_EQ(r.count(58), 2);   // both MOVEs
  EXPECT_EQ(r.count(85), 1);   // STOP in the next paragraph
  EXPECT_EQ(r.count(11), 2);
  EXPECT_EQ(r.pop_rule, 3);
}

TEST(Proc32, LongDivisionsKeepTheStackFlat) {
  // Builds 400 paragraphs with two statements each. A grammar that kept each paragraph on the
  // stack until the end would grow deeper with every one of them.
  std::vector<std::string> lines = {"PROCEDURE DIVISION."};
  for (int i = 0; i < 400; i++) {
    lines.push_back("P" + std::to_string(i) + ".");
    lines.push_back("    IF A = B MOVE 1 TO C ELSE MOVE 2 TO C");
    lines.push_back("    ADD 1 TO D ON SIZE ERROR CONTINUE END-ADD.");
  }
  RunResult r = run("proc32", snippet(lines));
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.count(11), 400);
  EXPECT_EQ(r.pop_rule, 2);
}

// ---- The NIST corpus, cut into divisions by their headers ----

#ifndef TEV_CORPUS_DIR
#define TEV_CORPUS_DIR "/work/shared/corpus"
#endif

struct Source {
  std::vector<Line> lines;  // continuation lines carry a negative number
};

std::string upper(std::string s) {
  // The cast matters because toupper is undefined for negative values, which a plain char above
  // 127 may have.
  for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Reads a reference-format file: columns 8-72 of every line that is not a comment or debugging
// line; COPY statements are replaced by the member's lines (REPLACING is not applied).
void read_source(const std::filesystem::path &path, const std::filesystem::path &copydir, Source &src,
                 int depth = 0) {
  std::ifstream in(path);
  std::string raw;
  int n = 0;
  while (std::getline(in, raw)) {
    n++;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    // A line without column 7 has no indicator and no text.
    if (raw.size() < 7) continue;
    char ind = raw[6];
    if (ind == '*' || ind == '/' || ind == 'D' || ind == 'd' || ind == '\f') continue;
    // 65 characters from column 8 reach column 72; the identification area behind it is dropped.
    std::string text = raw.size() > 7 ? raw.substr(7, std::min<size_t>(65, raw.size() - 7)) : "";
    // Trailing blanks end no token: a word or literal that reaches them may go on in a
    // continuation line.
    if (ind != '-' || text.find_first_of("\"'") == std::string::npos)
      while (!text.empty() && text.back() == ' ') text.pop_back();
    // Has the same length as text, so positions found in the upper-case copy also apply to the
    // original.
    std::string u = upper(text);
    size_t c = u.find("COPY ");
    // COPY must start a word, and the line must hold no quotes, so that a literal containing the
    // word is left alone. The depth limit ends members that copy each other.
    if (depth < 3 && c != std::string::npos && (c == 0 || u[c - 1] == ' ') && u.find('"') == std::string::npos &&
        u.find('\'') == std::string::npos) {
      size_t b = c + 5;
      while (b < u.size() && u[b] == ' ') b++;
      size_t e = b;
      while (e < u.size() && u[e] != ' ' && u[e] != '.') e++;
      std::string member = u.substr(b, e - b);
      std::filesystem::path mp = copydir / (member + ".CPY");
      // A member that is not found leaves the line as it is, and the lexer gets the COPY statement
      // as ordinary text.
      if (!member.empty() && std::filesystem::exists(mp)) {
        std::string before = text.substr(0, c);
        if (before.find_first_not_of(' ') != std::string::npos) src.lines.push_back({before, n});
        // Appends the member's lines to the same list, so they take the place of the statement;
        // they carry the line numbers of the member.
        read_source(mp, copydir, src, depth + 1);
        // The statement runs to its period, possibly over several lines (REPLACING ...).
        std::string rest = u.substr(e);
        while (rest.find('.') == std::string::npos && std::getline(in, raw)) {
          n++;
          rest = raw.size() > 7 ? upper(raw.substr(7, std::min<size_t>(65, raw.size() - 7))) : "";
          // A period in a comment line must not end the statement.
          if (raw.size() > 6 && raw[6] == '*') rest.clear();
        }
        continue;
      }
    }
    // This sign is what scan tests when it decides whether a token goes on in the next line.
    src.lines.push_back({text, ind == '-' ? -n : n});
  }
}

struct Division {
  std::string grammar;
  std::vector<Line> lines;
};

// Starts a new division at each header line and gives it that line too, because the grammars
// expect to read their own header. Lines before the first header belong to no division and are
// dropped.
std::vector<Division> cut(const Source &src) {
  std::vector<Division> out;
  for (const Line &l : src.lines) {
    std::string u = upper(l.text);
    size_t f = u.find_first_not_of(' ');
    std::string head = f == std::string::npos ? "" : u.substr(f);
    const char *g = nullptr;
    // The identification division has no grammar here, but it is cut out so that its lines are not
    // added to the division before it.
    if (head.rfind("IDENTIFICATION DIVISION", 0) == 0 || head.rfind("ID DIVISION", 0) == 0) g = "iden";
    else if (head.rfind("ENVIRONMENT DIVISION", 0) == 0) g = "envi32";
    else if (head.rfind("DATA DIVISION", 0) == 0) g = "data32";
    else if (head.rfind("PROCEDURE DIVISION", 0) == 0) g = "proc32";
    if (g) out.push_back({g, {}});
    if (!out.empty()) out.back().lines.push_back(l);
  }
  return out;
}

TEST(Corpus, NistDivisionsParse) {
  std::filesystem::path dir = std::filesystem::path(TEV_CORPUS_DIR) / "nist-cobol85-prepared";
  std::filesystem::path copydir = std::filesystem::path(TEV_CORPUS_DIR) / "nist-cobol85";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
  std::vector<std::filesystem::path> files;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".CBL") files.push_back(e.path());
  // The directory order is unspecified; sorting makes the printed list the same on every run.
  std::sort(files.begin(), files.end());
  std::map<std::string, int> clean, total;
  std::vector<std::string> failures;
  for (const auto &f : files) {
    Source src;
    read_source(f, copydir, src);
    std::vector<Division> divs = cut(src);
    for (const Division &d : divs) {
      if (d.grammar == "iden") continue;
      RunResult r = run(d.grammar, d.lines);
      total[d.grammar]++;
      // The pop rule is required as well, because a parse that stopped early could otherwise pass
      // with no errors counted.
      bool ok = r.errors == 0 && r.pop_rule != 0;
      if (ok) clean[d.grammar]++;
      else
        failures.push_back(f.filename().string() + " " + d.grammar + ": " + std::to_string(r.errors) +
                           " syntax errors" + (error_texts.empty() ? "" : ", first: " + error_texts[0]));
    }
  }
  for (const char *g : {"envi32", "data32", "proc32"})
    printf("corpus %s: %d of %d divisions without syntax error\n", g, clean[g], total[g]);
  for (const std::string &s : failures) printf("  %s\n", s.c_str());
  // The percentage below would also hold for 0 of 0 divisions, so this makes sure that the corpus
  // was really read and cut.
  EXPECT_GT(total["proc32"], 300);
  // What is left is outside the grammars (COPY REPLACING and REPLACE, which this test lexer does not
  // apply; a placeholder X-card left in three programs): a regression guard, not a target.
  for (const char *g : {"envi32", "data32", "proc32"}) EXPECT_GE(clean[g] * 100, total[g] * 98) << g;
}

}  // namespace
