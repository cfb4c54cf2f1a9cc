// Build-script reading: TOOLS.INI, the built-in rules, the builtins file and the build scripts,
// through one line pipeline.
//
// Physical lines (LF or CR LF ends a line; CR and Ctrl-Z are dropped; a last line without a
// newline counts) are filtered for conditional lines (condline.h) and joined into logical lines:
// a final "\" joins the next line (replaced by a blank in NMAKE emulation, deleted otherwise), a
// final single "^" joins it with a newline between, "^" before either escapes it; "#" starts a
// comment unless "^" (or, outside NMAKE emulation, "\") escapes it. Directive lines run at once;
// every other logical line is expanded in mode 0 and goes to the include, echo/end/abort, macro
// and configuration, or dependency-line handler; the rest is reported as an unrecognized line
// (message 532). A script is data: reading runs no command, and reading the same text twice
// gives the same symbols.
//
// File types: 0 builtins file (also TOOLS.INI and the built-in rules), 1 build script,
// 2 compiled build script.
//
//   uint16_t READALLBUILDSCRIPTS(ctx, compiled_name, compiled, init_step, builtins, toolsini,
//                                NameList names, builtins_file, void **slave_out)   (exported)
//        1 when no script names were given and no build script was read, else 0
//   void READ_INI(ctx, path, builtins, toolsini)        the built-in rules and TOOLS.INI (exported)
//   uint16_t READMF(ctx, name, type, required, include) 1 when a file was read (exported)
//   void ReadScriptLines(ctx, ScriptStream *, name, type)   null stream: the built-in rules
//   char *ReadLogicalLine(ctx, ScriptStream *, keep_leading, squeeze, strip, join)
//        allocated logical line without its line end; null at the end of the input
//   VList ReadOperationLines(ctx, ScriptStream *, keep_leading, raw, kind, no_block_end)
//   int  FindLineContinuation(const std::string &line, int strip, int forced)   index or -1
//   int  IsCaretEscaped(const std::string &line, long pos)   odd run of "^" ending at pos
//   void StripComment(ctx, std::string &line)
//   void DiscardPushback(ctx)                           drops a pushed-back line
//   int  IsIncludeLine(const char *line)
//   void ListBuiltinRules(ctx)                          the 61 built-in lines on channel 1
//   const char *const *builtin_rules_text()             the 61 lines, null-terminated
//   ScriptLineHook readmf_set_line_hook(hook)           test hook over the physical lines
#ifndef TEV_ENGINE_SCRIPT_READMF_H
#define TEV_ENGINE_SCRIPT_READMF_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/base/namelist.h"
#include "engine/base/vmlist.h"
#include "engine/make/globsym.h"
#include "engine/script/macros.h"

// The input a line reader takes its physical lines from: a file, or the built-in rules text.
struct ScriptStream {
  FILE *file;      // null for the built-in text
  bool builtin;
  bool at_end;
  uint16_t type;   // the file type, for the line hook
};

extern "C" {
uint16_t READALLBUILDSCRIPTS(GlobalSymTab *ctx, const char *compiled_name, uint16_t compiled,
                             uint16_t init_step, uint16_t builtins, uint16_t toolsini,
                             NameList names, const char *builtins_file, void **slave_out);
void READ_INI(GlobalSymTab *ctx, const char *path, uint16_t builtins, uint16_t toolsini);
uint16_t READMF(GlobalSymTab *ctx, const char *name, uint16_t type, uint16_t required,
                uint16_t include);
}
void ReadScriptLines(GlobalSymTab *ctx, ScriptStream *in, const char *name, uint16_t type);
char *ReadLogicalLine(GlobalSymTab *ctx, ScriptStream *in, int keep_leading, int squeeze,
                      int strip, int join);
VList ReadOperationLines(GlobalSymTab *ctx, ScriptStream *in, int keep_leading, int raw,
                         uint32_t kind, int no_block_end);
int FindLineContinuation(GlobalSymTab *ctx, const std::string &line, int strip, int forced);
int IsCaretEscaped(const std::string &line, long pos);
void StripComment(GlobalSymTab *ctx, std::string &line);
void DiscardPushback(GlobalSymTab *ctx);
int IsIncludeLine(const char *line);
void ListBuiltinRules(GlobalSymTab *ctx);
const char *const *builtin_rules_text();
int is_blank_text(const char *s);
// The type of the file being read (0 while the built-ins or TOOLS.INI are read).
int reading_file_type();

// Test hook: sees every physical line as it is read, after the line number has grown.
typedef void (*ScriptLineHook)(GlobalSymTab *ctx, const char *line, uint16_t type);
ScriptLineHook readmf_set_line_hook(ScriptLineHook hook);

#endif
