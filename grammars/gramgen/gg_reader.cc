// Reader of grammar sources: tokenises the file, collects the declarations and the rules, then
// resolves symbol references and numbers the tokens, the nonterminals and the rules.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "gg_grammar.h"

namespace {

// Turns the text of a grammar source into a GgGrammar in three stages run by gg_read_grammar().
// Lexer splits the text into tokens, Reader walks them with one cursor and gathers token
// declarations and raw rules, and the rest of gg_read_grammar() builds symbols and numbered rules
// from these. Names are resolved only in the last stage, because a rule may use a nonterminal
// defined further down. All stages append to one error list; a lexical error stops the reading at
// once, while later stages go on to collect several errors before giving up.
enum TokKind { T_ID, T_CHAR, T_STRING, T_DIRECTIVE, T_INT, T_COLON, T_PIPE, T_SEMI, T_ACTION, T_MARK, T_EOF };

struct Tok {
  TokKind kind = T_EOF;
  // A character literal keeps its quotes and escapes as written, whereas a string has its escapes
  // already decoded.
  std::string text;  // identifier, directive name (without %), string contents, action contents
  int value = 0;     // character code, integer
  int line = 0;
};

// Holds references to the caller's text, file name and error list, which must outlive it. `i` is
// the next unread byte and `line` the line it is on, so whatever steps over a newline must count
// it.
struct Lexer {
  const std::string &s;
  const std::string &file;
  std::vector<std::string> &errors;
  size_t i = 0;
  int line = 1;
  // Number of "%%" marks seen, counted by gg_read_grammar() and not by next().
  int marks = 0;

  void error(int at, const std::string &msg) { errors.push_back(file + ":" + std::to_string(at) + ": " + msg); }

  // Bytes are read as unsigned, so those above 127 stay valid arguments for the isalnum family.
  // The end of the text gives -1, which no byte can equal.
  int peek(size_t k = 0) const { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1; }

  void skip_space() {
    for (;;) {
      int c = peek();
      if (c == '\n') { line++; i++; }
      else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') i++;
      else if (c == '/' && peek(1) == '*') {
        int start = line;
        i += 2;
        while (i < s.size() && !(s[i] == '*' && peek(1) == '/')) { if (s[i] == '\n') line++; i++; }
        // The position is then at the end of the text, so next() yields T_EOF; the recorded error
        // still makes the whole read fail.
        if (i >= s.size()) { error(start, "unterminated comment"); return; }
        i += 2;
      } else if (c == '/' && peek(1) == '/') {
        while (i < s.size() && s[i] != '\n') i++;
      } else return;
    }
  }

  // One escaped character inside a literal; i is at the backslash.
  int escape() {
    // Leaves i after the escape and returns the character code, or -1 when the text ends or \x has
    // no digits.
    i++;
    int c = peek();
    if (c < 0) return -1;
    i++;
    switch (c) {
      case 'n': return '\n';
      case 't': return '\t';
      case 'r': return '\r';
      case 'f': return '\f';
      case 'v': return '\v';
      case 'a': return '\a';
      case 'b': return '\b';
      case 'x': {
        int v = 0, n = 0;
        // Takes every hex digit that follows: \x41 gives 4 * 16 + 1 = 65.
        while (isxdigit(peek())) { v = v * 16 + (isdigit(peek()) ? peek() - '0' : (tolower(peek()) - 'a' + 10)); i++; n++; }
        return n ? v : -1;
      }
      default:
        if (c >= '0' && c <= '7') {
          int v = c - '0';
          // The first octal digit is already consumed, so at most two more follow: \101 goes 1, 8,
          // 65.
          for (int n = 0; n < 2 && peek() >= '0' && peek() <= '7'; n++) v = v * 8 + (s[i++] - '0');
          return v;
        }
        // Other characters stand for themselves, which is how quotes and backslashes are written.
        return c;
    }
  }

  // Returns false only after reporting a lexical error. The end of the text is a success with kind
  // T_EOF.
  bool next(Tok &t) {
    skip_space();
    // Set after the blanks are skipped, so a token that spans lines carries the line it starts on.
    t = Tok{T_EOF, "", 0, line};
    int c = peek();
    if (c < 0) return true;
    // A hyphen may continue a name but not begin one, so a-b is a single identifier.
    if (isalpha(c) || c == '_' || c == '.') {
      size_t b = i;
      while (isalnum(peek()) || peek() == '_' || peek() == '.' || peek() == '-') i++;
      t.kind = T_ID;
      t.text = s.substr(b, i - b);
      return true;
    }
    if (isdigit(c)) {
      long v = 0;
      // Clamping after every digit keeps v from overflowing however long the number is; anything
      // above a million reads as a million.
      while (isdigit(peek())) { v = std::min(v * 10 + (s[i++] - '0'), 1000000L); }
      t.kind = T_INT;
      t.value = static_cast<int>(v);
      return true;
    }
    if (c == '\'') {
      size_t b = i++;
      int v = peek() == '\\' ? escape() : (peek() >= 0 && peek() != '\n' ? static_cast<unsigned char>(s[i++]) : -1);
      // Covers a failed escape, a line or text that ends too early, and more than one character
      // between the quotes.
      if (v < 0 || peek() != '\'') { error(line, "bad character literal"); return false; }
      i++;
      t.kind = T_CHAR;
      t.value = v;
      t.text = s.substr(b, i - b);
      return true;
    }
    if (c == '"') {
      i++;
      std::string v;
      while (peek() >= 0 && peek() != '"' && peek() != '\n') {
        if (peek() == '\\') {
          int e = escape();
          if (e < 0) break;
          v += static_cast<char>(e);
        } else v += s[i++];
      }
      if (peek() != '"') { error(line, "unterminated string"); return false; }
      i++;
      t.kind = T_STRING;
      t.text = v;
      return true;
    }
    if (c == '{') {
      int depth = 0;
      size_t b = i;
      // Only braces are counted, so one inside a quoted string or a comment counts as well.
      // Newlines have to be tracked here because skip_space() does not see this text.
      do {
        if (s[i] == '{') depth++;
        else if (s[i] == '}') depth--;
        else if (s[i] == '\n') line++;
        i++;
      } while (depth > 0 && i < s.size());
      if (depth > 0) { error(t.line, "unterminated action"); return false; }
      t.kind = T_ACTION;
      // Drops the outer braces: for "{ 12 }" at b = 0, i ends at 6 and the four characters " 12 "
      // remain.
      t.text = s.substr(b + 1, i - b - 2);
      return true;
    }
    // Consumes the character in c, so peek() in the cases below sees the one after it.
    i++;
    switch (c) {
      case ':': t.kind = T_COLON; return true;
      case '|': t.kind = T_PIPE; return true;
      case ';': t.kind = T_SEMI; return true;
      case '%': {
        if (peek() == '%') { i++; t.kind = T_MARK; return true; }
        if (peek() == '{') {
          // Prologue code: skipped.
          int start = line;
          while (i < s.size() && !(s[i] == '%' && peek(1) == '}')) { if (s[i] == '\n') line++; i++; }
          if (i >= s.size()) { error(start, "unterminated %{"); return false; }
          i += 2;
          // The prologue yields no token; the call starts over behind it and sets t afresh, line
          // included.
          return next(t);
        }
        // The hyphen is allowed for names such as expect-rr. A lone % gives an empty name, which
        // the parser then rejects.
        size_t b = i;
        while (isalnum(peek()) || peek() == '-' || peek() == '_') i++;
        t.kind = T_DIRECTIVE;
        t.text = s.substr(b, i - b);
        return true;
      }
      default:
        error(line, std::string("unexpected character '") + static_cast<char>(c) + "'");
        return false;
    }
  }
};

// A symbol reference as written in the source.
struct Ref {
  TokKind kind = T_ID;  // T_ID, T_CHAR or T_STRING
  std::string text;
  int value = 0;
  int line = 0;
};

struct RawAlt {
  std::vector<Ref> rhs;
  bool has_prec = false;
  Ref prec;
  // Stays -1 for an action with empty braces too, hence the separate has_action.
  int number = -1;
  bool has_action = false;
  int line = 0;
};

// One entry per "name:" heading. The same name may head several entries; gg_read_grammar() joins
// them under one nonterminal.
struct RawRule {
  std::string lhs;
  int line;
  std::vector<RawAlt> alts;
};

// The position in Reader::decls fixes the symbol index: two predefined terminals come first, so
// declaration 0 becomes symbol 2.
struct TokDecl {
  std::string name;   // identifier, or the literal text for a character token
  std::string alias;
  bool is_char = false;
  int value = 0;
  int prec = 0;
  GgAssoc assoc = GG_NONE;
  int line = 0;
};

// The cursor p only moves forward over toks, which must end in T_EOF. The three maps hold indices
// into decls, so entries there must not be removed or reordered.
struct Reader {
  Reader(const std::string &f, std::vector<std::string> &e) : file(f), errors(e) {}
  const std::string &file;
  std::vector<std::string> &errors;
  std::vector<Tok> toks;
  size_t p = 0;
  std::vector<TokDecl> decls;        // terminals in order of first appearance
  std::map<std::string, int> by_name;  // identifier -> decl
  std::map<int, int> by_char;          // character code -> decl
  std::map<std::string, int> by_alias; // alias -> decl
  std::vector<RawRule> rules;
  std::string start_name;
  int start_line = 0;
  // Level of the latest precedence declaration; 0 is left to mean no precedence.
  int level = 0;

  void error(int line, const std::string &msg) { errors.push_back(file + ":" + std::to_string(line) + ": " + msg); }
  const Tok &cur() const { return toks[p]; }

  // Literals are identified by code, not spelling: '+' and '\x2b' are one token, named after the
  // spelling met first.
  int declare_char(int value, const std::string &text, int line) {
    auto it = by_char.find(value);
    if (it != by_char.end()) return it->second;
    // Code 0 belongs to $end. The declaration is still added so that the caller gets a usable
    // index while the error fails the read.
    if (value == 0) error(line, "character literal of code 0 is the end of input");
    decls.push_back(TokDecl{text, "", true, value, 0, GG_NONE, line});
    return by_char[value] = static_cast<int>(decls.size()) - 1;
  }

  // Returns the existing entry for a known name, so %token and %left may mention the same token in
  // either order.
  int declare_name(const std::string &name, int line) {
    auto it = by_name.find(name);
    if (it != by_name.end()) return it->second;
    decls.push_back(TokDecl{name, "", false, 0, 0, GG_NONE, line});
    return by_name[name] = static_cast<int>(decls.size()) - 1;
  }

  // Reads tokens until one that cannot belong to the list. Wrong items are reported and stepped
  // over, so the rest of the list is still checked.
  void parse_token_decl() {
    while (true) {
      const Tok &t = cur();
      if (t.kind == T_ID) {
        if (t.text == "error") { error(t.line, "error is predefined"); p++; continue; }
        int d = declare_name(t.text, t.line);
        p++;
        if (cur().kind == T_STRING) {
          const std::string &a = cur().text;
          // Repeating the same alias is accepted. An alias may name only one token, since rules
          // refer to tokens by it.
          if (!decls[d].alias.empty() && decls[d].alias != a)
            error(cur().line, "token " + decls[d].name + " given a second alias \"" + a + "\"");
          else if (by_alias.count(a) && by_alias[a] != d)
            error(cur().line, "alias \"" + a + "\" given to two tokens");
          else {
            decls[d].alias = a;
            by_alias[a] = d;
          }
          p++;
        }
      } else if (t.kind == T_CHAR) {
        declare_char(t.value, t.text, t.line);
        p++;
      } else if (t.kind == T_STRING) {
        error(t.line, "string \"" + t.text + "\" without a token name");
        p++;
      } else if (t.kind == T_INT) {
        error(t.line, "token codes are assigned by the generator");
        p++;
      } else return;
    }
  }

  // Each declaration opens one level for all its tokens, and later ones bind tighter: %left '+'
  // '-' followed by %left '*' gives levels 1, 1 and 2. A name not seen before becomes a token
  // here.
  void parse_prec_decl(GgAssoc assoc, int line) {
    level++;
    bool any = false;
    while (true) {
      const Tok &t = cur();
      int d = -1;
      if (t.kind == T_ID) d = declare_name(t.text, t.line);
      else if (t.kind == T_CHAR) d = declare_char(t.value, t.text, t.line);
      else if (t.kind == T_STRING) {
        auto it = by_alias.find(t.text);
        if (it == by_alias.end()) error(t.line, "undeclared alias \"" + t.text + "\"");
        else d = it->second;
      } else break;
      p++;
      any = true;
      // An undeclared alias has already been reported and has no entry to update.
      if (d < 0) continue;
      if (decls[d].prec) error(t.line, "precedence of " + decls[d].name + " given twice");
      decls[d].prec = level;
      decls[d].assoc = assoc;
    }
    if (!any) error(line, "precedence declaration without tokens");
  }

  // Stops at "%%" or at the end of the tokens; the caller tells the two apart. After an unexpected
  // token it moves on by one and tries again.
  void parse_declarations() {
    while (cur().kind != T_EOF && cur().kind != T_MARK) {
      const Tok t = cur();
      if (t.kind != T_DIRECTIVE) {
        error(t.line, "declaration expected");
        p++;
        continue;
      }
      p++;
      if (t.text == "token") parse_token_decl();
      else if (t.text == "left") parse_prec_decl(GG_LEFT, t.line);
      else if (t.text == "right") parse_prec_decl(GG_RIGHT, t.line);
      else if (t.text == "nonassoc") parse_prec_decl(GG_NONASSOC, t.line);
      else if (t.text == "start") {
        if (cur().kind != T_ID) error(t.line, "%start needs a symbol");
        else {
          if (!start_name.empty()) error(t.line, "%start given twice");
          // Only the name is kept, since the rules that could define it have not been read yet.
          start_name = cur().text;
          start_line = cur().line;
          p++;
        }
      } else if (t.text == "expect" || t.text == "expect-rr") {
        if (cur().kind != T_INT) error(t.line, "%" + t.text + " needs a number");
        else {
          (t.text == "expect" ? expect : expect_rr) = cur().value;
          p++;
        }
      } else error(t.line, "unsupported directive %" + t.text);
    }
  }

  // -1 means not declared. A repeated directive overwrites the earlier value.
  int expect = -1, expect_rr = -1;

  bool is_symbol(const Tok &t) const { return t.kind == T_ID || t.kind == T_CHAR || t.kind == T_STRING; }
  // An identifier followed by a colon starts a new rule, which is why the semicolon between rules
  // can be left out. Looking at p + 1 is within bounds because an identifier is never the last
  // token.
  bool at_lhs() const { return cur().kind == T_ID && toks[p + 1].kind == T_COLON; }

  void parse_rules() {
    while (cur().kind != T_EOF && cur().kind != T_MARK) {
      if (!at_lhs()) {
        error(cur().line, "rule expected");
        p++;
        continue;
      }
      rules.push_back(RawRule{cur().text, cur().line, {}});
      // Steps over the name and the colon, so toks[p - 1] below is the colon.
      p += 2;
      RawAlt alt;
      alt.line = toks[p - 1].line;
      bool done = false;
      while (!done) {
        const Tok t = cur();
        if (is_symbol(t) && !at_lhs()) {
          if (alt.has_action) error(t.line, "actions are allowed only at the end of an alternative");
          alt.rhs.push_back(Ref{t.kind, t.text, t.value, t.line});
          p++;
        } else if (t.kind == T_DIRECTIVE && t.text == "prec") {
          p++;
          // The at_lhs() test keeps a %prec without operand from swallowing the name of the next
          // rule.
          if (!is_symbol(cur()) || at_lhs()) error(t.line, "%prec needs a token");
          else {
            if (alt.has_prec) error(t.line, "%prec given twice");
            alt.has_prec = true;
            alt.prec = Ref{cur().kind, cur().text, cur().value, cur().line};
            p++;
          }
        } else if (t.kind == T_DIRECTIVE && t.text == "empty") {
          // Adds nothing to the alternative: %empty and writing no symbols give the same rule.
          p++;
        } else if (t.kind == T_ACTION) {
          std::string a = t.text;
          // For an action of blanks only, the search returns npos and everything is erased; the
          // next line then computes npos + 1 = 0 and erases nothing more.
          a.erase(0, a.find_first_not_of(" \t\r\n"));
          a.erase(a.find_last_not_of(" \t\r\n") + 1);
          if (alt.has_action) error(t.line, "two actions in one alternative");
          alt.has_action = true;
          // Empty braces are accepted and leave the rule to be numbered automatically. Otherwise
          // length and digits are tested before std::stoi, which therefore cannot throw.
          if (a.empty()) {
          } else if (a.size() > 5 || !std::all_of(a.begin(), a.end(), [](char c) { return isdigit(static_cast<unsigned char>(c)); }) ||
                     std::stoi(a) < 1 || std::stoi(a) > 32767)
            error(t.line, "an action holds only a rule number from 1 to 32767");
          else alt.number = std::stoi(a);
          p++;
        } else if (t.kind == T_PIPE) {
          rules.back().alts.push_back(alt);
          alt = RawAlt();
          alt.line = t.line;
          p++;
        } else {
          // Whatever is not part of an alternative closes the rule. A semicolon is consumed, while
          // a new heading, "%%" or the end is left for the outer loop.
          rules.back().alts.push_back(alt);
          if (t.kind == T_SEMI) p++;
          else if (!at_lhs() && t.kind != T_MARK && t.kind != T_EOF) {
            error(t.line, "unexpected item in a rule");
            p++;
          }
          done = true;
        }
      }
    }
  }
};

}  // namespace

std::string gg_symbol_text(const GgGrammar &g, int sym) {
  const GgSymbol &s = g.symbols[sym];
  return s.alias.empty() ? s.name : "\"" + s.alias + "\"";
}

bool gg_read_grammar(const std::string &text, const std::string &file, const std::string &name,
                     GgGrammar &g, std::vector<std::string> &errors) {
  // The caller's list may already hold messages, so success is judged by growth beyond this count.
  size_t first_error = errors.size();
  Lexer lx{text, file, errors};
  Reader rd(file, errors);
  for (;;) {
    Tok t;
    if (!lx.next(t)) return false;
    rd.toks.push_back(t);
    if (t.kind == T_EOF) break;
    // The second mark ends the reading before the epilogue is split into tokens, so that text may
    // hold anything.
    if (t.kind == T_MARK && ++lx.marks == 2) {
      rd.toks.push_back(Tok{T_EOF, "", 0, lx.line});  // the epilogue is not read
      break;
    }
  }
  // The parsers index toks without bounds checks and depend on an end token being there.
  rd.toks.push_back(Tok{T_EOF, "", 0, lx.line});
  rd.parse_declarations();
  if (rd.cur().kind != T_MARK) {
    rd.error(rd.cur().line, "missing %%");
    return false;
  }
  rd.p++;
  rd.parse_rules();
  if (rd.rules.empty()) rd.error(lx.line, "no rules");
  // The code below needs at least one rule. g is untouched up to here; a failure further down
  // leaves it partly filled.
  if (errors.size() > first_error) return false;

  g = GgGrammar();
  g.name = name;
  g.expect = rd.expect;
  g.expect_rr = rd.expect_rr;
  // Terminals: end of input, error, then the declared tokens and character literals in order of
  // first appearance. Character literals met first in rules are added as they are met.
  for (const RawRule &r : rd.rules)
    for (const RawAlt &a : r.alts) {
      for (const Ref &x : a.rhs)
        if (x.kind == T_CHAR) rd.declare_char(x.value, x.text, x.line);
      if (a.has_prec && a.prec.kind == T_CHAR) rd.declare_char(a.prec.value, a.prec.text, a.prec.line);
    }
  std::set<std::string> lhs_names;
  for (const RawRule &r : rd.rules) lhs_names.insert(r.lhs);
  // Identifiers that only appear in precedence declarations or %token are tokens; one that has
  // rules must not also be a token.
  for (const RawRule &r : rd.rules)
    if (rd.by_name.count(r.lhs)) rd.error(r.line, "rule given for " + r.lhs + ", which is a token");
  // The order of these two entries must match GG_END and GG_ERROR.
  g.symbols.push_back(GgSymbol{"$end", "", true, 0, -1, 0, GG_NONE, 0});
  g.symbols.push_back(GgSymbol{"error", "", true, 256, -1, 0, GG_NONE, 0});
  int next_code = 257;
  // Sized from decls, so no declaration may be added after this point; the literals used in rules
  // were declared above for that reason.
  std::vector<int> decl_sym(rd.decls.size());
  for (size_t d = 0; d < rd.decls.size(); d++) {
    const TokDecl &td = rd.decls[d];
    // A character token keeps its own code and does not use up a number: A, '+', B receive 257, 43
    // and 258.
    GgSymbol s{td.name, td.alias, true, td.is_char ? td.value : next_code++, -1, td.prec, td.assoc, td.line};
    if (s.code > 32767) rd.error(td.line, "too many tokens");
    decl_sym[d] = static_cast<int>(g.symbols.size());
    g.symbols.push_back(s);
  }
  g.nterminals = static_cast<int>(g.symbols.size());
  std::map<std::string, int> nt_sym;
  // $accept is nonterminal 0 and sits right behind the terminals, at index nterminals.
  g.symbols.push_back(GgSymbol{"$accept", "", false, -1, 0, 0, GG_NONE, 0});
  for (const RawRule &r : rd.rules)
    if (!nt_sym.count(r.lhs)) {
      nt_sym[r.lhs] = static_cast<int>(g.symbols.size());
      // With 10 terminals $accept is symbol 10, and the first rule name becomes symbol 11 with
      // number 1.
      int nt = static_cast<int>(g.symbols.size()) - g.nterminals;
      g.symbols.push_back(GgSymbol{r.lhs, "", false, -1, nt, 0, GG_NONE, r.line});
    }
  // Maps a written reference to a symbol index, trying the predefined error token, then declared
  // tokens, then rule names. It returns -1 after reporting a failure, so callers need not report
  // it again.
  auto resolve = [&](const Ref &x) -> int {
    if (x.kind == T_CHAR) return decl_sym[rd.by_char[x.value]];
    if (x.kind == T_STRING) {
      auto it = rd.by_alias.find(x.text);
      if (it != rd.by_alias.end()) return decl_sym[it->second];
      rd.error(x.line, "string \"" + x.text + "\" is not a declared token alias");
      return -1;
    }
    if (x.text == "error") return GG_ERROR;
    auto it = rd.by_name.find(x.text);
    if (it != rd.by_name.end()) return decl_sym[it->second];
    auto n = nt_sym.find(x.text);
    if (n != nt_sym.end()) return n->second;
    rd.error(x.line, "symbol " + x.text + " is used, but is not defined as a token and has no rules");
    return -1;
  };

  // Without %start, the name heading the first rule is the start symbol.
  if (rd.start_name.empty()) g.start = nt_sym[rd.rules[0].lhs];
  else if (nt_sym.count(rd.start_name)) g.start = nt_sym[rd.start_name];
  else rd.error(rd.start_line, "start symbol " + rd.start_name + " has no rules");

  // g.start is still -1 here if the start symbol has no rules. The loop below does not read this
  // rule, and the error check after numbering returns before anything uses it.
  g.rules.push_back(GgRule{g.nterminals, {g.start, GG_END}, 0, -1, 0, GG_NONE, 0});
  std::map<int, int> number_line;
  for (const RawRule &r : rd.rules)
    for (const RawAlt &a : r.alts) {
      GgRule gr;
      gr.lhs = nt_sym[r.lhs];
      gr.line = a.line;
      for (const Ref &x : a.rhs) {
        int s = resolve(x);
        // An unresolved symbol is left out; the error it recorded ensures that the shortened rule
        // is never part of a successful result.
        if (s >= 0) gr.rhs.push_back(s);
      }
      // Without %prec, the loop below overwrites psym with each terminal, so the last one decides,
      // even when it has no precedence itself.
      int psym = -1;
      if (a.has_prec) {
        psym = resolve(a.prec);
        if (psym >= 0 && !g.symbols[psym].terminal) {
          rd.error(a.prec.line, "%prec needs a token");
          psym = -1;
        }
      } else
        for (int s : gr.rhs)
          if (g.symbols[s].terminal) psym = s;
      // A rule without terminals, or whose token has no level, keeps precedence 0, and its
      // shift/reduce choices are then counted as conflicts.
      if (psym >= 0) {
        gr.prec = g.symbols[psym].prec;
        gr.assoc = g.symbols[psym].assoc;
      }
      gr.explicit_number = a.number;
      if (a.number >= 0) {
        // Explicit numbers are all collected before any free one is handed out, so an automatic
        // number cannot clash with one written further down.
        auto it = number_line.find(a.number);
        if (it != number_line.end())
          rd.error(a.line, "rule number " + std::to_string(a.number) + " given twice (lines " +
                               std::to_string(it->second) + " and " + std::to_string(a.line) + ")");
        else number_line[a.number] = a.line;
      }
      g.rules.push_back(gr);
    }
  // Rules without a number take the free numbers in file order.
  int free_number = 1;
  // With 1 and 3 written in the source, two unnumbered rules receive 2 and 4.
  for (size_t i = 1; i < g.rules.size(); i++) {
    GgRule &r = g.rules[i];
    if (r.explicit_number >= 0) r.number = r.explicit_number;
    else {
      while (number_line.count(free_number)) free_number++;
      r.number = free_number++;
    }
    if (r.number > 32767) rd.error(r.line, "too many rules");
    g.max_rule_number = std::max(g.max_rule_number, r.number);
  }
  // The pass below indexes by symbol and would give misleading results for rules with symbols left
  // out.
  if (errors.size() > first_error) return false;

  // Every nonterminal must derive some string of terminals.
  std::vector<bool> productive(g.symbols.size(), false);
  for (int s = 0; s < g.nterminals; s++) productive[s] = true;
  // A nonterminal becomes productive once one of its rules has only productive symbols; an empty
  // rule qualifies at once. If the only rule is list: list ',' item, then list waits for itself
  // and is never marked.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 1; i < g.rules.size(); i++) {
      const GgRule &r = g.rules[i];
      if (productive[r.lhs]) continue;
      if (std::all_of(r.rhs.begin(), r.rhs.end(), [&](int s) { return productive[s]; })) {
        productive[r.lhs] = true;
        changed = true;
      }
    }
  }
  // Starts behind $accept, whose rule the passes above leave out.
  for (size_t s = g.nterminals + 1; s < g.symbols.size(); s++)
    if (!productive[s]) rd.error(g.symbols[s].line, "nonterminal " + g.symbols[s].name + " derives no sentence");
  return errors.size() == first_error;
}
