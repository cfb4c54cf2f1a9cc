// Per-task WinMain parameter and environment tables.
#include "engine/base/taskenv.h"

#include <cstring>
#include <unordered_set>

#include "engine/base/mem.h"
#include "platform/plat_env.h"
#include "platform/plat_heap.h"
#include "platform/plat_task.h"

namespace {

// Keeps two fixed tables keyed by the calling task, one for start-up parameters and one for
// environment arrays. Environment reads and edits go through GET_ENVIRON, which finds the task's
// array or copies the process block and registers it with SETINSTANCEENVIRON. A parallel ownership
// record, under the same row index, tells which strings may be freed singly and which live inside
// the array's own allocation. Edits consult that record before they reallocate the array, and
// FREEENVIRONMENT consults it before it releases anything.
WinMainParams g_winmain[TASK_TABLE_ROWS];
uint16_t g_winmain_init = 0;

InstanceEnvironSlot g_env[TASK_TABLE_ROWS];
uint16_t g_env_init = 0;

// What a row's table owns besides its array: the span of the one-block copy whose strings live
// inside the array block (empty once they are moved out), and the strings that are blocks of
// their own made by this module.
struct EnvOwnership {
  const char *block_lo = nullptr;
  const char *block_hi = nullptr;
  // Keyed by address, not by text: two equal strings in different blocks are separate entries.
  std::unordered_set<const char *> owned;
};

// The function-local static is constructed on the first call, so the sets exist before anything
// touches them. Row i here describes g_env[i].
EnvOwnership *ownership() {
  static EnvOwnership rows[TASK_TABLE_ROWS];
  return rows;
}

// One cell serves all tasks. GET_ENVIRON reloads it on each call, so its content belongs to the
// task that called last.
char **g_environ_cell = nullptr;
char *g_env_block_cache = nullptr;

void winmain_first_use() {
  if (g_winmain_init) return;
  std::memset(g_winmain, 0, sizeof g_winmain);
  g_winmain_init = 1;
}

void env_first_use() {
  if (g_env_init) return;
  std::memset(g_env, 0, sizeof g_env);
  g_env_init = 1;
}

// Free rows carry task 0, so the result is meaningful only for a non-zero task id.
WinMainParams *winmain_row(uint16_t task) {
  for (WinMainParams &r : g_winmain)
    if (r.task == task) return &r;
  return nullptr;
}

int env_row_index(uint16_t task) {
  for (int i = 0; i < TASK_TABLE_ROWS; ++i)
    if (g_env[i].task == task) return i;
  return -1;
}

int env_count(char **env) {
  int n = 0;
  if (env != nullptr)
    while (env[n] != nullptr) ++n;
  return n;
}

bool in_block(const EnvOwnership &own, const char *s) {
  return own.block_lo != nullptr && s >= own.block_lo && s < own.block_hi;
}

// Gives every string of the row's array that still lives inside the array block a block of
// its own, so that the array can be reallocated. With copy_all, every string not yet owned is
// copied. false when memory ran out (the strings copied so far stay replaced).
bool separate_strings(int row, bool copy_all) {
  EnvOwnership &own = ownership()[row];
  char **env = g_env[row].environ;
  for (int i = 0; env != nullptr && env[i] != nullptr; ++i) {
    const bool inside = in_block(own, env[i]);
    // A string outside the block stays put unless copy_all is set and the table does not own it
    // yet; then a caller's string is replaced by an owned copy.
    if (!inside && (!copy_all || own.owned.count(env[i]) != 0)) continue;
    char *copy = mem_strdup(env[i]);
    if (copy == nullptr) return false;
    env[i] = copy;
    own.owned.insert(copy);
  }
  // Reached only when every inside string was moved. After a failed copy the range stays, so the
  // strings still inside the block are recognised on the next attempt.
  own.block_lo = own.block_hi = nullptr;
  return true;
}

void forget_entry(EnvOwnership &own, const char *s) { own.owned.erase(s); }

// The caller's row, after making sure the caller has an array.
int my_env_row() {
  // Called for its side effect of creating and registering the array. The lookup still gives -1 if
  // the copy failed or the table is full.
  GET_ENVIRON();
  return env_row_index(plat_current_task());
}

}  // namespace

// ---- WinMain parameters ---------------------------------------------------------------------

uint16_t SAVEWINMAINPARAMS(uint16_t hInstance, uint16_t hPrevInstance, const char *lpCmdLine,
                           uint16_t nCmdShow) {
  winmain_first_use();
  const uint16_t task = plat_current_task();
  WinMainParams *row = winmain_row(task);
  // Runs only when the task has no row yet, so saving twice overwrites the first values instead of
  // taking a second row.
  for (int i = 0; row == nullptr && i < TASK_TABLE_ROWS; ++i)
    if (g_winmain[i].task == 0 && g_winmain[i].hInstance == 0) row = &g_winmain[i];
  if (row == nullptr) return 1;
  row->task = task;
  row->hInstance = hInstance;
  row->hPrevInstance = hPrevInstance;
  row->lpCmdLine = lpCmdLine;
  row->nCmdShow = nCmdShow;
  return 0;
}

void UNSAVEWINMAINPARAMS(void) {
  winmain_first_use();
  if (WinMainParams *row = winmain_row(plat_current_task())) *row = WinMainParams{};
}

uint16_t GetWinMainInstance() {
  winmain_first_use();
  const uint16_t task = plat_current_task();
  WinMainParams *row = winmain_row(task);
  return row != nullptr ? row->hInstance : task;
}

uint16_t GetWinMainCmdLine(const char **out) {
  winmain_first_use();
  WinMainParams *row = winmain_row(plat_current_task());
  *out = row != nullptr ? row->lpCmdLine : nullptr;
  return row != nullptr ? 0 : 1;
}

// ---- environment table ----------------------------------------------------------------------

uint16_t SETINSTANCEENVIRON(char **env) {
  env_first_use();
  const uint16_t task = plat_current_task();
  int row = env_row_index(task);
  for (int i = 0; row < 0 && i < TASK_TABLE_ROWS; ++i)
    if (g_env[i].task == 0 && g_env[i].environ == nullptr) row = i;
  if (row < 0) return 1;
  // The row takes over the array itself, which is later reallocated or freed, so it must be a heap
  // block. A previously registered array is not freed here: InstancePutenv passes the result of a
  // realloc that has already consumed the old one.
  if (env != nullptr) {
    // Another array than the one whose block holds the copied strings: none of its strings
    // lives inside that block.
    if (env != g_env[row].environ) ownership()[row].block_lo = ownership()[row].block_hi = nullptr;
    g_env[row].task = task;
    g_env[row].environ = env;
    return 0;
  }
  // Must precede the free, which clears the row's pointer; otherwise the shared cell would keep
  // the address of a released array.
  if (g_environ_cell == g_env[row].environ) g_environ_cell = nullptr;
  mem_free_null(&g_env[row].environ);
  g_env[row].task = 0;
  // Drops the record without freeing any string, so FREEENVIRONMENT releases the owned ones before
  // it passes null.
  ownership()[row] = EnvOwnership{};
  return 0;
}

char **FindInstanceEnviron() {
  env_first_use();
  const int row = env_row_index(plat_current_task());
  return row >= 0 ? g_env[row].environ : nullptr;
}

char **CopyDosEnvironment(const char *block) {
  if (block == nullptr) return nullptr;
  size_t count = 0, bytes = 0;
  for (const char *s = block; *s != 0; s += std::strlen(s) + 1) {
    ++count;
    bytes += std::strlen(s) + 1;
  }
  // One extra pointer holds the terminating null. With 8-byte pointers, "X=1" and "YY=2" need 24
  // bytes of array plus 9 of text: the strings start at offsets 24 and 28 of a 33-byte block.
  const size_t array_bytes = (count + 1) * sizeof(char *);
  char **env = static_cast<char **>(mem_calloc(1, array_bytes + bytes));
  if (env == nullptr) return nullptr;
  char *text = reinterpret_cast<char *>(env) + array_bytes;
  size_t i = 0;
  for (const char *s = block; *s != 0; s += std::strlen(s) + 1) {
    const size_t n = std::strlen(s) + 1;
    std::memcpy(text, s, n);
    env[i++] = text;
    text += n;
  }
  env[i] = nullptr;
  return env;
}

char ***GET_ENVIRON(void) {
  g_environ_cell = FindInstanceEnviron();
  if (g_environ_cell == nullptr) {
    char **copy = CopyDosEnvironment(plat_env_block());
    g_environ_cell = copy;
    if (copy != nullptr) {
      if (SETINSTANCEENVIRON(copy) == 1) {
        // Array and text are one allocation, so a single free undoes the whole copy.
        mem_free(copy);
        g_environ_cell = nullptr;
      } else {
        EnvOwnership &own = ownership()[env_row_index(plat_current_task())];
        own = EnvOwnership{};
        // Recorded after registration, because the row index exists only then and
        // SETINSTANCEENVIRON clears the range when it sees a new array.
        own.block_lo = reinterpret_cast<const char *>(copy);
        own.block_hi = own.block_lo + mem_size(copy);
      }
    }
  }
  return &g_environ_cell;
}

char *InstanceGetenv(const char *name) {
  char **env = *GET_ENVIRON();
  if (env == nullptr || name == nullptr) return nullptr;
  const size_t len = std::strlen(name);
  for (; *env != nullptr; ++env) {
    char *e = *env;
    // The length test keeps e[len] within the string and rejects a bare word without "=". For
    // PATH, "PATHEXT=.x" fails because e[4] is 'E'. The result points into the stored entry, not
    // to a copy.
    if (std::strlen(e) > len && e[len] == '=' && std::strncmp(e, name, len) == 0) return e + len + 1;
  }
  return nullptr;
}

char *dll_getenv(const char *name) { return InstanceGetenv(name); }

int16_t FindInstanceEnvIndex(const char *name, uint16_t len) {
  char **env = FindInstanceEnviron();
  int i = 0;
  for (; env != nullptr && env[i] != nullptr; ++i) {
    const char *e = env[i];
    if (std::strncmp(e, name, len) == 0 && std::strlen(e) >= len && (e[len] == '=' || e[len] == 0))
      return (int16_t)i;
  }
  // With seven entries and no match this gives -7. An empty array gives 0, the same as a match at
  // index 0, so callers must also check the count.
  return (int16_t)-i;
}

int16_t InstancePutenv(char *string) {
  if (string == nullptr) return -1;
  const char *eq = std::strchr(string, '=');
  if (eq == nullptr) return -1;
  const int row = my_env_row();
  if (row < 0) return -1;  // no row to hold an environment
  EnvOwnership &own = ownership()[row];
  const bool removing = eq[1] == 0;
  const int index = FindInstanceEnvIndex(string, (uint16_t)(eq - string));
  char **env = g_env[row].environ;
  const int count = env_count(env);
  // The count separates a real match at index 0 from the 0 that an empty environment returns.
  const bool present = index >= 0 && count > 0;
  if (present && !removing) {
    forget_entry(own, env[index]);  // no longer ours to free: the old string is left to its holder
    env[index] = string;
    forget_entry(own, string);
    return 0;
  }
  if (present) {
    forget_entry(own, env[index]);
    // The last step moves the terminating null down: with count 3 and index 1, env[1] takes env[2]
    // and env[2] takes the null at env[3].
    for (int i = index; i < count; ++i) env[i] = env[i + 1];
    // The array may shrink only when no string lives inside its block.
    if (!separate_strings(row, false)) return 0;
    // One entry fewer plus the null makes exactly count pointers. If this fails, the longer array
    // stays registered and the removal still holds.
    char **smaller = static_cast<char **>(plat_realloc(env, (size_t)count * sizeof(char *)));
    if (smaller != nullptr) SETINSTANCEENVIRON(smaller);
    return 0;
  }
  if (removing) return 0;
  // Has to come before the realloc, which may move the block and leave entries pointing at
  // released memory.
  if (!separate_strings(row, false)) return -1;
  // Room for the old entries, the new one and the null: seven entries need nine pointers, with the
  // string at [7] and the null at [8].
  char **bigger = static_cast<char **>(plat_realloc(env, (size_t)(count + 2) * sizeof(char *)));
  if (bigger == nullptr) return -1;
  bigger[count] = string;
  bigger[count + 1] = nullptr;
  forget_entry(own, string);
  SETINSTANCEENVIRON(bigger);
  return 0;
}

int16_t InstanceSetenv(const char *name, const char *value) {
  const size_t nlen = std::strlen(name), vlen = std::strlen(value);
  // The two extra bytes are for '=' and the final NUL: "TASK" and "7" take 4 + 1 + 2 = 7 bytes.
  char *block = static_cast<char *>(mem_alloc(nlen + vlen + 2));
  if (block == nullptr) return -1;
  std::memcpy(block, name, nlen);
  block[nlen] = '=';
  std::memcpy(block + nlen + 1, value, vlen + 1);
  const int16_t r = InstancePutenv(block);
  if (r != 0 || vlen == 0) {
    // Refused, or a removal: the block did not become an entry.
    mem_free(block);
    return r;
  }
  const int row = env_row_index(plat_current_task());
  // Must follow InstancePutenv, which strikes the stored string from the owned set because it
  // treats it as the caller's.
  if (row >= 0) ownership()[row].owned.insert(block);
  return 0;
}

char *InstanceEnvBlock() {
  // The cache is shared by all tasks and ignores later changes: the first successful caller's
  // environment is what everyone gets. A failed allocation leaves it null, so the next call tries
  // again.
  if (g_env_block_cache != nullptr) return g_env_block_cache;
  char **env = *GET_ENVIRON();
  size_t total = 0;
  for (int i = 0; env != nullptr && env[i] != nullptr; ++i) total += std::strlen(env[i]) + 1;
  char *block = static_cast<char *>(mem_alloc(total + 1));
  if (block != nullptr) {
    char *p = block;
    for (int i = 0; env != nullptr && env[i] != nullptr; ++i) {
      const size_t n = std::strlen(env[i]) + 1;
      std::memcpy(p, env[i], n);
      p += n;
    }
    *p = 0;
  }
  g_env_block_cache = block;
  return block;
}

uint16_t getenvid(char *buf, uint16_t size, const char *name) {
  char *value = dll_getenv(name);
  if (value == nullptr) return 2;
  // Trailing blanks are cut in the stored entry itself, so later lookups see the shortened value
  // too.
  size_t len = std::strlen(value);
  while (len > 0 && std::strchr(" \t\r\n", value[len - 1]) != nullptr) value[--len] = 0;
  if (len == 0) return 2;
  // The NUL needs a place as well: "abc" fits a size of 4 but not 3.
  if (len >= size) return 1;
  std::memcpy(buf, value, len + 1);
  return 0;
}

// ---- make-engine environment set-up ---------------------------------------------------------

void REPLACEENVIRONMENT(void) {
  const int row = my_env_row();
  // If memory runs out midway, the remaining strings keep their old place and ownership, and the
  // environment stays usable.
  if (row >= 0) separate_strings(row, true);
}

void FREEENVIRONMENT(void) {
  env_first_use();
  // Looks the row up directly rather than through my_env_row, which would make a copy just to free
  // it.
  const int row = env_row_index(plat_current_task());
  if (row >= 0) {
    EnvOwnership &own = ownership()[row];
    char **env = g_env[row].environ;
    for (int i = 0; env != nullptr && env[i] != nullptr; ++i) {
      if (own.owned.count(env[i]) != 0 && !in_block(own, env[i])) {
        // Erased while the address is still at hand, since the next call nulls the entry. A second
        // entry with the same pointer then counts as not owned and is not freed twice.
        own.owned.erase(env[i]);
        mem_free_null(&env[i]);
      } else {
        env[i] = nullptr;  // inside the array block, or the caller's: not freed here
      }
    }
  }
  // Comes last because the strings are read through the array that this releases along with the
  // row.
  SETINSTANCEENVIRON(nullptr);
}

void taskenv_reset_tables() {
  env_first_use();
  for (int row = 0; row < TASK_TABLE_ROWS; ++row) {
    EnvOwnership &own = ownership()[row];
    char **env = g_env[row].environ;
    for (int i = 0; env != nullptr && env[i] != nullptr; ++i)
      if (own.owned.count(env[i]) != 0 && !in_block(own, env[i])) mem_free(env[i]);
    // Strings inside the block go with the array, so only owned ones outside it were freed singly
    // above.
    mem_free(env);
    g_env[row] = InstanceEnvironSlot{};
    own = EnvOwnership{};
  }
  g_environ_cell = nullptr;
  mem_free_null(&g_env_block_cache);
  winmain_first_use();
  for (WinMainParams &r : g_winmain) r = WinMainParams{};
}
