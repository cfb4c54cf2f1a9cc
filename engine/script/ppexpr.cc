// Preprocessor expressions: tokenizer, recursive-descent compiler into byte code, and the stack
// machine that runs the code. Buffer layouts are described in ppexpr.h.
#include "engine/script/ppexpr.h"

#include <cstring>

namespace {

// Code buffer header fields.
constexpr size_t CH_BOUND = 0;   // u16: lowest label slot in use (the code must stay below)
constexpr size_t CH_TOP = 2;     // u16: label slots made
constexpr size_t CH_DEPTH = 4;   // u16: primaries nested
constexpr size_t CH_POS = 6;     // u32: end of the code
// The header takes 2 + 2 + 2 + 4 bytes, so the first instruction is at offset 10. Positions in the
// code and in the label slots count from the start of the buffer, header included.
constexpr size_t CODE_START = 10;
constexpr size_t MIN_CODE = 33;
// Value stack header fields.
constexpr size_t SH_CAP = 0;     // u16: values the stack holds
constexpr size_t SH_TOP = 2;     // u32: values on it
constexpr size_t STACK_START = 6;
// The smallest stack leaves (32 - 6) / 4 = 6 values.
constexpr size_t MIN_STACK = 32;
constexpr int MAX_PRIMARY_NESTING = 9;
constexpr int MAX_IDENT = 127;

// One pair of callbacks serves all evaluations. Either may be null, and then identifiers count as
// 0 or as not defined.
PpValueFn g_value;
PpDefinedFn g_defined;
// Number of PpEvalExpr calls in progress. It passes 1 when a value callback evaluates another
// expression.
int g_eval_depth;
// Set when the nesting limit is reached and kept until the outermost call returns, so that the
// runs in between fail too instead of using the 0 they were given.
bool g_recursion_hit;

// Fields are written byte by byte, low byte first. Operands follow one-byte opcodes and may lie at
// odd addresses, so they must not be accessed as whole integers.
void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// Code grows up from CODE_START while label slots grow down from the end of the buffer, and
// compilation fails when they would meet. tok is the one token of lookahead: a parsing method
// expects its first token there and leaves the first token it did not use. A false result means
// err is set, and callers return at once.
struct Compiler {
  const char *p;
  uint8_t *buf;
  size_t size;
  int err = PPE_OK;
  uint8_t tok = PPT_END;
  uint32_t number = 0;
  char ident[MAX_IDENT + 1] = {};
  size_t pos = CODE_START;  // end of the code
  size_t bound = 0;         // lowest label slot
  uint16_t labels = 0;
  int depth = 0;

  // Only the first error is kept. The result is false in any case, so a caller can return the call
  // itself.
  bool fail(int code) {
    if (err == PPE_OK) err = code;
    return false;
  }

  // Reads the next token into tok (and number or ident).
  bool next() {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    char c = *p;
    if (c == 0) {
      tok = PPT_END;
      return true;
    }
    if (c >= '0' && c <= '9') {
      uint32_t base = 10;
      if (c == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
      } else if (c == '0') {
        // The zero is not skipped, being a harmless first digit: "010" gives 0, then 1, then 8,
        // and a lone "0" gives 0.
        base = 8;
      }
      uint32_t v = 0;
      for (int d; (d = hex_digit(*p)) >= 0; ++p) v = v * base + static_cast<uint32_t>(d);
      if (*p == 'L' || *p == 'l') ++p;
      number = v;
      tok = PPT_NUMBER;
      return true;
    }
    if (ident_start(c)) {
      int n = 0;
      while (ident_char(*p)) {
        // Longer names are cut to 127 characters, but the rest is still consumed so that it does
        // not turn into a second token.
        if (n < MAX_IDENT) ident[n++] = *p;
        ++p;
      }
      ident[n] = 0;
      tok = std::strcmp(ident, "defined") == 0 ? PPT_DEFINED : PPT_IDENT;
      return true;
    }
    // From here *p is the character after c, which the two-character operators look at and then
    // consume.
    ++p;
    switch (c) {
      case '~': tok = PPT_COMPL; return true;
      case '(': tok = PPT_LPAREN; return true;
      case ')': tok = PPT_RPAREN; return true;
      case '[': tok = PPT_LBRACKET; return true;
      case ']': tok = PPT_RBRACKET; return true;
      case '*': tok = PPT_MUL; return true;
      case '/': tok = PPT_DIV; return true;
      case '%': tok = PPT_MOD; return true;
      case '+': tok = PPT_PLUS; return true;
      case '-': tok = PPT_MINUS; return true;
      case '^': tok = PPT_XOR; return true;
      case '?': tok = PPT_QUEST; return true;
      case ':': tok = PPT_COLON; return true;
      case ',': tok = PPT_COMMA; return true;
      case '&': tok = *p == '&' ? (++p, PPT_ANDAND) : PPT_AND; return true;
      case '|': tok = *p == '|' ? (++p, PPT_OROR) : PPT_OR; return true;
      case '!': tok = *p == '=' ? (++p, PPT_NE) : PPT_NOT; return true;
      case '<':
        if (*p == '=') tok = (++p, PPT_LE);
        else if (*p == '<') tok = (++p, PPT_SHL);
        else tok = PPT_LT;
        return true;
      case '>':
        if (*p == '=') tok = (++p, PPT_GE);
        else if (*p == '>') tok = (++p, PPT_SHR);
        else tok = PPT_GT;
        return true;
      case '=':
        if (*p == '=') {
          ++p;
          tok = PPT_EQ;
          return true;
        }
        // There is no assignment, so a single "=" is an error.
        return fail(PPE_BAD_TOKEN);
      default:
        return fail(PPE_ILLEGAL_CHAR);
    }
  }

  // Code may fill the buffer right up to the lowest label slot, but not into it.
  bool room(size_t n) { return pos + n <= bound ? true : fail(PPE_CODE_FULL); }
  bool emit(uint8_t op) {
    if (!room(1)) return false;
    buf[pos++] = op;
    return true;
  }
  // The operand is only the label's number for now; resolve() turns it into a distance.
  bool emit_label_ref(uint8_t op, uint16_t label) {
    if (!room(3)) return false;
    buf[pos] = op;
    put16(buf + pos + 1, label);
    pos += 3;
    return true;
  }
  bool emit_name(uint8_t op) {
    // The name is stored with its terminating zero, hence n + 2 bytes with the opcode. Both
    // resolve() and PpRunExpr find the next instruction by that zero.
    size_t n = std::strlen(ident);
    if (!room(n + 2)) return false;
    buf[pos] = op;
    std::memcpy(buf + pos + 1, ident, n + 1);
    pos += n + 2;
    return true;
  }
  bool new_label(uint16_t *label) {
    // A slot takes two bytes, which must still be free above the code. With a size of 64, label 0
    // lies at 62 and label 1 at 60.
    if (bound < pos + 2) return fail(PPE_LABELS_FULL);
    bound -= 2;
    *label = labels++;
    return true;
  }
  // Binds the label to the current end of the code, so it must be called just before the
  // instruction that the jump is to reach.
  void place(uint16_t label) { put16(buf + size - 2 * (label + 1u), static_cast<uint16_t>(pos)); }

  bool expression() {
    // "a ? b : c" becomes a, jump if false to l1, b, jump to l2, then c at l1, with l2 behind it.
    // Exactly one branch runs and leaves one value. The last part is again a full expression, so
    // "a ? b : c ? d : e" groups to the right.
    if (!logical(10)) return false;
    if (tok != PPT_QUEST) return true;
    uint16_t l1, l2;
    if (!new_label(&l1) || !new_label(&l2) || !emit_label_ref(PPO_JUMP_FALSE, l1)) return false;
    if (!next() || !expression()) return false;
    if (tok != PPT_COLON) return fail(PPE_UNEXPECTED);
    if (!emit_label_ref(PPO_JUMP, l2)) return false;
    place(l1);
    if (!next() || !expression()) return false;
    place(l2);
    return true;
  }

  // Levels 10 ("||") and 9 ("&&"): short-circuit chains whose result is 0 or 1.
  bool logical(int level) {
    uint8_t op = level == 10 ? PPT_OROR : PPT_ANDAND;
    // "||" takes "&&" chains as operands, and these take binary expressions from level 8 down,
    // which gives "&&" the tighter binding.
    auto lower = [&] { return level == 10 ? logical(9) : binary(8); };
    if (!lower()) return false;
    // A lone operand keeps its value, so "5" stays 5, while "5 || 0" goes through PPO_BOOL and
    // gives 1.
    if (tok != op) return true;
    // One label serves the whole chain: in "a && b && c" both jumps lead to the same end.
    uint16_t l;
    if (!new_label(&l)) return false;
    while (tok == op) {
      if (!emit_label_ref(op, l) || !next() || !lower()) return false;
    }
    // The label is placed before PPO_BOOL, so the short cut and the normal path both pass through
    // it and yield 0 or 1.
    place(l);
    return emit(PPO_BOOL);
  }

  // Level 1 binds tightest. Tokens that are no binary operator get 0, which matches no level and
  // so ends the loops in binary().
  static int level_of(uint8_t t) {
    switch (t) {
      case PPT_MUL: case PPT_DIV: case PPT_MOD: return 1;
      case PPT_PLUS: case PPT_MINUS: return 2;
      case PPT_SHL: case PPT_SHR: return 3;
      case PPT_LT: case PPT_GT: case PPT_LE: case PPT_GE: return 4;
      case PPT_EQ: case PPT_NE: return 5;
      case PPT_AND: return 6;
      case PPT_XOR: return 7;
      case PPT_OR: return 8;
      default: return 0;
    }
  }

  bool binary(int level) {
    auto lower = [&] { return level == 1 ? primary() : binary(level - 1); };
    if (!lower()) return false;
    // The loop makes operators of one level group to the left: "10 - 3 - 2" is emitted as 10 3 - 2
    // -, which gives 5. The operator is saved first because next() overwrites tok.
    while (level_of(tok) == level) {
      uint8_t op = tok;
      if (!next() || !lower() || !emit(op)) return false;
    }
    return true;
  }

  bool primary() {
    switch (tok) {
      case PPT_NUMBER:
        if (!room(5)) return false;
        buf[pos] = PPO_PUSH;
        put32(buf + pos + 1, number);
        pos += 5;
        return next();
      case PPT_IDENT:
        // The name must be emitted before next() runs, which may overwrite ident.
        return emit_name(PPO_VALUE) && next();
      case PPT_NOT: case PPT_COMPL: case PPT_PLUS: case PPT_MINUS: {
        uint8_t op = tok;
        // Unary operators and parentheses share this counter, so the tenth one open at a time
        // fails. It bounds their recursion.
        if (++depth > MAX_PRIMARY_NESTING) return fail(PPE_RECURSION);
        if (!next() || !primary()) return false;
        --depth;
        // Unary opcodes are the token codes plus 32, so the two sets of constants in the header
        // must keep that distance. The opcode follows its operand, as the stack machine needs.
        return emit(static_cast<uint8_t>(op + 32));
      }
      case PPT_LPAREN:
        if (++depth > MAX_PRIMARY_NESTING) return fail(PPE_RECURSION);
        if (!next() || !expression()) return false;
        if (tok != PPT_RPAREN) return fail(PPE_UNEXPECTED);
        --depth;
        return next();
      // Accepts both "defined X" and "defined(X)". The name is only stored here and looked up when
      // the code runs; these parentheses do not count towards the nesting limit.
      case PPT_DEFINED: {
        if (!next()) return false;
        bool paren = tok == PPT_LPAREN;
        if (paren && !next()) return false;
        if (tok != PPT_IDENT) return fail(PPE_UNEXPECTED);
        if (!emit_name(PPT_DEFINED) || !next()) return false;
        if (paren) {
          if (tok != PPT_RPAREN) return fail(PPE_UNEXPECTED);
          return next();
        }
        return true;
      }
      default:
        return fail(PPE_BAD_PRIMARY);
    }
  }

  // Replaces each jump's label number by the distance from the end of its operand.
  bool resolve() {
    // This runs after parsing because jumps go forward and their targets are unknown when they are
    // emitted. The walk must know the operand length of each opcode, or it would take operand
    // bytes for instructions.
    size_t i = CODE_START;
    while (i < pos) {
      uint8_t op = buf[i++];
      if (op == PPO_PUSH) {
        i += 4;
      } else if (op == PPO_VALUE || op == PPT_DEFINED) {
        i += std::strlen(reinterpret_cast<const char *>(buf + i)) + 1;
      } else if (op == PPO_JUMP || op == PPO_JUMP_TRUE || op == PPO_JUMP_FALSE ||
                 op == PPT_ANDAND || op == PPT_OROR) {
        uint16_t label = get16(buf + i);
        long target = get16(buf + size - 2 * (label + 1u));
        // For "1 ? 2 : 3" the first jump is at 15, its operand ends at 18 and its label is at 26,
        // so it stores 8. The second ends at 26 with its label at 31 and stores 5.
        long dist = target - static_cast<long>(i + 2);
        if (dist < 0) return fail(PPE_LABEL_RANGE);
        put16(buf + i, static_cast<uint16_t>(dist));
        i += 2;
      }
    }
    return true;
  }
};

}  // namespace

int PpCompileExpr(const char *text, uint8_t *code, size_t size) {
  // A buffer that is too small is left untouched. A null text further down counts as empty, which
  // fails for want of an operand.
  if (code == nullptr || size < MIN_CODE) return PPE_SPACE_SMALL;
  // Rounding down to an even size keeps the label slots at even offsets. The limit of 65534 exists
  // because slots and the header's bound hold 16 bits.
  size &= ~static_cast<size_t>(1);
  if (size > 0xFFFF) size = 0xFFFF & ~1u;
  Compiler c{text != nullptr ? text : "", code, size};
  c.bound = size;
  bool ok = c.next() && c.expression();
  // A complete expression must use up the text: "1 2" stops at the second number and is rejected.
  if (ok && c.tok != PPT_END) ok = c.fail(PPE_UNEXPECTED);
  if (ok) ok = c.emit(PPO_END) && c.resolve();
  // The header is filled in after a failure too and then shows how far the compiler came.
  put16(code + CH_BOUND, static_cast<uint16_t>(c.bound));
  put16(code + CH_TOP, c.labels);
  put16(code + CH_DEPTH, static_cast<uint16_t>(c.depth));
  put32(code + CH_POS, static_cast<uint32_t>(c.pos));
  return ok ? PPE_OK : c.err;
}

int32_t PpRunExpr(uint8_t *code, uint8_t *stack, size_t size, int *error) {
  int dummy;
  // The caller may pass null for error. On failure the result is 0, so only the error code tells
  // it from a true 0.
  int &err = error != nullptr ? *error : dummy;
  err = PPE_OK;
  if (stack == nullptr || size < MIN_STACK) {
    err = PPE_SPACE_SMALL;
    return 0;
  }
  uint16_t cap = static_cast<uint16_t>((size - STACK_START) / 4);
  put16(stack + SH_CAP, cap);
  uint32_t top = 0;
  uint8_t *vals = stack + STACK_START;
  size_t end = get32(code + CH_POS);
  auto push = [&](int32_t v) {
    // The comma expression records the error and makes the lambda return false; the main loop then
    // ends at its next test of err.
    if (top >= cap) return (err = PPE_OVERFLOW, false);
    put32(vals + 4 * top++, static_cast<uint32_t>(v));
    return true;
  };
  auto pop = [&](int32_t *v) {
    if (top == 0) return (err = PPE_UNDERFLOW, false);
    *v = static_cast<int32_t>(get32(vals + 4 * --top));
    return true;
  };
  size_t i = CODE_START;
  while (err == PPE_OK) {
    // Guards against code that runs out without PPO_END.
    if (i >= end) {
      err = PPE_INTERNAL;
      break;
    }
    uint8_t op = code[i++];
    int32_t a = 0, b = 0;
    switch (op) {
      case PPO_END:
        if (!pop(&a)) break;
        put32(stack + SH_TOP, top);
        return a;
      case PPO_JUMP:
        i += 2 + get16(code + i);
        break;
      case PPO_JUMP_TRUE: case PPO_JUMP_FALSE: {
        uint16_t d = get16(code + i);
        i += 2;
        if (!pop(&a)) break;
        // The distance counts from behind the operand, which i has already passed.
        if ((a != 0) == (op == PPO_JUMP_TRUE)) i += d;
        break;
      }
      case PPT_ANDAND: case PPT_OROR: {
        uint16_t d = get16(code + i);
        i += 2;
        if (!pop(&a)) break;
        // When the left value decides, it is pushed back and the rest is skipped. Otherwise it
        // stays popped and the right operand takes its place, so the stack has the same height on
        // both paths.
        if (op == PPT_ANDAND && a == 0) {
          if (push(0)) i += d;
        } else if (op == PPT_OROR && a != 0) {
          if (push(a)) i += d;
        }
        break;
      }
      case PPO_PUSH:
        push(static_cast<int32_t>(get32(code + i)));
        i += 4;
        break;
      case PPO_VALUE: case PPT_DEFINED: {
        const char *name = reinterpret_cast<const char *>(code + i);
        i += std::strlen(name) + 1;
        int32_t v = 0;
        if (op == PPO_VALUE) {
          v = g_value != nullptr ? g_value(name) : 0;
          // The callback may itself have called PpEvalExpr. If that reached the nesting limit, the
          // value it returned is not usable and this run fails as well.
          if (g_recursion_hit) {
            err = PPE_RECURSION;
            break;
          }
        } else {
          v = g_defined != nullptr && g_defined(name) != 0 ? 1 : 0;
        }
        push(v);
        break;
      }
      case PPO_BOOL:
        if (pop(&a)) push(a != 0 ? 1 : 0);
        break;
      case PPO_NOT:
        if (pop(&a)) push(a == 0 ? 1 : 0);
        break;
      case PPO_COMPL:
        if (pop(&a)) push(~a);
        break;
      case PPO_UPLUS:
        break;
      case PPO_NEG:
        // Negating as unsigned avoids signed overflow: the smallest 32-bit value yields itself.
        if (pop(&a)) push(static_cast<int32_t>(0u - static_cast<uint32_t>(a)));
        break;
      default: {
        // Binary operators are recognized by two ranges of token codes. A constant added inside
        // either range would be taken for an operator, and the inner switch would give 0 for it.
        bool binop = (op >= PPT_MUL && op <= PPT_XOR) || (op >= PPT_SHL && op <= PPT_GE);
        if (!binop) {
          err = PPE_INTERNAL;
          break;
        }
        // The right operand was pushed last, so it comes off first.
        if (!pop(&b) || !pop(&a)) break;
        uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
        int32_t r = 0;
        switch (op) {
          case PPT_MUL: r = static_cast<int32_t>(ua * ub); break;
          case PPT_DIV:
            // Division by zero gives 0 instead of trapping. A divisor of -1 is handled by negation
            // because the smallest value divided by -1 overflows.
            r = b == 0 ? 0 : (b == -1 ? static_cast<int32_t>(0u - ua) : a / b);
            break;
          case PPT_MOD: r = (b == 0 || b == -1) ? 0 : a % b; break;
          case PPT_PLUS: r = static_cast<int32_t>(ua + ub); break;
          case PPT_MINUS: r = static_cast<int32_t>(ua - ub); break;
          case PPT_AND: r = a & b; break;
          case PPT_OR: r = a | b; break;
          case PPT_XOR: r = a ^ b; break;
          case PPT_SHL: {
            // Only the low 8 bits of the count matter, and from 32 on no bit is left: 1 << 33 is
            // 0, 1 << 256 is 1, and a count of -1 acts as 255.
            unsigned n = ub & 0xFF;
            r = n >= 32 ? 0 : static_cast<int32_t>(ua << n);
            break;
          }
          case PPT_SHR: {
            unsigned n = ub & 0xFF;
            // Counts of 32 and more give what shifting out all bits would leave, the sign: -8 >>
            // 40 is -1 and 8 >> 40 is 0.
            r = n >= 32 ? (a < 0 ? -1 : 0) : (a >> n);
            break;
          }
          case PPT_EQ: r = a == b; break;
          case PPT_NE: r = a != b; break;
          case PPT_LT: r = a < b; break;
          case PPT_GT: r = a > b; break;
          case PPT_LE: r = a <= b; break;
          case PPT_GE: r = a >= b; break;
        }
        push(r);
        break;
      }
    }
  }
  put32(stack + SH_TOP, top);
  return 0;
}

int32_t PpEvalExpr(const char *text) {
  // Stops expressions whose identifiers lead back to themselves through the value callback.
  if (g_eval_depth >= PP_EVAL_NESTING) {
    g_recursion_hit = true;
    return 0;
  }
  ++g_eval_depth;
  // The buffers are local, so a nested evaluation cannot overwrite the code that the outer run is
  // still executing.
  uint8_t code[PP_CODE_SIZE];
  uint8_t stack[PP_STACK_SIZE];
  int32_t v;
  if (PpCompileExpr(text, code, sizeof code) != PPE_OK) {
    // Text that does not compile gives PP_EVAL_BAD, while an error during the run gives 0.
    v = PP_EVAL_BAD;
  } else {
    int err = PPE_OK;
    v = PpRunExpr(code, stack, sizeof stack, &err);
    if (err != PPE_OK) v = 0;
  }
  // Only the outermost call clears the flag; clearing it earlier would let the enclosing runs
  // continue with a wrong value.
  if (--g_eval_depth == 0) g_recursion_hit = false;
  return v;
}

void PpSetExprCallbacks(PpValueFn value, PpDefinedFn defined) {
  g_value = value;
  g_defined = defined;
}

const char *PpExprErrorName(int code) {
  // The names are indexed by error code, so their order must follow the PPE_ constants, with
  // PPE_RECURSION as the last.
  static const char *const kNames[] = {
      "success -- no error", "illegal char",          "ill-formed token",
      "unexpected token",    "illegal primary",       "code space too small",
      "internal error",      "code space exhausted",  "Stack overflow",
      "Stack underflow",     "label space exhausted", "label range error",
      "recursion limit exceeded",
  };
  return code >= 0 && code <= PPE_RECURSION ? kNames[code] : "unknown error";
}
