// Preload of a new construct database from TORBA.DAT.
#include "preload.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/kpfile.h"
#include "runtime/kpmem.h"
#include "runtime/kptrace.h"

namespace {

constexpr int kPieceChars = 80;  // a longer line continues as a line of its own
constexpr const char *kSeparators = " \t\r\n";

// The first word at or after p (length in *len), or null when there is none.
const char *first_word(const char *p, size_t *len) {
  p += strspn(p, kSeparators);
  if (!*p) return nullptr;
  *len = strcspn(p, kSeparators);
  return p;
}

}  // namespace

DB_TYPE *preload_find_entity_type(DB_HANDLE *db, const char *name) {
  if (!db || !name || !db->types) return nullptr;
  for (KP_TNODE *n = kp_tfirst(db->types); n; n = kp_tnext(n)) {
    auto *t = static_cast<DB_TYPE *>(n->data);
    if (t && t->kind == 1 && strcmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

int preload_records(DB_HANDLE *db) {
  if (!db) return 0;
  char *dir = kp_pathfind(PRELOAD_PROGRAM, "PATH", 1);
  if (!dir) return 0;
  std::string path = std::string(dir) + PRELOAD_FILE;
  kp_freemem(dir);
  FILE *fp = fopen(path.c_str(), "r");
  if (!fp) {
    serv_trace("Can't open the file: %s\n", path.c_str());
    return 0;
  }
  DB_TYPE *current = nullptr;
  char line[kPieceChars + 1];
  while (fgets(line, sizeof line, fp)) {
    if (line[0] == '!' || line[0] == '\n') continue;
    size_t len = 0;
    if (const char *entity = strstr(line, "ENTITY:")) {
      const char *blank = strchr(entity, ' ');
      const char *word = blank ? first_word(blank, &len) : nullptr;
      if (word) current = preload_find_entity_type(db, std::string(word, len).c_str());
      continue;
    }
    const char *word = first_word(line, &len);
    if (!current || !word) continue;
    std::string key(word, len);
    if (db_find(db, current, key.c_str(), nullptr, 0)) continue;
    db_store(db, current, key.c_str(), nullptr, 0);  // a failed store is not reported
  }
  fclose(fp);
  return 1;
}
