// Exported functions of the build engine library libtevutl.so.
//
// A client saves its WinMain parameters, reads build scripts into a new build context (the opaque
// GlobalSymTab handle), builds targets, closes the context and unsaves its parameters:
//   QARNSAVEWINMAINPARAMS, QARNREADBUILDSCRIPT, (only when that returned 0) QARNBUILD and, unless
//   QARNBUILD returned 2, QARNCLOSEBUILDSCRIPT; QARNUNSAVEWINMAINPARAMS always last.
// The names and signatures are the library's C interface: the workbench programs bind them by name.
#pragma once
#include <cstdarg>
#include <cstdint>

struct GlobalSymTab;

extern "C" {

// Callback forms, registered by type with QARNREGISTERBUILDCALLBACK.
typedef uint16_t (*QarnIdleCallback)(void);                         // type 1: non-zero stops a wait
typedef uint16_t (*QarnOutputCallback)(const char *fmt, va_list);   // type 16: non-zero consumed it
typedef uint16_t (*QarnStartupCallback)(void);                      // type 17: non-zero: compiled script
typedef void (*QarnCallback)(void);                                 // any of the above, cast by type

enum : uint16_t {
  QARN_CB_IDLE = 1,
  QARN_CB_OUTPUT = 16,
  QARN_CB_STARTUP = 17,
};

// Option flags of QARNREADBUILDSCRIPT (bits 15-31 are ignored).
enum : uint32_t {
  QARN_OPT_BUILTINS = 0x0001,    // read the built-in rules
  QARN_OPT_TOOLSINI = 0x0002,    // read TOOLS.INI
  QARN_OPT_ENVMACROS = 0x0004,   // define every environment variable as a macro
  QARN_OPT_NOREDEFINE = 0x0008,
  QARN_OPT_KEEPENV = 0x0010,     // keep the task's environment
  QARN_OPT_NMAKE = 0x0020,
  QARN_OPT_DEBUG = 0x0040,
  QARN_OPT_SILENT = 0x0080,      // no sign-on banner, commands not echoed
  QARN_OPT_NOEXECUTE = 0x0100,
  QARN_OPT_ALL = 0x0200,
  QARN_OPT_IGNORE = 0x0400,
  QARN_OPT_KEEPWORKING = 0x0800,
  QARN_OPT_SUMMARY = 0x1000,
  QARN_OPT_TOUCH = 0x2000,
  QARN_OPT_REBUILD = 0x4000,
};

// 0 when stored, 1 when the per-task parameter table is full.
uint16_t QARNSAVEWINMAINPARAMS(uint16_t hInstance, uint16_t hPrevInstance, const char *lpCmdLine,
                               uint16_t nCmdShow);
// Clears the calling task's parameters; returns 0.
uint16_t QARNUNSAVEWINMAINPARAMS(void);
// 0 with a new context stored at *handle, or 4 when the read ended through the exit path.
uint16_t QARNREADBUILDSCRIPT(const char *scripts, uint32_t flags, const char *macros,
                             GlobalSymTab **handle);
uint16_t QARNREADBUILDSCRIPT2(const char *scripts, uint32_t flags, const char *macros,
                              GlobalSymTab **handle, uint16_t cbtype, QarnCallback callback);
// 0 when stored (in the context, or as a pending default for a null handle); 1 for an unknown type.
uint16_t QARNREGISTERBUILDCALLBACK(GlobalSymTab *handle, uint16_t type, QarnCallback callback);
uint16_t QARNREDIRECTBUILDOUTPUT(GlobalSymTab *handle, const char *out, const char *err);
// The build status; *status gets the exit status of the last command. 2 when the build ended through
// the exit path: the context is released and *status holds the exit code.
uint16_t QARNBUILD(GlobalSymTab *handle, const char *targets, uint16_t *status);
// Ends the build and releases the context: 0, or the exit code of an exit-path end.
uint16_t QARNCLOSEBUILDSCRIPT(GlobalSymTab *handle);
// Complete mains of a command-line build program and of the dependency scanner.
uint16_t QARNHANDLEBUILDCMDLINE(uint16_t argc, char **argv, void *unused);
uint16_t QARNHANDLEQUORIXCMDLINE(uint16_t argc, char **argv, void *unused);
}
