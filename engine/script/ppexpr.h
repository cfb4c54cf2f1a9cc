// Expressions of the scanner's preprocessor (#if, #elif and the values of symbols used in them):
// a recursive-descent compiler turns the text into byte code in a caller's fixed-size buffer,
// and a stack machine runs it on 32-bit signed values. Identifiers and "defined" tests are
// answered by two library-wide callbacks that the dependency scanner installs.
//
// Code buffer: a 10-byte header {label area bound u16, label area top u16, primary depth u16,
// code position u32}, the code from offset 10 upwards, 16-bit label slots from the end
// downwards. Value stack: a 6-byte header {capacity u16, top u32}, then 32-bit values.
// Opcodes are the token codes where an operator maps to one (PpOp below).
//
//   int32_t PpEvalExpr(const char *text)      compile error: PP_EVAL_BAD (0x80000000); run
//        error: 0. Nested evaluations (a symbol's value evaluated inside another expression)
//        deeper than PP_EVAL_NESTING fail with error 12 instead of looping.
//   int PpCompileExpr(const char *text, uint8_t *code, size_t size)   error code, 0 success
//   int32_t PpRunExpr(uint8_t *code, uint8_t *stack, size_t size, int *error)
//   void PpSetExprCallbacks(PpValueFn value, PpDefinedFn defined)
//   const char *PpExprErrorName(int code)
//
// Division or remainder by zero gives 0; INT32_MIN / -1 gives INT32_MIN (remainder 0).
#ifndef TEV_ENGINE_SCRIPT_PPEXPR_H
#define TEV_ENGINE_SCRIPT_PPEXPR_H

#include <cstddef>
#include <cstdint>

typedef int32_t (*PpValueFn)(const char *name);
typedef int (*PpDefinedFn)(const char *name);

constexpr int32_t PP_EVAL_BAD = INT32_MIN;
constexpr size_t PP_CODE_SIZE = 200;
constexpr size_t PP_STACK_SIZE = 50;
constexpr int PP_EVAL_NESTING = 16;

enum : int {
  PPE_OK = 0,
  PPE_ILLEGAL_CHAR = 1,
  PPE_BAD_TOKEN = 2,
  PPE_UNEXPECTED = 3,
  PPE_BAD_PRIMARY = 4,
  PPE_SPACE_SMALL = 5,
  PPE_INTERNAL = 6,
  PPE_CODE_FULL = 7,
  PPE_OVERFLOW = 8,
  PPE_UNDERFLOW = 9,
  PPE_LABELS_FULL = 10,
  PPE_LABEL_RANGE = 11,
  PPE_RECURSION = 12,
};

// Tokens; an operator's token is also its opcode.
enum : uint8_t {
  PPT_END = 0,
  PPT_NUMBER = 5,
  PPT_IDENT = 6,
  PPT_NOT = 8,
  PPT_COMPL = 9,
  PPT_LPAREN = 10,
  PPT_RPAREN = 11,
  PPT_LBRACKET = 12,
  PPT_RBRACKET = 13,
  PPT_MUL = 14,
  PPT_DIV = 15,
  PPT_MOD = 16,
  PPT_PLUS = 17,
  PPT_MINUS = 18,
  PPT_AND = 19,
  PPT_OR = 20,
  PPT_XOR = 21,
  PPT_ANDAND = 22,
  PPT_OROR = 23,
  PPT_SHL = 24,
  PPT_SHR = 25,
  PPT_EQ = 26,
  PPT_NE = 27,
  PPT_LT = 28,
  PPT_GT = 29,
  PPT_LE = 30,
  PPT_GE = 31,
  PPT_QUEST = 32,
  PPT_COLON = 33,
  PPT_DEFINED = 34,
  PPT_COMMA = 35,
};

// Opcodes that are not tokens.
enum : uint8_t {
  PPO_END = 0,
  PPO_JUMP = 2,
  PPO_JUMP_TRUE = 3,
  PPO_JUMP_FALSE = 4,
  PPO_PUSH = 5,
  PPO_VALUE = 6,
  PPO_BOOL = 7,
  PPO_NOT = 40,
  PPO_COMPL = 41,
  PPO_UPLUS = 49,
  PPO_NEG = 50,
};

int32_t PpEvalExpr(const char *text);
int PpCompileExpr(const char *text, uint8_t *code, size_t size);
int32_t PpRunExpr(uint8_t *code, uint8_t *stack, size_t size, int *error);
void PpSetExprCallbacks(PpValueFn value, PpDefinedFn defined);
const char *PpExprErrorName(int code);

#endif
