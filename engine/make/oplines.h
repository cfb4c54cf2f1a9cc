// Running a target's operation list: prefixes and word modifiers, conditionals, run-time
// directives, iteration over dependents, command groups and %ForEach blocks, here-documents,
// internal commands, batch-file output, the hand-over of each command to RunCommand and the
// handling of its status (ignore limits, .ERROR rules, "error exit %d from command").
//
//   LineSettings                 what a line's prefix decided
//   const char *ParseLinePrefix(ctx, text, uint32_t *flags, LineSettings *)   reads the prefix
//        characters and word modifiers at text (after blanks); the result points at the command;
//        silent and ignore go into flags (OP_SILENT, OP_IGNORE)
//   void StripLinePrefix(ctx, char *text)   deletes blanks, prefix and the blanks after it
//   int  RunOperationList(ctx, rule, list, int *reevaluate, in_error, sp)   1 when a record
//        completed without stopping the list
//   void RunOperationLine(ctx, rule, OpLine *, int *reevaluate, in_error, sp, int *completed)
//   char *GetComspec(ctx)         the task's COMSPEC (allocated) after checking its program
//        exists (exit 5 when it does not); /bin/sh when COMSPEC is not set
//   void ReportExecError(ctx, code, command)   ends the build (exit 5) with the text of an exec
//        error; codes 9, 10, 11 and those above 19 report nothing and return, 16 exits with 16
//
// The stop flag (ctx->stop_list) ends the rest of a list: STOP_ERROR_RULE after a .ERROR rule
// ran, STOP_FAILED after a failing line under keep-working, 3 and 4 after %exit and %abort.
#ifndef TEV_ENGINE_MAKE_OPLINES_H
#define TEV_ENGINE_MAKE_OPLINES_H

#include <cstdint>

#include "engine/base/vmlist.h"
#include "engine/make/globsym.h"
#include "engine/script/macros.h"

struct OpLine;
struct Symbol;

enum : uint16_t { STOP_NONE = 0, STOP_ERROR_RULE = 1, STOP_FAILED = 2, STOP_EXIT = 3, STOP_ABORT = 4 };

struct LineSettings {
  uint16_t ignore_limit;
  bool limit_given;
  bool reevaluate;
  bool iterate;
  bool shell;
  bool always;
  bool extraline;
  bool trackerrors;
  bool memswap;
};

const char *ParseLinePrefix(GlobalSymTab *ctx, const char *text, uint32_t *flags, LineSettings *s);
void StripLinePrefix(GlobalSymTab *ctx, char *text);
int RunOperationList(GlobalSymTab *ctx, Symbol *rule, VList *list, int *reevaluate, int in_error,
                     SpecialMacros *sp);
void RunOperationLine(GlobalSymTab *ctx, Symbol *rule, OpLine *rec, int *reevaluate, int in_error,
                      SpecialMacros *sp, int *completed);
char *GetComspec(GlobalSymTab *ctx);
void ReportExecError(GlobalSymTab *ctx, int code, const char *command);
// A run-time directive line (".SHELL", ".RemoveOnExit", ...): 1 when it was one and was applied.
int RunTimeDirective(GlobalSymTab *ctx, const char *line);

#endif
