// Brace lists and .SOURCE directories: the path a target or dependent name stands for.
#include "engine/make/srcpath.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "engine/base/msgcat.h"
#include "engine/make/mkexit.h"
#include "engine/make/symrows.h"
#include "engine/script/rdhooks.h"
#include "engine/script/symtab.h"
#include "platform/plat_file.h"

namespace {

bool white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string join(const std::string &dir, const std::string &name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string extension(const std::string &name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return ".";
  return name.substr(dot);
}

// Without a search path declared (type 22), no name has one.
bool no_source_paths(GlobalSymTab *ctx) { return PlainNamesStandForThemselves(ctx); }

}  // namespace

bool ParseBraceList(std::string *text, std::vector<std::string> *dirs) {
  size_t i = 0;
  while (i < text->size() && white((*text)[i])) ++i;
  if (i >= text->size() || (*text)[i] != '{') return false;
  size_t close = std::string::npos;
  for (size_t k = i + 1; k < text->size(); ++k)
    if ((*text)[k] == '}' && (*text)[k - 1] != '^') {
      close = k;
      break;
    }
  if (close == std::string::npos) return false;
  std::string inner = text->substr(i + 1, close - i - 1);
  // An option word after the directories ends them.
  for (const char *opt : {"-c", "-ref", "-def"}) {
    size_t n = std::strlen(opt);
    for (size_t k = 0; k + n <= inner.size(); ++k)
      if ((k == 0 || white(inner[k - 1])) && strncasecmp(inner.c_str() + k, opt, n) == 0 &&
          (k + n == inner.size() || white(inner[k + n]))) {
        inner.resize(k);
        break;
      }
  }
  dirs->clear();
  std::string word;
  for (char c : inner + ";") {
    if (white(c) || c == ';') {
      if (!word.empty()) dirs->push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  text->erase(0, close + 1);
  return true;
}

NameList FindSourcePaths(GlobalSymTab *ctx, const char *name) {
  // Without a search path declared, no name has one.
  if (no_source_paths(ctx)) return nullptr;
  HashTable *paths;
  Symbol *head;
  if (getsymtab(ctx, 22, &paths, &head) && paths != nullptr && paths->count == 0) return nullptr;
  std::string n = name;
  for (const std::string &key : {n, extension(n), std::string(".SOURCE")}) {
    Symbol *s = looksym(ctx, key.c_str(), 22, nullptr);
    if (s != nullptr) return static_cast<NameList>(s->value);
  }
  return nullptr;
}

bool SearchSourcePaths(const std::string &name, const std::vector<std::string> &dirs,
                       std::string *hit) {
  for (const std::string &d : dirs) {
    std::string p = join(d, name);
    if (plat_file_kind(p.c_str()) != 0) {
      *hit = p;
      return true;
    }
  }
  if (!name.empty() && name.back() == '~') {
    std::string plain = name.substr(0, name.size() - 1);
    for (const std::string &d : dirs) {
      std::string p = join(d, plain);
      if (plat_file_kind(p.c_str()) != 0) {
        *hit = p;
        return true;
      }
    }
  }
  return false;
}

bool NameStandsForItself(GlobalSymTab *ctx, const char *name) {
  return no_source_paths(ctx) && !HasBraceOrParen(name);
}

std::string ResolveName(GlobalSymTab *ctx, const char *name, std::string *bare) {
  // A name with no brace list and no member reference stands for itself unless a search path
  // is declared for it: that answer needs no copies of it taken apart.
  if (std::strpbrk(name, "{(") == nullptr) {
    if (bare != nullptr) *bare = name;
    if (no_source_paths(ctx) || std::strchr(name, '/') != nullptr ||
        FindSourcePaths(ctx, name) == nullptr)
      return name;
  }
  std::string n = name;
  std::vector<std::string> dirs;
  bool braced = ParseBraceList(&n, &dirs);
  if (bare != nullptr) *bare = n;
  // A reference container(member) into a declared archive or library is looked for by its
  // container; the member goes back on behind the path found.
  std::string container = n, member;
  bool reference = false;
  size_t open = n.find('(');
  if (open != std::string::npos && open > 0 && n.back() == ')' &&
      FindArchiveDecl(ctx, n.c_str(), 30) != nullptr) {
    container = n.substr(0, open);
    member = n.substr(open + 1, n.size() - open - 2);
    reference = true;
    if (member.size() > 256)
      _CRASH(ctx, 6, MSGCAT_GETS(1, 466, "Error:  member reference too long (%s)"), member.c_str());
  }
  if (container.find('/') != std::string::npos || (!reference && n.find('(') != std::string::npos))
    return n;
  if (!braced) {
    for (NameListNode *d = FindSourcePaths(ctx, container.c_str()); d != nullptr; d = d->next)
      dirs.emplace_back(d->text);
  }
  if (dirs.empty()) return n;
  std::string hit;
  if (!SearchSourcePaths(container, dirs, &hit)) hit = join(dirs.front(), container);
  return reference ? hit + "(" + member + ")" : hit;
}
