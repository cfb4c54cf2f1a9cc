// Global settings: the 59 numbered on/off switches of a build context.
//
// Besides the current value of each setting the context remembers whether the command line gave
// it and whether a directive gave it (on or off): a directive handler leaves alone what the command
// line decided, and the listing of a build script prints the directives that were given. A marker
// is never removed. Numbers outside 1..59 are never members, and switching them changes nothing.
//
// The settings live in the build context (GlobalSymTab), which the make engine owns. The context
// holds one GlobalSettings record (three BigSets over 1..59: command-line marker, directive
// marker, current values); the make engine makes it reachable through symtab_globalsettings,
// creates the sets with globalsettings_init when it initialises the context (and then turns on
// GS_SIGNON and GS_SHELL) and frees them with globalsettings_free when it releases the context.
//
// Signatures:
//   uint16_t QUERYGLOBALSETTING(GlobalSymTab *ctx, int16_t n)              1 when on, else 0
//   void GLOBALSETTING(GlobalSymTab *ctx, int16_t n, uint16_t on)          no marker changes
//   void cmdline_globalsetting(GlobalSymTab *ctx, int n, int on)           marks, then switches
//   void directive_globalsetting(GlobalSymTab *ctx, int n, int on)         marks, then switches
//   int  is_cmdline_globalsetting(GlobalSymTab *ctx, int n)                1 when marked
//   int  is_directive_globalsetting(GlobalSymTab *ctx, int n)              1 when marked
//   uint16_t globalsettings_init(GlobalSettings *gs)      0, or 8 out of memory (nothing is left)
//   void globalsettings_free(GlobalSettings *gs)
//   GlobalSettings *symtab_globalsettings(GlobalSymTab *ctx)   defined by the context's owner
// A null context, or one whose settings are not made, reads as all off and switches nothing.
#ifndef TEV_ENGINE_BASE_GLOBALSET_H
#define TEV_ENGINE_BASE_GLOBALSET_H

#include <cstdint>

struct BigSet;
struct GlobalSymTab;

struct GlobalSettings {
  BigSet *cmdline;    // n is a member when a command-line option gave setting n
  BigSet *directive;  // n is a member when a directive or configuration line gave setting n
  BigSet *current;    // n is a member when setting n is on
};

// Setting numbers.
enum : int16_t {
  GS_FIRST = 1,
  GS_ALL = 1,                // rebuild all targets
  GS_CLOSE = 2,              // close the output window at the end
  GS_DEBUG = 3,              // debug output on
  GS_NODEBUG = 4,            // -NoDebug given
  GS_DEBUG_DECISIONS = 5,    // rebuild decisions and time comparisons
  GS_DEBUG_INTERNALS = 6,    // engine internals traces
  GS_DEBUG_MACROS = 7,       // macro traces
  GS_DEBUG_MASTER = 8,       // distributed build, master side traces
  GS_DEBUG_SLAVE = 9,        // distributed build, slave side traces
  GS_DEBUG_TOGGLE = 10,      // debug output switchable from the output window's keyboard
  GS_DEPSOURCES = 11,        // dependency lines enclose dependents in "[" and "]"
  GS_DEINIT_DONE = 12,       // the .DEINIT target has been made
  GS_EPILOG_DONE = 13,       // the .EPILOG target has been made
  GS_DISTRIBUTE_GIVEN = 14,  // the command line made the build a distributed-build master
  GS_EMULATION_GIVEN = 15,   // an emulation was chosen on the command line
  GS_EXAMINECMT = 16,
  GS_EXTRALINE = 17,
  GS_IGNORE = 18,            // ignore command exit codes
  GS_NUMBERED_NAMES = 19,    // the directive that numbers the names after it was read
  GS_JUSTDOIT = 20,
  GS_KEEPDIR = 21,           // directory listings are cached
  GS_KEEPTEMP = 22,          // temporary inline files are kept
  GS_KEEPWORKING = 23,       // go on after a failed target
  // 24 is not used
  GS_MEMSWAP = 25,
  GS_SIGNON = 26,            // the sign-on banner is still to be printed
  GS_NODISTRIBUTE_GIVEN = 27,  // the command line turned distributed building off
  GS_ENV_CHANGED = 28,       // the build's environment is no longer the task's own
  GS_NOENVMACROS = 29,
  GS_NOEXECUTE = 30,         // show commands without running them
  GS_NONESTING = 31,         // the dependency scanner does not follow nested includes
  GS_NOREDEFINE = 32,
  GS_PERMITCOMMENTS = 33,
  GS_PRECIOUS_ALL = 34,
  GS_QUIET = 35,
  GS_READING_INI = 36,       // on while TOOLS.INI is being read
  GS_REBUILD = 37,
  GS_NO_BUILTINS = 38,       // the built-in rules are not read
  GS_NO_INIFILE = 39,        // TOOLS.INI is not read
  GS_REMAKE = 40,
  GS_RENAMETEMP = 41,
  GS_NO_FINISH_MESSAGE = 42,  // no "build complete." line at the end
  GS_SHARE_LOCAL = 43,
  GS_SHARE_NETWORK = 44,
  GS_SHELL = 45,
  GS_USAGE_SHOWN = 46,
  GS_SIGNON_DONE = 47,
  GS_SILENT = 48,            // do not echo commands
  GS_SUMMARY = 49,
  GS_SYSTEM = 50,            // the dependency scanner scans system headers
  GS_TOUCH = 51,             // touch targets instead of making them
  GS_DEINIT_DUE = 52,
  GS_EPILOG_DUE = 53,
  GS_UNIXPATHS = 54,
  GS_VIEW = 55,
  GS_SLAVE_EXIT = 56,        // a distributed-build slave leaves after its current job
  GS_LOCAL_JOB = 57,         // the slave's current job came from the slave's own host
  GS_KEEP_UNREF_MACROS = 58,
  // 59 is not used
  GS_LAST = 59,
};

extern "C" {
uint16_t QUERYGLOBALSETTING(GlobalSymTab *ctx, int16_t n);
void GLOBALSETTING(GlobalSymTab *ctx, int16_t n, uint16_t on);
}

void cmdline_globalsetting(GlobalSymTab *ctx, int n, int on);
void directive_globalsetting(GlobalSymTab *ctx, int n, int on);
int is_cmdline_globalsetting(GlobalSymTab *ctx, int n);
int is_directive_globalsetting(GlobalSymTab *ctx, int n);

uint16_t globalsettings_init(GlobalSettings *gs);
void globalsettings_free(GlobalSettings *gs);

// The settings record of a build context; the make engine, which owns GlobalSymTab, defines it.
GlobalSettings *symtab_globalsettings(GlobalSymTab *ctx);

#endif
