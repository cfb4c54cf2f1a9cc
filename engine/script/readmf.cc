// Reading the build scripts of a context, and the macro store's definition entry.
#include "engine/script/readmf.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/mkexit.h"
#include "engine/script/symtab.h"
#include "platform/plat_file.h"

namespace {

void no_line_handler(GlobalSymTab *, const char *, uint16_t) {}

ScriptLineHook g_line_hook = no_line_handler;

constexpr const char *kDefaultScripts[] = {"script.bld", "script", "makefile", "makefile.mak"};

}  // namespace

ScriptLineHook readmf_set_line_hook(ScriptLineHook hook) {
  ScriptLineHook old = g_line_hook;
  g_line_hook = hook != nullptr ? hook : no_line_handler;
  return old;
}

uint16_t READMF(GlobalSymTab *ctx, const char *name, uint16_t type, uint16_t required,
                uint16_t include) {
  FILE *f = plat_file_kind(name) == 1 ? std::fopen(name, "rb") : nullptr;
  if (f == nullptr) {
    if (include)
      _CRASH(ctx, 5, MSGCAT_GETS(1, 100, "Can't open include file \"%s\""), name);
    else if (type == 1 && required)
      _CRASH(ctx, 5, MSGCAT_GETS(1, 101, "Can't open build script \"%s\""), name);
    return 0;
  }
  InputFile entry{ctx->input, mem_strdup(name), f, ctx->lineno};
  ctx->input = &entry;
  ctx->lineno = 0;
  std::string line;
  try {
    for (int c = std::fgetc(f);; c = std::fgetc(f)) {
      if (c == EOF && line.empty()) break;
      if (c == '\n' || c == EOF) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++ctx->lineno;
        g_line_hook(ctx, line.c_str(), type);
        line.clear();
        if (c == EOF) break;
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
  } catch (...) {
    // The exit path has released the context: only this frame's own file and name are left.
    std::fclose(f);
    mem_free(entry.name);
    throw;
  }
  std::fclose(f);
  mem_free(entry.name);
  ctx->input = entry.prev;
  ctx->lineno = entry.lineno;
  return 1;
}

uint16_t READALLBUILDSCRIPTS(GlobalSymTab *ctx, const char *compiled_name, uint16_t compiled,
                             uint16_t, uint16_t, uint16_t, NameList names, const char *,
                             void **) {
  bool read = false;
  if (compiled && compiled_name != nullptr) read = READMF(ctx, compiled_name, 2, 0, 0) != 0;
  bool named = false;
  if (!read && ctx->builder_type != BUILDER_MAKE) {
    for (NameListNode *n = names; n != nullptr; n = n->next) {
      if (n->value == 0) continue;
      named = true;
      if (READMF(ctx, n->text, 1, 1, 0)) read = true;
    }
    if (!named) {
      for (const char *def : kDefaultScripts) {
        if (plat_file_kind(def) == 1) {
          read = READMF(ctx, def, 1, 0, 0) != 0;
          break;
        }
      }
    }
  }
  return !named && !read ? 1 : 0;
}

int macro_origin(const Symbol *sym) {
  for (int level = 8; level >= 2; --level)
    if (bigset_member(level, &sym->attrs)) return level;
  return 0;
}

void PUTMACRO(GlobalSymTab *ctx, const char *name, char *value, uint16_t origin) {
  Symbol *sym = looksym(ctx, name, 1, nullptr);
  if (sym != nullptr && macro_origin(sym) > origin) {
    mem_free(value);
    return;
  }
  if (sym == nullptr) sym = newsym(ctx, name, 1);
  mem_free(sym->value);
  sym->value = value;
  for (int level = 2; level <= 8; ++level) bigset_remove(level, &sym->attrs);
  bigset_add(origin, &sym->attrs);
}
