// Per-task tables of the build engine library: the WinMain parameters a client registers and
// every task's own copy of the environment.
//
// The library's data is shared by every program that uses it, so what belongs to one client is
// kept in 64-row tables keyed by the calling task (plat_current_task). Environment reads
// (dll_getenv) and every environment change of the engine work on the calling task's copy.
//
// Exports (extern "C"):
//   uint16_t SAVEWINMAINPARAMS(uint16_t hInstance, uint16_t hPrevInstance, const char *lpCmdLine,
//                              uint16_t nCmdShow)     0 stored, 1 table full (the text is not copied)
//   void     UNSAVEWINMAINPARAMS(void)
//   char  ***GET_ENVIRON(void)              address of the environ cell, loaded with the caller's
//                                           array (copied from the process on the first call)
//   uint16_t SETINSTANCEENVIRON(char **env) 0 done, 1 table full; null frees the caller's array/row
//   void     REPLACEENVIRONMENT(void)       every string becomes a block of its own
//   void     FREEENVIRONMENT(void)          frees the strings the table owns, then the array/row
// (REPLACEENVIRONMENT and FREEENVIRONMENT are the make engine's set-up calls; they live here
// because only the table knows which strings it owns.)
// Library functions:
//   uint16_t GetWinMainInstance(void)       saved hInstance, or the task id when none was saved
//   uint16_t GetWinMainCmdLine(const char **out)     0 found, 1 not found (*out null)
//   char   **FindInstanceEnviron(void)      the caller's registered array (no copy is made) or null
//   char   **CopyDosEnvironment(const char *block)   one-block copy of a DOS-style block, or null
//   char    *InstanceGetenv(const char *name)        value behind "=", or null
//   char    *dll_getenv(const char *name)            the same: the library's getenv
//   int16_t  FindInstanceEnvIndex(const char *name, uint16_t len)  index, or -(number of entries)
//   int16_t  InstancePutenv(char *string)   "NAME=value" sets (the string itself is stored),
//                                           "NAME=" removes; 0 done, -1 refused or out of memory
//   int16_t  InstanceSetenv(const char *name, const char *value)   0, or -1 out of memory
//   char    *InstanceEnvBlock(void)         DOS-style block of the environment, made once
//   uint16_t getenvid(char *buf, uint16_t size, const char *name)
//                                           0 copied, 1 does not fit, 2 absent or blank
//
// Ownership of environment strings: the strings of a fresh copy live inside the array's block;
// strings made by REPLACEENVIRONMENT and InstanceSetenv are blocks the table owns; a string a
// caller hands to InstancePutenv stays the caller's. FREEENVIRONMENT frees only what the table
// owns. Before the array block is first reallocated the strings inside it are moved out into
// blocks of their own (as REPLACEENVIRONMENT does), so no entry points into a moved block.
// A task without an array that changes its environment first gets its copy, as GET_ENVIRON
// makes it.
#ifndef TEV_ENGINE_BASE_TASKENV_H
#define TEV_ENGINE_BASE_TASKENV_H

#include <cstdint>

constexpr int TASK_TABLE_ROWS = 64;

// One row of the WinMain parameter table; free when task and hInstance are both 0.
struct WinMainParams {
  uint16_t task;
  uint16_t hInstance;
  uint16_t hPrevInstance;
  const char *lpCmdLine;
  uint16_t nCmdShow;
};

// One row of the task environment table; free when task is 0 and environ is null.
struct InstanceEnvironSlot {
  uint16_t task;
  char **environ;
};

extern "C" {
uint16_t SAVEWINMAINPARAMS(uint16_t hInstance, uint16_t hPrevInstance, const char *lpCmdLine,
                           uint16_t nCmdShow);
void UNSAVEWINMAINPARAMS(void);
char ***GET_ENVIRON(void);
uint16_t SETINSTANCEENVIRON(char **env);
void REPLACEENVIRONMENT(void);
void FREEENVIRONMENT(void);
}

uint16_t GetWinMainInstance();
uint16_t GetWinMainCmdLine(const char **out);
char **FindInstanceEnviron();
char **CopyDosEnvironment(const char *block);
char *InstanceGetenv(const char *name);
char *dll_getenv(const char *name);
int16_t FindInstanceEnvIndex(const char *name, uint16_t len);
int16_t InstancePutenv(char *string);
int16_t InstanceSetenv(const char *name, const char *value);
char *InstanceEnvBlock();
uint16_t getenvid(char *buf, uint16_t size, const char *name);

// Test hook: empties both tables, freeing what they own, and drops the environment-block cache.
void taskenv_reset_tables();

#endif
