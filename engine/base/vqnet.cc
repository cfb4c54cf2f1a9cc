/*
 * Finds one network adapter, binds its entry points into a context and passes calls through to
 * them. VqInitialize walks the requested kinds; load_adapter locates the file through
 * find_adapter, runs its INIT and fills the entry table, and the first success ends the walk.
 * getusrid sits on top: it loads an adapter on demand into vq_context by way of VqDebugInit, asks
 * it for the user name, and turns to an environment variable if the flags allow it.
 */
#include "engine/base/vqnet.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/getval.h"
#include "engine/base/mem.h"
#include "engine/base/mkserv.h"
#include "engine/base/taskenv.h"
#include "platform/plat_dl.h"
#include "platform/plat_proc.h"
#include "platform/plat_rafile.h"

VqContext *vq_context = nullptr;

namespace {

char name_buf[64];
char status_buf[64];
// A flag stands beside each directory because an empty string is itself a setting: it switches
// that directory off, while a false flag means the real directory is looked up.
std::string hook_lib_dir, hook_prog_dir;
bool hook_lib = false, hook_prog = false;

// The order must match VqEntry, since load_adapter stores the address found for name i in
// entry[i].
const char *const kEntryNames[VQE_COUNT] = {
    "DEINITIALIZE", "USERNAMEGET",  "USERINGROUP",   "RESOURCEFULLNAME", "FILEOPEN",
    "DRIVEMAP",     "DRIVEUNMAP",   "TIMECONVERT",   "SEMAPHOREOPEN",    "SEMAPHORECLOSE",
    "DRIVESTATUS",  "CLIENTIDGET",  "WORKSTATIONIDGET",
};

// A null result makes VqInitialize pass over the bit. VQ_LANSERVER has a display name but no
// prefix, so it gives null too.
const char *prefix_of(uint16_t kind) {
  switch (kind) {
    case VQ_NETWARE: return "VQNW";
    case VQ_LANMAN: return "VQLM";
    case VQ_VINES: return "VQBV";
    case VQ_LANTASTIC: return "VQAL";
    case VQ_3COM: return "VQ3P";
    default: return nullptr;
  }
}

void debug_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void debug_print(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  OutputWindowPrintf(fmt, ap);
  va_end(ap);
}

// Full path of the adapter file in the engine library's or the program's directory, or empty.
std::string find_adapter(const char *file) {
  std::string dirs[2];
  char buf[4096];
  if (hook_lib)
    dirs[0] = hook_lib_dir;
  else if (plat_dl_dir_of(reinterpret_cast<const void *>(&VqInitialize), buf, sizeof buf) > 0)
    dirs[0] = buf;
  if (hook_prog) {
    dirs[1] = hook_prog_dir;
  } else if (plat_exepath(buf, sizeof buf) > 0) {
    // Cut the path down to its directory. The root slash is kept, so "/opt/app" gives "/opt" and
    // "/app" gives "/" rather than an empty string, which the loop below would skip.
    char *slash = std::strrchr(buf, '/');
    if (slash != nullptr) {
      *(slash == buf ? slash + 1 : slash) = 0;
      dirs[1] = buf;
    }
  }
  for (const std::string &d : dirs) {
    if (d.empty() || d[0] != '/') continue;  // only absolute directories: never the current one
    std::string path = d + (d.back() == '/' ? "" : "/") + file;
    // Opening for reading only tests that the file is there; the caller loads it by path
    // afterwards.
    int h = plat_ra_open(path.c_str(), PLAT_RA_READ);
    if (h >= 0) {
      plat_ra_close(h);
      return path;
    }
  }
  return std::string();
}

// Loads the adapter of one kind into ctx: 0, or a status.
uint16_t load_adapter(VqContext *ctx, const char *prefix, uint16_t debug) {
  std::string base = std::string(prefix) + "W";
  std::string file = base + ".so";
  if (debug) {
    debug_print("VQ: Attempting to load %s.DLL", base.c_str());
    debug_print(" v%d.%d\n", VQ_VERSION_MAJOR, VQ_VERSION_MINOR);
  }
  std::string path = find_adapter(file.c_str());
  void *lib = path.empty() ? nullptr : plat_dl_open(path.c_str());
  if (lib == nullptr) {
    if (debug) debug_print("VQ: Unable to load DLL: %s\n", file.c_str());
    return 1;
  }
  std::string init_name = std::string(prefix) + "INIT";
  auto init = reinterpret_cast<VqInitFn>(plat_dl_sym(lib, init_name.c_str()));
  if (init == nullptr) {
    if (debug) debug_print("VQ: %s not found in DLL. (%d)\n", init_name.c_str(), 1);
    plat_dl_close(lib);
    return 1;
  }
  // The adapter receives VqDebugPrintf so that its own messages reach the same window. A non-zero
  // status means it declines, and it is unloaded before the next kind is tried.
  uint16_t status = init(VQ_VERSION_MAJOR, VQ_VERSION_MINOR, debug, &VqDebugPrintf);
  if (status != 0) {
    if (debug) {
      if (status == 1)
        debug_print("VQ: Unable to establish login status.\n");
      else
        debug_print("VQ: %s %s\n", (std::string(prefix) + " Initialize").c_str(), VqStatusText(status));
    }
    plat_dl_close(lib);
    return status;
  }
  // The context takes over the handle only now. The failure paths above close it themselves, so
  // VqDeinitialize never sees a handle that is already closed.
  ctx->library = lib;
  int bound = 0;
  for (int i = 0; i < VQE_COUNT; i++) {
    // A missing entry is no error: it stays null, and call_name_entry answers 99 for it.
    ctx->entry[i] = plat_dl_sym(lib, (std::string(prefix) + kEntryNames[i]).c_str());
    if (ctx->entry[i] != nullptr) bound++;
  }
  if (debug) debug_print("VQ: %d of %d VQ API entries present\n", bound, static_cast<int>(VQE_COUNT));
  return 0;
}

// Shared body of the name wrappers. The cast holds only for entries with the VqNameFn signature,
// so an entry of another shape needs its own caller.
uint16_t call_name_entry(VqContext *ctx, VqEntry e, const char *wrapper, const char *name, char *buf,
                         uint16_t size) {
  if (ctx == nullptr || ctx->entry[e] == nullptr) return 99;
  uint16_t status = reinterpret_cast<VqNameFn>(ctx->entry[e])(name, buf, size);
  if (status != 0 && ctx->debug != 0) debug_print("VQ: %s %s\n", wrapper, VqStatusText(status));
  return status;
}

}  // namespace

uint16_t getusrid(char *buf, uint16_t size, uint16_t flags, const char *envname) {
  uint16_t status = 2;
  const uint16_t net = VQ_ID_3COM | VQ_ID_LANMAN | VQ_ID_NETWARE | VQ_ID_VINES | VQ_ID_LANTASTIC;
  if (flags & net) {
    // The init status can be ignored: if nothing was loaded the context is still null, and
    // VqUserNameGet answers 99 for that. Once an adapter is loaded it serves later calls whatever
    // network flag they pass.
    if (vq_context == nullptr) VqDebugInit(flags);
    if (VqUserNameGet(vq_context, nullptr, buf, size) != 0) status = 2;
    else status = 0;
  }
  // Any adapter failure has become 2 by now, so a vendor's status never reaches the caller and the
  // environment gets its turn.
  if (status == 2 && (flags & VQ_ID_ENV)) status = getenvid(buf, size, envname);
  return status;
}

// The flags and the kinds number the networks differently (Netware is 16 as a flag, 1 as a kind),
// so the bits are translated one by one.
uint16_t VqDebugInit(uint16_t flags) {
  uint16_t mask = 0;
  if (flags & VQ_ID_NETWARE) mask |= VQ_NETWARE;
  if (flags & VQ_ID_LANMAN) mask |= VQ_LANMAN;
  if (flags & VQ_ID_VINES) mask |= VQ_VINES;
  if (flags & VQ_ID_LANTASTIC) mask |= VQ_LANTASTIC;
  if (flags & VQ_ID_3COM) mask |= VQ_3COM;
  if (mask == 0) mask = VQ_ALL_KINDS;
  uint16_t debug = 0;
  const char *value = dll_getenv("DEBUG_VQ");
  if (value != nullptr) {
    // The low four bits are the debug level and the bits above them name kinds to skip. For
    // example 35 gives level 3 and 35 >> 4 = 2, which removes LAN Manager.
    uint32_t v = getval_dec(&value);
    debug = static_cast<uint16_t>(v & 15);
    mask = static_cast<uint16_t>(mask & ~(v >> 4));
    // Every kind switched off: nothing to try (a mask of 0 would mean every kind).
    if ((mask & VQ_ALL_KINDS) == 0) return 1;
  }
  return VqInitialize(mask, debug, nullptr, &vq_context);
}

// *ref must be null on entry. It and *kind_out are written only on success, so a failed call
// leaves both as they were.
uint16_t VqInitialize(uint16_t mask, uint16_t debug, uint16_t *kind_out, VqContext **ref) {
  if (ref == nullptr) return 1;
  if (*ref != nullptr) return 4;
  auto *ctx = static_cast<VqContext *>(mem_calloc(1, sizeof(VqContext)));
  if (ctx == nullptr) return 6;
  ctx->memory = ctx;
  mask = mask == 0 ? static_cast<uint16_t>(VQ_ALL_KINDS) : static_cast<uint16_t>(mask & VQ_ALL_KINDS);
  debug &= 15;
  // Kinds are tried from the lowest bit up, so Netware comes first and 3Com last. The counter is
  // 32 bits wide because a 16-bit one would wrap from 0x8000 to 0 and the loop would not end.
  for (uint32_t bit = 1; bit <= 0x8000; bit <<= 1) {
    if (!(mask & bit)) continue;
    const char *prefix = prefix_of(static_cast<uint16_t>(bit));
    if (prefix == nullptr) continue;
    // Each attempt starts from a cleared record, but the block pointer has to survive the clearing
    // because VqDeinitialize frees the record through it.
    void *memory = ctx->memory;
    std::memset(ctx, 0, sizeof *ctx);
    ctx->memory = memory;
    if (load_adapter(ctx, prefix, debug) == 0) {
      // Set only after a successful load, since VqDeinitialize takes a non-zero kind as leave to
      // call DEINITIALIZE.
      ctx->kind = static_cast<uint16_t>(bit);
      ctx->debug = debug;
      if (kind_out != nullptr) *kind_out = ctx->kind;
      if (debug) debug_print("VQ: Initialization for %s succeeded.\n", VqNetworkName(ctx->kind));
      *ref = ctx;
      return 0;
    }
  }
  // The kind and the library handle are still zero here, so this only frees the record.
  VqDeinitialize(&ctx);
  if (debug) debug_print("VQ: %s %s\n", "VqInitialize", VqStatusText(1));
  return 1;
}

uint16_t VqUserNameGet(VqContext *ctx, const char *name, char *buf, uint16_t size) {
  return call_name_entry(ctx, VQE_USERNAMEGET, "VqUserNameGet", name, buf, size);
}

uint16_t VqWorkstationIDGet(VqContext *ctx, const char *name, char *buf, uint16_t size) {
  return call_name_entry(ctx, VQE_WORKSTATIONIDGET, "VqWorkstationIDGet", name, buf, size);
}

uint16_t VqDeinitialize(VqContext **ref) {
  if (ref == nullptr || *ref == nullptr) return 0;
  VqContext *ctx = *ref;
  uint16_t status = 0;
  // The order matters: DEINITIALIZE lives in the library, so it runs before the close, and the
  // record is freed after its last field is read. A failing status is passed on but does not stop
  // the unloading.
  if (ctx->kind != 0 && ctx->entry[VQE_DEINITIALIZE] != nullptr) {
    status = reinterpret_cast<VqDeinitFn>(ctx->entry[VQE_DEINITIALIZE])();
    ctx->kind = 0;
  }
  if (ctx->library != nullptr) plat_dl_close(ctx->library);
  mem_free(ctx->memory);
  *ref = nullptr;
  return status;
}

int VqDebugPrintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = OutputWindowPrintf(fmt, ap);
  va_end(ap);
  return n;
}

const char *VqNetworkName(uint16_t kind) {
  const char *text;
  switch (kind) {
    case 0: text = "(none)"; break;
    case VQ_NETWARE: text = "Novell Netware"; break;
    case VQ_LANMAN: text = "LAN Manager"; break;
    case VQ_LANSERVER: text = "LAN Server"; break;
    case VQ_VINES: text = "Banyan VINES"; break;
    case VQ_LANTASTIC: text = "Artisoft LANtastic"; break;
    case VQ_3COM: text = "3Com 3+"; break;
    default: text = "Network Services"; break;
  }
  std::snprintf(name_buf, sizeof name_buf, "%s", text);
  return name_buf;
}

const char *VqStatusText(uint16_t status) {
  static const char *const texts[] = {
      "Succeeded",
      "Failed",
      "Waiting for semaphore",
      "Error: DLL missing or invalid",
      "Error: already initialized",
      "Error: no connection",
      "Error: no memory",
      "Error: no rights",
      "Error: buffer too small",
      "Error: already exists",
      "Error: invalid user",
      "Error: invalid group",
      "Error: invalid drive",
      "Error: semaphore open failed",
      "Error: invalid queue name",
      "Error: already attached",
      "Error: queue full",
      "Error: no server",
      "Error: invalid server",
      "Error: not logged in",
      "Error: memory check failed",
  };
  // The table covers 0 to 20. From 21 on, apart from 99, the number is shown in hexadecimal, so 21
  // ends in 0x0015.
  if (status < sizeof texts / sizeof texts[0])
    std::snprintf(status_buf, sizeof status_buf, "%s", texts[status]);
  else if (status == 99)
    std::snprintf(status_buf, sizeof status_buf, "%s", "Error: function not available");
  else
    std::snprintf(status_buf, sizeof status_buf, "Network vendor specific error=0x%04X", status);
  return status_buf;
}

// The strings are copied, so callers may pass temporaries. Null is turned into "" because a
// std::string cannot be assigned from a null pointer.
void vq_set_search_dirs(const char *lib_dir, const char *prog_dir) {
  hook_lib = lib_dir != nullptr;
  hook_lib_dir = lib_dir != nullptr ? lib_dir : "";
  hook_prog = prog_dir != nullptr;
  hook_prog_dir = prog_dir != nullptr ? prog_dir : "";
}
