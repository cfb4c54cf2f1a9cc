// Conditional expressions: a two-stack operator-precedence evaluation of a macro-expanded text
// to a 16-bit signed number. Operands are numbers or strings; strings count as 1 when not
// empty; comparisons of a string with anything compare texts.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/msgcat.h"
#include "engine/make/mkexit.h"
#include "engine/make/runcmd.h"
#include "engine/script/condline.h"
#include "engine/script/symtab.h"

namespace {

// Turns expression text into one 16-bit result while scanning it once. EvalExpression sets up an
// Evaluator, whose run() pulls tokens from next(), keeps operands and operators on two stacks, and
// calls apply() whenever the stacked operator binds tighter than the incoming one. Operand values
// travel from next() to run() through tok_val. Functions and bracketed commands are carried out as
// they are scanned, so both sides of && and || are evaluated whatever the left side gives.
enum : int {
  T_NOTEQ = 0x82, T_GE = 0x83, T_LE = 0x84, T_ANDAND = 0x85, T_OROR = 0x86, T_SHL = 0x87,
  T_SHR = 0x88, T_NUM = 0x80, T_STR = 0x81, T_END = 0xFE, T_BAD = 0xFD,
  T_NEG = 0x100,  // "-" as negation on the operator stack
};

// in ranks a token as it arrives, stack ranks it once pushed. A higher in pushes, a higher stack
// reduces first, and equal ranks cancel out, as with a ")" meeting its "(".
struct Prec {
  int token, in, stack;
};
// Binary operators have stack = in + 1, which groups them to the left: in 8 - 3 - 2 the stacked
// "-" (19) beats the new one (18), so 5 - 2 follows. Prefix operators have the higher rank on
// arrival, so they nest to the right. "(" arrives above everything but ranks 1 on the stack,
// letting its contents pile up over it.
constexpr Prec kPrec[] = {
    {'(', 25, 1},    {'!', 24, 22},   {'~', 24, 22},   {T_NEG, 24, 22}, {T_STR, 23, 0},
    {T_NUM, 23, 0},  {'*', 20, 21},   {'/', 20, 21},   {'%', 20, 21},   {'+', 18, 19},
    {'-', 18, 19},   {T_SHL, 16, 17}, {T_SHR, 16, 17}, {'<', 14, 15},   {'>', 14, 15},
    {T_GE, 14, 15},  {T_LE, 14, 15},  {'=', 12, 13},   {T_NOTEQ, 12, 13}, {'&', 10, 11},
    {'^', 8, 9},     {'|', 6, 7},     {T_ANDAND, 4, 5}, {T_OROR, 2, 3}, {')', 1, 1},
    {T_END, 0, 0},
};

int prec_of(int token, bool incoming) {
  for (const Prec &p : kPrec)
    if (p.token == token) return incoming ? p.in : p.stack;
  // Tokens outside the table outrank all entries: run() pushes them, and a following token of
  // lower rank makes it report an unrecognized operator.
  return 0x7FFF;
}

struct Func {
  const char *name;
  int code, args;
};
// code selects the case in Evaluator::call and args is the exact argument count. A new function
// needs both a row here and a case there.
constexpr Func kFuncs[] = {{"defined", 7, 1}, {"dir", 4, 1},    {"exists", 2, 1},
                           {"file", 3, 1},    {"master", 9, 0}, {"member", 6, 2},
                           {"slave", 8, 0},   {"status", 1, 0}, {"writable", 5, 1}};

struct Operand {
  bool is_str = false;
  int16_t num = 0;
  std::string str;
  // Arithmetic and logic use this view, so the string "7" counts as 1, not 7.
  int16_t as_num() const { return is_str ? (str.empty() ? 0 : 1) : num; }
  std::string as_text() const { return is_str ? str : std::to_string(num); }
};

struct Evaluator {
  GlobalSymTab *ctx;
  const char *line;
  const char *file;
  const char *p;
  // Valid only after next() returns T_NUM or T_STR; the next operand overwrites it, so run()
  // copies it before scanning on.
  Operand tok_val;

  // Callers rely on this not returning: run() reads vals.back() straight after its empty checks.
  [[noreturn]] void fail(const char *what) {
    _CRASH(ctx, 6, MSGCAT_GETS(1, 323, "Conditional expression error - %s, in \"%s\"\n  %s"), what,
           file != nullptr ? file : "", line != nullptr ? line : "");
    MK_EXIT(ctx, 6);
  }

  static std::string trim(std::string s) {
    size_t a = s.find_first_not_of(" \t");
    // substr would throw on npos, so text made of blanks only leaves here.
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
  }

  // function() has already checked the argument count, so args[0] and args[1] exist where they are
  // used. Empty names give 0 without a file lookup.
  int16_t call(const Func &f, const std::vector<std::string> &args) {
    switch (f.code) {
      case 1: return static_cast<int16_t>(ctx->last_exit_status);
      case 2: return static_cast<int16_t>(!args[0].empty() && exists(args[0].c_str()));
      case 3:
        return static_cast<int16_t>(!args[0].empty() && exists(args[0].c_str()) &&
                                    !is_dir(args[0].c_str()));
      case 4: return static_cast<int16_t>(!args[0].empty() && is_dir(args[0].c_str()));
      case 5: {
        if (args[0].empty()) return 0;
        int attr = getmod(args[0].c_str());
        // A negative attribute value gives 0, the same as a set bit 0.
        return static_cast<int16_t>(attr >= 0 && (attr & 1) == 0);
      }
      // Looks for the first argument among the blank-separated words of the second, ignoring case:
      // %member(b, a B c) gives 1.
      case 6: {
        size_t k = 0;
        const std::string &w = args[1];
        while (k < w.size()) {
          while (k < w.size() && (w[k] == ' ' || w[k] == '\t')) ++k;
          size_t e = k;
          while (e < w.size() && w[e] != ' ' && w[e] != '\t') ++e;
          if (e > k && strcasecmp(w.substr(k, e - k).c_str(), args[0].c_str()) == 0) return 1;
          k = e;
        }
        return 0;
      }
      case 7: {
        // The setting is off only during the lookup and then gets its former value back.
        int saved = QUERYGLOBALSETTING(ctx, GS_DEBUG_MACROS);
        GLOBALSETTING(ctx, GS_DEBUG_MACROS, 0);
        Symbol *s = looksym(ctx, args[0].c_str(), 1, nullptr);
        GLOBALSETTING(ctx, GS_DEBUG_MACROS, saved);
        return static_cast<int16_t>(s != nullptr);
      }
      case 8: return static_cast<int16_t>(ctx->role == ROLE_SLAVE);
      case 9: return static_cast<int16_t>(ctx->role == ROLE_MASTER);
    }
    return 0;
  }

  int function() {
    const char *start = p;
    while (std::isalnum(static_cast<unsigned char>(*p))) ++p;
    std::string name(start, static_cast<size_t>(p - start));
    const Func *f = nullptr;
    for (const Func &c : kFuncs)
      if (strcasecmp(c.name, name.c_str()) == 0) f = &c;
    if (f == nullptr) return T_BAD;
    std::vector<std::string> args;
    // q looks past blanks without moving p, so for "%status == 0" the scan resumes right behind
    // the name.
    const char *q = p;
    while (*q == ' ' || *q == '\t') ++q;
    if (*q == '(') {
      p = q + 1;
      // Arguments end at the first comma or ")", with no regard for quotes or nesting. An empty
      // pair of parentheses still yields one empty argument.
      for (;;) {
        const char *a = p;
        while (*p != 0 && *p != ',' && *p != ')') ++p;
        if (*p == 0)
          _CRASH(ctx, 6, MSGCAT_GETS(1, 324, "badly formed %s() function in expression -\n   %s"),
                 name.c_str(), start);
        // Arguments past the tenth are dropped; the count then fails the check below anyway, as no
        // function takes more than two.
        if (args.size() < 10) args.push_back(trim(std::string(a, static_cast<size_t>(p - a))));
        if (*p++ == ')') break;
      }
    }
    if (static_cast<int>(args.size()) != f->args)
      _CRASH(ctx, 6,
             MSGCAT_GETS(1, 325, "improper argument count for %s() function in expression -\n   %s"),
             name.c_str(), start);
    tok_val = Operand{};
    tok_val.num = call(*f, args);
    return T_NUM;
  }

  int next() {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    // This must come before the strchr test, which would also match the terminating NUL.
    if (*p == 0) return T_END;
    char c = *p;
    if (std::strchr("()&|!=><^+-*/", c) != nullptr) {
      char d = p[1];
      ++p;
      auto two = [&](int code) {
        ++p;
        return code;
      };
      // Pairs are tried before single characters, otherwise "<=" would split into "<" and "=".
      // "==" yields the same token as "=", and "^^" the same as "^".
      if (c == '!' && d == '=') return two(T_NOTEQ);
      if (c == '<' && d == '>') return two(T_NOTEQ);
      if (c == '>' && d == '=') return two(T_GE);
      if (c == '<' && d == '=') return two(T_LE);
      if (c == '&' && d == '&') return two(T_ANDAND);
      if (c == '|' && d == '|') return two(T_OROR);
      if (c == '<' && d == '<') return two(T_SHL);
      if (c == '>' && d == '>') return two(T_SHR);
      if (c == '=' && d == '=') return two('=');
      if (c == '^' && d == '^') return two('^');
      return c;
    }
    if (c == '%') {
      ++p;
      // A letter directly after "%" makes it a function name, so a remainder needs something else
      // there, as in 7 % 3 or 7%3.
      if (std::isalpha(static_cast<unsigned char>(*p))) return function();
      return '%';
    }
    if (c == '[') {
      const char *a = ++p;
      while (*p != 0) {
        if (*p == ']') {
          // An odd number of carets before "]" escapes it: "^]" stays in the command, while "^^]"
          // ends it. The carets are passed on, and without a closing "]" the rest of the text is
          // the command.
          int carets = 0;
          for (const char *b = p - 1; b >= a && *b == '^'; --b) ++carets;
          if (carets % 2 == 0) break;
        }
        ++p;
      }
      std::string cmd(a, static_cast<size_t>(p - a));
      if (*p == ']') ++p;
      int status = RunCommand(ctx, cmd.c_str(), 1, 1);
      tok_val = Operand{};
      // An execution error takes precedence over the command's status.
      tok_val.num = static_cast<int16_t>(ctx->last_exec_error != 0 ? ctx->last_exec_error : status);
      return T_NUM;
    }
    // The string runs to the next quote of the same kind, so the other kind may appear inside.
    // Without a closing quote it takes the rest of the text.
    if (c == '"' || c == '\'') {
      const char *a = ++p;
      while (*p != 0 && *p != c) ++p;
      tok_val = Operand{};
      tok_val.is_str = true;
      tok_val.str.assign(a, static_cast<size_t>(p - a));
      if (*p == c) ++p;
      return T_STR;
    }
    // A leading 0 means octal, or hexadecimal after an x: 017 gives 15 and 0x1F gives 31. The cut
    // to 16 bits turns 0x8000 into -32768.
    if (c == '0') {
      long v = 0;
      ++p;
      if (*p == 'x' || *p == 'X') {
        ++p;
        while (std::isxdigit(static_cast<unsigned char>(*p)))
          v = v * 16 + (std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0'
                                                                     : (std::tolower(*p) - 'a' + 10)),
          ++p;
      } else {
        while (*p >= '0' && *p <= '7') v = v * 8 + (*p++ - '0');
      }
      while (*p == '"' || *p == '\\') ++p;
      tok_val = Operand{};
      tok_val.num = static_cast<int16_t>(v);
      return T_NUM;
    }
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      const char *a = p;
      while (*p != 0 && *p != ' ' && *p != '\t' && std::strchr("()&|!=><^+-*/%", *p) == nullptr) ++p;
      std::string w(a, static_cast<size_t>(p - a));
      tok_val = Operand{};
      // Only an all-digit word is a number; 12abc is a string. Values wrap to 16 bits, so 40000
      // becomes -25536.
      if (w.find_first_not_of("0123456789") == std::string::npos) {
        long v = 0;
        for (char ch : w) v = v * 10 + (ch - '0');
        tok_val.num = static_cast<int16_t>(v);
        while (*p == '"' || *p == '\\') ++p;
        return T_NUM;
      }
      tok_val.is_str = true;
      tok_val.str = w;
      return T_STR;
    }
    ++p;
    return T_BAD;
  }

  static int16_t apply(int op, const Operand &a, const Operand &b, bool *bad) {
    if (op == '=' || op == T_NOTEQ || op == '<' || op == '>' || op == T_LE || op == T_GE) {
      int cmp;
      // Numbers compare by value only when both sides are numbers: 10 < 9 gives 0, but 10 < "9"
      // compares texts and gives 1. Text comparison is case-sensitive.
      if (!a.is_str && !b.is_str) {
        cmp = a.num < b.num ? -1 : a.num > b.num ? 1 : 0;
      } else {
        cmp = std::strcmp(a.as_text().c_str(), b.as_text().c_str());
        cmp = cmp < 0 ? -1 : cmp > 0 ? 1 : 0;
      }
      switch (op) {
        case '=': return cmp == 0;
        case T_NOTEQ: return cmp != 0;
        case '<': return cmp < 0;
        case '>': return cmp > 0;
        case T_LE: return cmp <= 0;
        default: return cmp >= 0;
      }
    }
    // Working in int keeps 16-bit operands from overflowing before the result is cut: 300 * 300 is
    // 90000 and comes back as 24464.
    int x = a.as_num(), y = b.as_num();
    switch (op) {
      case '*': return static_cast<int16_t>(x * y);
      // Division by zero gives 0 rather than ending the engine.
      case '/': return static_cast<int16_t>(y == 0 ? 0 : x / y);
      case '%': return static_cast<int16_t>(y == 0 ? 0 : x % y);
      case '+': return static_cast<int16_t>(x + y);
      case '-': return static_cast<int16_t>(x - y);
      // The mask keeps the count below the width of an int, so a shift by 33 acts as a shift by 1.
      case T_SHL: return static_cast<int16_t>(x << (y & 31));
      case T_SHR: return static_cast<int16_t>(static_cast<int16_t>(x) >> (y & 31));
      case '&': return static_cast<int16_t>(x & y);
      case '^': return static_cast<int16_t>(x ^ y);
      case '|': return static_cast<int16_t>(x | y);
      case T_ANDAND: return static_cast<int16_t>(x != 0 && y != 0);
      case T_OROR: return static_cast<int16_t>(x != 0 || y != 0);
    }
    *bad = true;
    return 0;
  }

  int16_t run() {
    // T_END sits at the bottom with rank 0, so the operator stack has a top to compare with, and
    // the end of the text reduces everything above it.
    std::vector<int> ops{T_END};
    std::vector<Operand> vals;
    bool prev_operand = false;
    int tok = next();
    // For 2 + 3 * 4, "*" (20) is pushed over "+" (19); at the end 3 * 4 reduces to 12, then 2 + 12
    // to 14.
    for (;;) {
      if (tok == T_END && ops.size() == 1) break;
      int cur = tok;
      // A "-" with no operand before it is a negation, which makes 5 - -3 give 8. prev_operand
      // stays unchanged during reductions, so a waiting "-" keeps its meaning.
      if (cur == '-' && !prev_operand) cur = T_NEG;
      int top = ops.back();
      int sp = prec_of(top, false), ip = prec_of(cur, true);
      if (sp < ip) {
        if (cur == T_NUM || cur == T_STR) {
          if (vals.size() >= 100) fail(MSGCAT_GETS(1, 561, "too complex"));
          vals.push_back(tok_val);
          prev_operand = true;
        } else {
          if (ops.size() >= 100) fail(MSGCAT_GETS(1, 561, "too complex"));
          ops.push_back(cur);
          // A ")" counts as an operand for the "-" that follows it.
          prev_operand = cur == ')';
        }
        tok = next();
      } else if (sp == ip) {
        if (cur == T_END) break;
        // The "(" is dropped and the group's value stays on vals, so it counts as an operand for
        // what follows.
        ops.pop_back();
        prev_operand = true;
        tok = next();
      } else {
        // tok is not advanced here: the same token is compared again with the operator uncovered
        // by the pop.
        int op = ops.back();
        ops.pop_back();
        if (op == '!' || op == T_NEG || op == '~') {
          if (vals.empty()) fail(MSGCAT_GETS(1, 562, "missing operand"));
          int16_t v = vals.back().as_num();
          // Resetting the operand clears is_str; otherwise as_num() would go on reading it as a
          // string.
          vals.back() = Operand{};
          vals.back().num = static_cast<int16_t>(op == '!' ? !v : op == '~' ? ~v : -v);
        } else if (op == '(' || op == ')') {
          // A parenthesis is reduced only if its partner never cancelled it, as in "(1" or "1)".
          fail(MSGCAT_GETS(1, 563, "unbalanced parentheses"));
        } else if (op == T_BAD || prec_of(op, false) == 0x7FFF) {
          fail(MSGCAT_GETS(1, 564, "unrecognized operator"));
        } else {
          if (vals.size() < 2) fail(MSGCAT_GETS(1, 562, "missing operand"));
          // The right operand is on top; the left one stays in place and is overwritten by the
          // result.
          Operand b = vals.back();
          vals.pop_back();
          bool bad = false;
          int16_t r = apply(op, vals.back(), b, &bad);
          if (bad) fail(MSGCAT_GETS(1, 564, "unrecognized operator"));
          vals.back() = Operand{};
          vals.back().num = r;
        }
      }
    }
    // Operands left over had nothing to join them, as in "1 2".
    if (vals.size() > 1) fail(MSGCAT_GETS(1, 565, "missing operator"));
    if (vals.empty()) fail(MSGCAT_GETS(1, 562, "missing operand"));
    return vals.back().as_num();
  }
};

}  // namespace

// line and file serve only the error messages. The text is not copied, so expr must outlive the
// call; a null expr is read as empty text and ends in the missing operand error.
int16_t EvalExpression(GlobalSymTab *ctx, const char *line, const char *expr, const char *file) {
  Evaluator ev{ctx, line, file, expr != nullptr ? expr : "", {}};
  return ev.run();
}

int16_t EvalCondExpr(GlobalSymTab *ctx, const char *line, const char *expr, const char *file) {
  return EvalExpression(ctx, line, expr, file);
}
