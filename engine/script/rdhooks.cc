// The later passes' services as the script readers use them now.
#include "engine/script/rdhooks.h"

#include <cctype>
#include <cstring>
#include <string>

#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/mkexit.h"
#include "engine/script/directives.h"
#include "engine/script/macros.h"
#include "engine/script/symtab.h"

namespace {

// Looks up a type-21 symbol and accepts it only when it carries a record whose kind shares a bit
// with mask; an empty name finds nothing.
Symbol *decl_with_kind(GlobalSymTab *ctx, const std::string &name, uint16_t mask) {
  if (name.empty()) return nullptr;
  Symbol *s = looksym(ctx, name.c_str(), 21, nullptr);
  if (s == nullptr || s->value == nullptr) return nullptr;
  return (static_cast<DeclRecord *>(s->value)->kind & mask) != 0 ? s : nullptr;
}

}  // namespace

// Drops everything from "(" and tries the full name, then the extension with its dot: "src/a.c(x)"
// is looked up as "src/a.c" and then as ".c". A full-name declaration of the wrong kind does not
// stop the second lookup.
Symbol *FindArchiveDecl(GlobalSymTab *ctx, const char *name, uint16_t mask) {
  if (name == nullptr) return nullptr;
  // Without a declaration, nothing is declared.
  HashTable *decls;
  Symbol *head;
  if (getsymtab(ctx, 21, &decls, &head) && decls != nullptr && decls->count == 0) return nullptr;
  std::string n(name);
  size_t paren = n.find('(');
  if (paren != std::string::npos) n.resize(paren);
  if (Symbol *s = decl_with_kind(ctx, n, mask)) return s;
  size_t slash = n.rfind('/');
  size_t dot = n.rfind('.');
  // A dot before the last slash belongs to a directory, so "dir.d/file" has no extension.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return decl_with_kind(ctx, n.substr(dot), mask);
  return nullptr;
}

// Either output may be null. With a member kind, "lib.a(x.o)" gives the container "lib.a" and the
// member "x.o".
void ParseMemberReference(GlobalSymTab *ctx, const char *ref, std::string *container,
                          std::string *member, int kind, const DeclRecord *decl) {
  std::string r = ref != nullptr ? ref : "";
  if (kind != 2 && kind != 0x24 && kind != 0x28 && kind != 0x30) {
    if (container != nullptr) *container = r;
    if (member != nullptr) member->clear();
    return;
  }
  size_t open = r.find('(');
  std::string m;
  if (open != std::string::npos) {
    size_t close = r.find(')', open + 1);
    // Without a closing parenthesis the member runs to the end of the text.
    m = r.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    r.resize(open);
  } else if (kind == 2) {
    char *opt = ExpandMacros(ctx, decl != nullptr ? decl->two : nullptr, 1);
    const char *p = opt != nullptr ? opt : "";
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '-') ++p;
    // The test for the end of the string is needed because strchr also finds the terminator.
    if (*p != '\0' && std::strchr("rvgRVG", *p) != nullptr) {
      // "-v REL" is "-vREL": blanks between the letter and its value are no part of the value.
      m = *p++;
      while (*p == ' ' || *p == '\t') ++p;
      m += p;
    } else {
      m = "r";
    }
    // The member text was copied out above, so the expanded option can be released here.
    mem_free(opt);
  }
  // Checked for both sources of the member, the parentheses and the option; 256 characters still
  // pass.
  if (m.size() > 256)
    _CRASH(ctx, 6, MSGCAT_GETS(1, 470, "Error:  member reference too long (%s)"), m.c_str());
  if (container != nullptr) *container = r;
  if (member != nullptr) *member = m;
}

// With the archive name ".v", "src/a.c" gives "src/a.v", and "dir.d/file", which has no extension,
// gives "dir.d/file.v". Without a declared archive the result is empty.
std::string VcsArchivePath(const std::string &file, const DeclRecord *decl) {
  std::string archive = decl != nullptr && decl->one != nullptr ? decl->one : "";
  if (archive.empty() || archive[0] != '.') return archive;
  size_t slash = file.rfind('/');
  size_t dot = file.rfind('.');
  std::string stem = file;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
  return stem + archive;
}

// For kind 2 the member's first letter is dropped and chosen anew from the value: with the archive
// "a.v", "r1.4" on "a.c" shows as a.c(a.v -r1.4), and "vREL" as a.c(a.v -v"REL").
std::string FormatMemberName(const std::string &container, const std::string &member,
                             const DeclRecord *decl, int kind) {
  if (kind == 0x24 || kind == 0x28 || kind == 0x30) return container + "(" + member + ")";
  if (kind != 2) return container;
  std::string shown = container + "(" + VcsArchivePath(container, decl) + " -";
  // substr(1) throws on an empty string, hence the test.
  std::string value = member.empty() ? "" : member.substr(1);
  if (value.empty()) return shown + "r)";
  if (std::isdigit(static_cast<unsigned char>(value[0]))) return shown + "r" + value + ")";
  return shown + "v\"" + value + "\")";
}

char *RevisionOptionText(GlobalSymTab *ctx, const char *name) {
  if (name == nullptr) return nullptr;
  std::string n = name;
  // A path found along search directories is declared by its file name.
  size_t slash = n.substr(0, n.find('(')).rfind('/');
  Symbol *decl = nullptr;
  // The name as given goes first, then the part after the last slash before "("; the second key is
  // empty when there is no such slash. Once a declaration is found, the remaining key is skipped.
  for (const std::string &key : {n, slash == std::string::npos ? std::string() : n.substr(slash + 1)}) {
    if (key.empty() || decl != nullptr) continue;
    decl = FindArchiveDecl(ctx, key.c_str(), 2);
    if (decl == nullptr) {
      size_t open = key.find('(');
      // The tilde belongs to the file name, so it goes before the parenthesis: "a.c(r1)" is tried
      // as "a.c~(r1)".
      std::string tilde = open == std::string::npos ? key + "~" : key.substr(0, open) + "~" + key.substr(open);
      decl = FindArchiveDecl(ctx, tilde.c_str(), 2);
    }
  }
  if (decl == nullptr) return nullptr;
  std::string member;
  ParseMemberReference(ctx, n.c_str(), nullptr, &member, 2, static_cast<DeclRecord *>(decl->value));
  // An empty pair of parentheses gives an empty member, which has no letter to build an option
  // from.
  if (member.empty()) return nullptr;
  std::string rest = member.substr(1);
  // Only the value is quoted, not the letter: the member "vREL 2" becomes -v"REL 2".
  if (rest.find(' ') != std::string::npos) rest = "\"" + rest + "\"";
  std::string option = std::string("-") + member[0] + rest;
  return mem_strdup(option.c_str());
}

