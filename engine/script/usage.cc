// Usage text, help screens and the help viewer.
#include "engine/script/usage.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "engine/base/globalset.h"
#include "engine/base/msgcat.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/make/runcmd.h"

namespace {

// The builder's quick reference, code page 437 box characters.
const char *const kHelpBox[] = {
    "\xda\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc2\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xbf\n",
    "\xb3 BUILT-IN FUNCTIONS                \xb3 BUILT-IN OPERATIONS                    \xb3\n",
    "\xc3\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc5\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xb4\n",
    "\xb3 %Defined(macro)                   \xb3 %Abort [status]                        \xb3\n",
    "\xb3 %Dir(name)                        \xb3 %Cd directory                          \xb3\n",
    "\xb3 %Exists(name)                     \xb3 %Do target [macro=value...]            \xb3\n",
    "\xb3 %File(name)                       \xb3 %EAStamp file [name=value...]          \xb3\n",
    "\xb3 %Member(word,list)                \xb3 %Echo text                             \xb3\n",
    "\xb3 %Status                           \xb3 %ExeStamp file [name=value...]         \xb3\n",
    "\xb3 %Writable(name)                   \xb3 %Exit [status]                         \xb3\n",
    "\xb3                                   \xb3 %ObjStamp file [name=value...]         \xb3\n",
    "\xb3                                   \xb3 %Set macro = value                     \xb3\n",
    "\xb3                                   \xb3 %SetEnv variable = value               \xb3\n",
    "\xc3\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc1\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xb4\n",
    "\xb3 COMMAND-LINE OPTIONS                                                       \xb3\n",
    "\xc3\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xb4\n",
    "\xb3 build [macro_name=value...] [flag [argument]...] [target...]               \xb3\n",
    "\xb3 -All                                -NoDebug                               \xb3\n",
    "\xb3 -Batch [file]                       -NoDistribute                          \xb3\n",
    "\xb3 -Close                              -NoEnvInherit                          \xb3\n",
    "\xb3 -Compile file                       -NoEnvMacros                           \xb3\n",
    "\xb3 -Debug                              -NoExecute                             \xb3\n",
    "\xb3 -Diag digit                         -NoLogo                                \xb3\n",
    "\xb3 -DirectAll file                     -NoRedefine                            \xb3\n",
    "\xb3 -DirectErrors file                  -QueueDir directory                    \xb3\n",
    "\xb3 -DirectOutput file                  -Quiet                                 \xb3\n",
    "\xb3 -Distribute                         -Rebuild [list]                        \xb3\n",
    "\xb3 -Emulate Make|Nmake|Builder         -Redirect file                         \xb3\n",
    "\xb3 -Help                               -Reject                                \xb3\n",
    "\xb3 -Ignore                             -Script file                           \xb3\n",
    "\xb3 -Include file                       -ShowRules                             \xb3\n",
    "\xb3 -Init [file]                        -Silent                                \xb3\n",
    "\xb3 -JustDoIt                           -Slave                                 \xb3\n",
    "\xb3 -KeepWorking                        -Summary                               \xb3\n",
    "\xb3 -MsHelp                             -Touch                                 \xb3\n",
    "\xb3 -Nmake                              -View                                  \xb3\n",
    "\xc3\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc2\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xb4\n",
    "\xb3 CONDITIONAL CONSTRUCTS            \xb3 CONTEXT MACROS                         \xb3\n",
    "\xc3\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc5\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xb4\n",
    "\xb3 %If expression                    \xb3 $(_NewSources)  newer dependents       \xb3\n",
    "\xb3 %ElseIf expression                \xb3 $(_Source)      first dependent        \xb3\n",
    "\xb3 %Else                             \xb3 $(_Sources)     all dependents         \xb3\n",
    "\xb3 %EndIf or %End                    \xb3 $(_Target)      the target             \xb3\n",
    "\xb3                                   \xb3 $(_TargRoot)    target, no extension   \xb3\n",
    "\xb3                                   \xb3 modifiers: B base, D directory,        \xb3\n",
    "\xb3                                   \xb3            F file name, R root         \xb3\n",
    "\xc3\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc5\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xb4\n",
    "\xb3 %FOREACH LOOPS                    \xb3 OPERATION-LINE MODIFIERS               \xb3\n",
    "\xc3\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc5\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xb4\n",
    "\xb3 %ForEach variable in list         \xb3 (Always)       (NoShell)               \xb3\n",
    "\xb3     operation lines               \xb3 (ExtraLine)    (Shell)                 \xb3\n",
    "\xb3 %EndFor                           \xb3 (Ignore)       (Silent)                \xb3\n",
    "\xb3                                   \xb3 (Iterate)      (TrackErrors)           \xb3\n",
    "\xb3                                   \xb3 (MemSwap)                              \xb3\n",
    "\xc3\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc5\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xb4\n",
    "\xb3 REVISION REFERENCE MACROS         \xb3 SYSTEM MACROS                          \xb3\n",
    "\xc3\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc5\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xb4\n",
    "\xb3 $(_SourceRev)   source revision   \xb3 $(_Arguments) $(_BatchFile) $(_Cwd)    \xb3\n",
    "\xb3 $(_TargRev)     target revision   \xb3 $(_DefaultSuffixes) $(_Directory)      \xb3\n",
    "\xb3                                   \xb3 $(_Exe) $(_FirstTarget) $(_Flags)      \xb3\n",
    "\xb3                                   \xb3 $(_FlagsMacros) $(_GetOpts)            \xb3\n",
    "\xb3                                   \xb3 $(_InputFile) $(_Macros) $(_Script)    \xb3\n",
    "\xb3                                   \xb3 $(_PctStatus) $(_SysMode) $(_System)   \xb3\n",
    "\xb3                                   \xb3 $(_SysVer) $(_Version)                 \xb3\n",
    "\xb3                                   \xb3 $(AS) $(BC) $(CC) $(RC)                \xb3\n",
    "\xc3\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc1\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xb4\n",
    "\xb3 TRANSFORMATION MACROS                                                      \xb3\n",
    "\xc3\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xb4\n",
    "\xb3 $[Base,names]                       $[Lower,text]                          \xb3\n",
    "\xb3 $[BaseEnv,variable]                 $[Match,wildcard,names]                \xb3\n",
    "\xb3 $[Clip,from,to,text]                $[Normalize,names]                     \xb3\n",
    "\xb3 $[Directory,names]                  $[Path,names]                          \xb3\n",
    "\xb3 $[DirList,wildcard]                 $[Root,names]                          \xb3\n",
    "\xb3 $[Drive,names]                      $[Separators,text,names]               \xb3\n",
    "\xb3 $[Extension,names]                  $[Translate,from,to,text]              \xb3\n",
    "\xb3 $[Filelist,wildcard]                $[Upper,text]                          \xb3\n",
    "\xb3 $[Filename,dir,names,ext]           $[Volume,names]                        \xb3\n",
    "\xb3 $[Include,file]                                                            \xb3\n",
    "\xc0\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xd9\n",
    nullptr,
};

// One line of a plain help screen: its message number in catalog set 1 and the text handed to the
// lookup with it. Number 0 skips the lookup and prints the text as it stands.
struct HelpLine {
  int number;
  // Holds no line end of its own, since print_lines adds one. A "\n" at the front, as in the
  // syntax lines, therefore gives an empty line above the text.
  const char *text;
};

// Screen for BUILDER_MAKE, printed from top to bottom in table order. The message number decides
// which catalog text may take the place of a line, so a number has to move together with its text
// when lines are rearranged.
const HelpLine kMakeHelp[] = {
    {126, "\nSyntax:  BUILD [macroname=\"value\"] [options] <makefile>\n"},
    {127, "Command Line Options:  MS-Make Emulation"},
    {128, "/D        Debug Build Mode.      /M           MS-Make Emulation."},
    {129, "/HELP     Display Help.          /N           No-Execution Build."},
    {130, "/I        Ignore ExitCodes.      /S           Silent Mode."},
};

// Number 0 is the empty line between the heading and the options.
const HelpLine kNmakeHelp[] = {
    {131, "\nSyntax:  BUILD [macroname=\"value\"] [options] [makefiles] [targets]\n"},
    {132, "                  Command Line Options:  MS-Nmake Emulation"},
    {0, ""},
    {134, "@ file  Includes command file.        /I         Ignores exit codes."},
    {135, "/?      Displays help message.        /INIT file Specifies .INI file."},
    {136, "/#1     Invokes debug read mode.      /K         Keeps working despite errors."},
    {137, "/#2     Retains local input scripts.  /M         Selects MS MAKE emulation."},
    {138, "/#4     Suppresses sign-on message.   /N         Selects no-execution build."},
    {139, "/#8     Displays elapsed time.        /NMAKE     Selects MS NMAKE emulation."},
    {140, "/A      Forces all-target rebuild.    /NOLOGO    Suppresses sign-on."},
    {141, "/B file Specifies builtins file.      /P         Displays makefile summary."},
    {142, "/C  Selects silent mode.              /Q         Selects query mode."},
    {144, "/D      Specifies debug build mode.   /R         Rejects .INI and BUILTINS."},
    {145, "/E      Gives precedence to env. var. /S         Selects silent mode."},
    {146, "/F file Specifies makefile.           /T         Touches targets only."},
    {147, "/H      Displays help message.        /V         Displays conditional lines."},
    {148, "/HELP   Invokes MS QuickHelp.         /X file    Sends error messages to file."},
};

// Taking the table by reference lets the compiler deduce N, so a table can grow without a count or
// an end marker. A plain pointer to HelpLine would not be accepted here. The box table works
// differently and ends with nullptr.
template <size_t N>
void print_lines(GlobalSymTab *ctx, const HelpLine (&lines)[N]) {
  // The looked-up text is passed as an argument to "%s\n" and not as the format, so a percent sign
  // in a message is printed as it is. The entry {0, ""} comes out as an empty line.
  for (const HelpLine &l : lines)
    ShowAlways(ctx, "%s\n", l.number != 0 ? MSGCAT_GETS(1, l.number, l.text) : l.text);
}

// Turns one code page 437 box byte into one ASCII character, so a converted row keeps its width
// and its columns stay aligned. The parameter is unsigned because the case labels lie above 0x7F;
// a negative char value would match none of them.
char box_char(unsigned char c) {
  switch (c) {
    // Pieces that lie within a horizontal rule, including the junctions with the middle column,
    // become '-' so that the rule is not broken. The top row, which starts with 0xDA, has 0xC2 in
    // the middle and ends with 0xBF, comes out as '|', a run of '-' and '|'.
    case 0xC4: case 0xC1: case 0xC2: case 0xC5: return '-';
    // The vertical bar, the corners and the side junctions become '|', which gives both edges of
    // the box one straight line from the first row to the last.
    case 0xB3: case 0xB4: case 0xBF: case 0xC0: case 0xC3: case 0xD9: case 0xDA: return '|';
    // Letters, blanks and the line end pass through, and so does a high byte that is not listed
    // above.
    default: return static_cast<char>(c);
  }
}

}  // namespace

// Hands out the table itself, with its code page 437 bytes unconverted and nullptr as the end
// marker. The storage is static, so the caller must not free it; PrintHelpBox does the conversion
// to ASCII.
const char *const *help_box_lines() { return kHelpBox; }

// Prints the short usage text, preceded by a complaint when flag is given. Pass the flag without
// its dash, because the message adds one: "zz" is shown as "-zz". With a null flag just the usage
// line appears.
void ShowUsage(GlobalSymTab *ctx, const char *flag) {
  // The usage text appears once per ctx. A later call returns here without output, even if it
  // brings a different flag, so of several unknown flags reported this way the first is the one
  // shown.
  if (QUERYGLOBALSETTING(ctx, GS_USAGE_SHOWN)) return;
  GLOBALSETTING(ctx, GS_USAGE_SHOWN, 1);
  // The fallback name serves both the complaint and the choice of usage line below, where "Build"
  // selects the build text.
  const char *prog = ctx->program_name != nullptr ? ctx->program_name : "Build";
  // The catalog text is the format here, so a translation has to keep two %s in this order, the
  // program name first and then the flag.
  if (flag != nullptr) ShowAlways(ctx, MSGCAT_GETS(1, 190, "%s:  Unknown flag \"-%s\"\n"), prog, flag);
  // The program name, not builder_type, selects the text. Six characters are compared without
  // regard to case, so "Quorix" and "quorix2" both get the scan_list line; any other name gets the
  // build line.
  if (strncasecmp(prog, "quorix", 6) == 0)
    ShowAlways(ctx, "%s", MSGCAT_GETS(1, 518, "Usage:  quorix [macro=string...] [flag [argument]...] [scan_list]\n"));
  else
    ShowAlways(ctx, "%s", MSGCAT_GETS(1, 519, "Usage:  build [macro=string...] [flag [argument]...] [target...]\n"));
}

// Prints rows of a box after converting them to ASCII. The array has to end with nullptr, since no
// count is passed, and each row has to bring its own line end.
void PrintHelpBox(GlobalSymTab *ctx, const char *const *lines) {
  for (; *lines != nullptr; ++lines) {
    // The rows are constant, so the conversion works on a copy and the table keeps its original
    // bytes for help_box_lines.
    std::string line = *lines;
    for (char &c : line) c = box_char(static_cast<unsigned char>(c));
    // The row must not be used as the format itself: rows such as the one with %Defined(macro)
    // contain percent signs that would be read as conversions. Unlike print_lines, this adds no
    // line end.
    ShowAlways(ctx, "%s", line.c_str());
  }
}

// Picks the help screen by builder_type. There is no guard as in ShowUsage, so each call prints
// the whole screen again.
void ShowHelp(GlobalSymTab *ctx) {
  switch (ctx->builder_type) {
    // The two emulation screens go through the message catalog line by line; the box screen below
    // is printed from its table without a lookup.
    case BUILDER_MAKE: print_lines(ctx, kMakeHelp); break;
    case BUILDER_NMAKE: print_lines(ctx, kNmakeHelp); break;
    // Catches the remaining builder types, so a newly added type shows the box until it gets a
    // case of its own.
    default: PrintHelpBox(ctx, kHelpBox); break;
  }
}

// Tries the external help viewer and falls back to the built-in screen when that fails. If the
// viewer succeeds, nothing is printed here.
void RunQuickHelp(GlobalSymTab *ctx) {
  // The same three-way choice as in ShowHelp, so that the viewer's topic and the fallback screen
  // belong to the same emulation. A new builder type has to be considered in both places.
  const char *cmd = ctx->builder_type == BUILDER_MAKE    ? "qh -q -u MAKE"
                    : ctx->builder_type == BUILDER_NMAKE ? "qh -q -u NMAKE"
                                                         : "qh -q -u RAZOZURU";
  // Has to be cleared before the command runs, because it is read right after. An error left by an
  // earlier command would otherwise bring up the built-in help even though the viewer had worked.
  ctx->last_exec_error = 0;
  int status = RunCommand(ctx, cmd, 0, 1);
  // Either sign of failure is enough: an error recorded in ctx while the command ran, or a nonzero
  // status returned for it. Testing status alone would overlook a recorded error that came with
  // status 0.
  if (ctx->last_exec_error != 0 || status != 0) {
    // Called before the help so that whatever it prints stands above the screen; when the viewer
    // worked, this function does not call it.
    SIGNON(ctx);
    // For BUILDER_NMAKE, for instance, a failed "qh -q -u NMAKE" ends in the kNmakeHelp lines.
    ShowHelp(ctx);
  }
}
