// Macro store and expansion.
//
// A macro is a type-1 symbol: its value an owned text, its origin levels (MacroOrigin: 2 built-in
// default, 4 environment, 5 build script, 6 command line, 7 engine, 8 %foreach variable) attribute
// bits 2..8; a definition never replaces one of a higher level, in Make emulation the first
// definition stays, and with GS_NOREDEFINE an environment macro stays against a script one.
// Seventeen predefined names have an old and a new spelling (MAKE and _Exe, CWD and _Cwd...):
// defining one defines the other; the environment never defines either.
//
// Expansion scans the text from right to left, so a reference inside another's name is expanded
// first and inserted text is not scanned again. Modes:
//   0 script lines as read: named, single-letter and transformation macros; $@ and the other
//     one-character special macros and the % forms stay; after $@ or $% the rest is mode 2
//   1 full expansion
//   2 as 0 but transformation macros stay
//   3 %foreach bodies: only %foreach variables (level 8); everything else, $$ too, stays
//   4 dependency lines: nothing but the caret escapes
// In the native builder every entry point then removes the caret escapes ("^x" gives "x").
// Errors end the build: a missing closing bracket (exit 6, message 575), a macro met again while
// its own value is expanded (exit 6, message 7), a text over 65,535 bytes (exit 5, message 714).
//
//   void PUTMACRO(ctx, name, value, level)        value (allocated) is taken over (exported)
//   void PutMacroOrigins(ctx, name, value, const BigSet *origins)   null value: empty text
//   void DefineMacro(ctx, name, value, const BigSet *origins)
//   void PUTENV_MAC(ctx)                           the task's environment, level 4 (exported)
//   char *GetMacroValue(ctx, name)                 mode-1 copy, null when undefined
//   char *ExpandMacros(ctx, text, mode)            allocated result (null text: "")
//   char *ExpandMacrosFor(ctx, text, mode, const SpecialMacros *)
//   char *ExpandForTarget(ctx, text, squeeze, target, newer, source, all, mode)
//   void ExpandInPlace(ctx, char **text, mode)
//   int  IsMacroNameValid(ctx, name)
//   void FreeSpecialMacros(SpecialMacros *)
//   void TakeDollarMacros(ctx, SpecialMacros *)    slave: the values the master sent
//   int  macro_origin(const Symbol *)              highest level 2..8, 0 without one
//   int  is_macro_name_char(int c)
//   const char *macro_alias(name)                  the other name of an aliased pair, or null
//   std::string expand_string(ctx, text, mode, const SpecialMacros *)   no caret removal
#ifndef TEV_ENGINE_SCRIPT_MACROS_H
#define TEV_ENGINE_SCRIPT_MACROS_H

#include <cstdint>
#include <string>

#include "engine/base/namelist.h"
#include "engine/make/globsym.h"

#include "engine/base/bigset.h"

struct Symbol;

struct SpecialMacros {
  char *target;     // $@
  char *newer;      // $?
  char *source;     // $<
  char *all;        // $**
  NameList newer_list;
  NameList all_list;
};

// An origin set over the symbol attributes 0..44 in the caller's memory.
struct OriginSet {
  BigSet set;
  uint8_t area[12];
  explicit OriginSet(int level = 0);
};

extern "C" {
void PUTMACRO(GlobalSymTab *ctx, const char *name, char *value, uint16_t origin);
void PUTENV_MAC(GlobalSymTab *ctx);
}
void PutMacroOrigins(GlobalSymTab *ctx, const char *name, char *value, const BigSet *origins);
void DefineMacro(GlobalSymTab *ctx, const char *name, char *value, const BigSet *origins);
char *GetMacroValue(GlobalSymTab *ctx, const char *name);
char *ExpandMacros(GlobalSymTab *ctx, const char *text, int mode);
char *ExpandMacrosFor(GlobalSymTab *ctx, const char *text, int mode, const SpecialMacros *sp);
char *ExpandForTarget(GlobalSymTab *ctx, const char *text, int squeeze, const char *target,
                      const char *newer, const char *source, const char *all, int mode);
void ExpandInPlace(GlobalSymTab *ctx, char **text, int mode);
int IsMacroNameValid(GlobalSymTab *ctx, const char *name);
void FreeSpecialMacros(SpecialMacros *sp);
void TakeDollarMacros(GlobalSymTab *ctx, SpecialMacros *sp);
int macro_origin(const Symbol *sym);
int is_macro_name_char(int c);
const char *macro_alias(const char *name);
std::string expand_string(GlobalSymTab *ctx, const std::string &text, int mode,
                          const SpecialMacros *sp);
std::string remove_caret_escapes(const std::string &text);

#endif
