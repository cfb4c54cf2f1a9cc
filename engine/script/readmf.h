// Build-script reading and macro definition, as far as the exported functions need them now.
//
// READALLBUILDSCRIPTS and READMF have their final interfaces. The line pipeline behind READMF
// (conditionals, logical lines, directives, macro, configuration and dependency lines) is the
// script readers' pass; until it is built, READMF opens the file, counts its lines in the
// context's line number and hands every physical line to the line hook, which does nothing by
// default.
//
//   uint16_t READALLBUILDSCRIPTS(ctx, compiled_name, compiled, init_step, builtins, toolsini,
//                                NameList names, builtins_file, void **slave_out)
//        1 when no script names were given and no build script was read, else 0; a named script
//        (value non-zero) must exist (exit 5, message 101); without one the default script (the
//        first of "script.bld", "script", "makefile", "makefile.mak") is read when it exists
//   uint16_t READMF(ctx, name, type, required, include)   1 when a file was read
//   void PUTMACRO(ctx, name, value, origin)   defines the macro (value is taken over); a
//        definition of a lower origin than the macro's does not replace it
//   int  macro_origin(const Symbol *sym)      the origin level 2..8 of a macro, 0 without one
//   typedef void (*ScriptLineHook)(GlobalSymTab *ctx, const char *line, uint16_t type)
//   ScriptLineHook readmf_set_line_hook(ScriptLineHook)   the line handler (tests)
#ifndef TEV_ENGINE_SCRIPT_READMF_H
#define TEV_ENGINE_SCRIPT_READMF_H

#include <cstdint>

#include "engine/base/namelist.h"
#include "engine/make/globsym.h"

struct Symbol;

extern "C" {
uint16_t READALLBUILDSCRIPTS(GlobalSymTab *ctx, const char *compiled_name, uint16_t compiled,
                             uint16_t init_step, uint16_t builtins, uint16_t toolsini,
                             NameList names, const char *builtins_file, void **slave_out);
uint16_t READMF(GlobalSymTab *ctx, const char *name, uint16_t type, uint16_t required,
                uint16_t include);
void PUTMACRO(GlobalSymTab *ctx, const char *name, char *value, uint16_t origin);
}
int macro_origin(const Symbol *sym);

typedef void (*ScriptLineHook)(GlobalSymTab *ctx, const char *line, uint16_t type);
ScriptLineHook readmf_set_line_hook(ScriptLineHook hook);

#endif
