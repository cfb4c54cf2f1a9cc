// The later passes' services as the script readers use them now.
#include "engine/script/rdhooks.h"

#include <cstring>
#include <string>

#include "engine/script/directives.h"
#include "engine/script/symtab.h"

namespace {

Symbol *decl_with_kind(GlobalSymTab *ctx, const std::string &name, uint16_t mask) {
  if (name.empty()) return nullptr;
  Symbol *s = looksym(ctx, name.c_str(), 21, nullptr);
  if (s == nullptr || s->value == nullptr) return nullptr;
  return (static_cast<DeclRecord *>(s->value)->kind & mask) != 0 ? s : nullptr;
}

}  // namespace

Symbol *FindArchiveDecl(GlobalSymTab *ctx, const char *name, uint16_t mask) {
  if (name == nullptr) return nullptr;
  std::string n(name);
  size_t paren = n.find('(');
  if (paren != std::string::npos) n.resize(paren);
  if (Symbol *s = decl_with_kind(ctx, n, mask)) return s;
  size_t slash = n.rfind('/');
  size_t dot = n.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return decl_with_kind(ctx, n.substr(dot), mask);
  return nullptr;
}

char *RevisionOptionText(GlobalSymTab *, const char *) { return nullptr; }

