// Network-services adapters: optional shared objects, one per kind of network, that give the
// user's name and the workstation's identity. The first adapter present and willing is loaded
// and stays loaded for the life of the library; the wrappers call its entries.
//
// An adapter is the file <prefix>W.so (VQNWW.so, VQLMW.so, VQBVW.so, VQALW.so, VQ3PW.so) in the
// engine library's own directory or the program's directory, never in the current directory. It
// exports <prefix>INIT and any of the entries below under <prefix> + the entry's name
// (VQNWUSERNAMEGET ...), with the C calling convention and the argument types of the Vq*Fn types.
//
// Signatures:
//   uint16_t getusrid(char *buf, uint16_t size, uint16_t flags, const char *envname)
//                              0 id in buf, 1 the variable's value does not fit, 2 no id found
//   uint16_t VqDebugInit(uint16_t flags)                  status of VqInitialize
//   uint16_t VqInitialize(uint16_t mask, uint16_t debug, uint16_t *kind_out, VqContext **ref)
//                              0 loaded, 1 none (or null ref), 4 already initialised, 6 no memory
//   uint16_t VqUserNameGet(VqContext *ctx, const char *name, char *buf, uint16_t size)
//   uint16_t VqWorkstationIDGet(VqContext *ctx, const char *name, char *buf, uint16_t size)
//                              the adapter's status, 99 without context or entry
//   uint16_t VqDeinitialize(VqContext **ref)              DEINITIALIZE's status or 0
//   int VqDebugPrintf(const char *fmt, ...)               into the build's output window
//   const char *VqNetworkName(uint16_t kind), *VqStatusText(uint16_t status)
//                              one library-wide buffer each, replaced by the next call
//   VqContext *vq_context                                 the library-wide context, null until
//                                                         an adapter has been loaded
#ifndef TEV_ENGINE_BASE_VQNET_H
#define TEV_ENGINE_BASE_VQNET_H

#include <cstdint>

// getusrid flags.
enum : uint16_t {
  VQ_ID_ENV = 1,
  VQ_ID_3COM = 4,
  VQ_ID_LANMAN = 8,
  VQ_ID_NETWARE = 16,
  VQ_ID_VINES = 32,
  VQ_ID_LANTASTIC = 64,
};

// Network kinds.
enum : uint16_t {
  VQ_NETWARE = 1,
  VQ_LANMAN = 2,
  VQ_LANSERVER = 4,
  VQ_VINES = 8,
  VQ_LANTASTIC = 16,
  VQ_3COM = 32,
  VQ_ALL_KINDS = VQ_NETWARE | VQ_LANMAN | VQ_VINES | VQ_LANTASTIC | VQ_3COM,
};

// Interface version given to INIT.
constexpr uint16_t VQ_VERSION_MAJOR = 1;
constexpr uint16_t VQ_VERSION_MINOR = 28;

typedef int (*VqPrintFn)(const char *fmt, ...);
typedef uint16_t (*VqInitFn)(uint16_t major, uint16_t minor, uint16_t debug, VqPrintFn print);
typedef uint16_t (*VqNameFn)(const char *name, char *buf, uint16_t size);
typedef uint16_t (*VqDeinitFn)(void);

// Entries in their order in the context.
enum VqEntry {
  VQE_DEINITIALIZE,
  VQE_USERNAMEGET,
  VQE_USERINGROUP,
  VQE_RESOURCEFULLNAME,
  VQE_FILEOPEN,
  VQE_DRIVEMAP,
  VQE_DRIVEUNMAP,
  VQE_TIMECONVERT,
  VQE_SEMAPHOREOPEN,
  VQE_SEMAPHORECLOSE,
  VQE_DRIVESTATUS,
  VQE_CLIENTIDGET,
  VQE_WORKSTATIONIDGET,
  VQE_COUNT,
};

struct VqContext {
  uint16_t kind;          // the loaded adapter's kind bit, 0 when none
  uint16_t debug;         // 0 to 15: non-zero makes the wrappers report failures
  void *library;          // the adapter's handle (plat_dl)
  void *memory;           // the record's own block
  void *entry[VQE_COUNT]; // null where the adapter exports nothing
};

extern VqContext *vq_context;

uint16_t getusrid(char *buf, uint16_t size, uint16_t flags, const char *envname);
uint16_t VqDebugInit(uint16_t flags);
uint16_t VqInitialize(uint16_t mask, uint16_t debug, uint16_t *kind_out, VqContext **ref);
uint16_t VqUserNameGet(VqContext *ctx, const char *name, char *buf, uint16_t size);
uint16_t VqWorkstationIDGet(VqContext *ctx, const char *name, char *buf, uint16_t size);
uint16_t VqDeinitialize(VqContext **ref);
int VqDebugPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *VqNetworkName(uint16_t kind);
const char *VqStatusText(uint16_t status);

// Test hook: the directories searched for adapters in place of the engine library's and the
// program's (null for either keeps that one).
void vq_set_search_dirs(const char *lib_dir, const char *prog_dir);

#endif
