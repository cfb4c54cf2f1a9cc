// Internal commands of operation lines ("%" or "!" and a word of the table: set, setenv, exit,
// abort, echo, do, cd, the stamp commands and the conditionals), their text in batch-file mode,
// and %ForEach loops over a list of values.
//
//   const IntCommand *FindInternalCommand(text)   the row of the word at text (case folded, the
//        whole word), or null
//   void RunInternalCommand(ctx, text, int *status)   text after the "%" or "!"; status 0 success
//   void WriteInternalCommandToBatch(ctx, line)   what a line writes to the batch file
//   void ParseAssignment(text, &append, &prepend, &name, &value)   "name=value", "name+=value"
//        (append), "name=+value" (prepend)
//   void SetMacroCommand(ctx, name, value, append, prepend)
//   int  StartForEach(ctx, text, sp, ForEachState *)   1 with the first value set, 0 when the
//        block runs nothing; NextForEach(ctx, state) 1 with the next value, 0 at the end (the
//        variable then becomes an ordinary build-script macro)
#ifndef TEV_ENGINE_MAKE_INTCMD_H
#define TEV_ENGINE_MAKE_INTCMD_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/make/globsym.h"
#include "engine/script/macros.h"

enum : uint16_t {
  IC_SET = 1, IC_SETENV = 2, IC_EXIT = 3, IC_ABORT = 4, IC_ECHO = 5, IC_DO = 6, IC_CD = 7,
  IC_OBJSTAMP = 8, IC_EXESTAMP = 9, IC_EASTAMP = 10, IC_IF = 95, IC_ELSEIF = 96, IC_ELSE = 97,
  IC_ENDIF = 98, IC_ENDFOR = 99,
};

struct IntCommand {
  const char *name;
  uint16_t code;
  uint16_t conditional;
};

struct ForEachState {
  std::string var;
  std::vector<std::string> values;
  size_t next;
};

const IntCommand *FindInternalCommand(const char *text);
void RunInternalCommand(GlobalSymTab *ctx, const char *text, int *status);
void WriteInternalCommandToBatch(GlobalSymTab *ctx, const char *line);
void ParseAssignment(const char *text, int *append, int *prepend, std::string *name,
                     std::string *value);
void SetMacroCommand(GlobalSymTab *ctx, const char *name, const char *value, int append,
                     int prepend);
int StartForEach(GlobalSymTab *ctx, const char *text, const SpecialMacros *sp, ForEachState *st);
int NextForEach(GlobalSymTab *ctx, ForEachState *st);

#endif
