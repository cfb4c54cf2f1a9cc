// Symbol-table listing of a build context.
#include "engine/script/symdump.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/globalset.h"
#include "engine/base/hashtab.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/oplist.h"
#include "engine/make/output.h"
#include "engine/script/directives.h"
#include "engine/script/symtab.h"

namespace {

// Prints what the symbol table of a build context holds, section by section, through ShowMessage.
// DumpSymbolTable sets the order of the sections. Those over hashed types work on a sorted vector
// of pointers from sorted_symbols, while generalized rules are walked along their list. Both rule
// sections hand operation lines to DumpOperationList. Dependents read from a rule's list are
// copied before the next read, which may replace their data.
constexpr int kWrapColumn = 80;
constexpr int kContinuedColumn = 17;

// The symbols of a hashed type, sorted by name in byte order.
std::vector<Symbol *> sorted_symbols(GlobalSymTab *ctx, int type) {
  std::vector<Symbol *> syms;
  // The last argument of walksym has swapped-out values loaded, so callers can use s->value as a
  // pointer. The vector only borrows the symbols, which stay in the table.
  HashIter it{};
  while (Symbol *s = walksym(ctx, type, &it, 1)) syms.push_back(s);
  std::stable_sort(syms.begin(), syms.end(), [](const Symbol *a, const Symbol *b) {
    return std::strcmp(a->name, b->name) < 0;
  });
  return syms;
}

std::string brace_list(NameList list) {
  std::string out = "{";
  for (NameListNode *n = list; n != nullptr; n = n->next) {
    if (n != list) out += ";";
    out += n->text;
  }
  return out + "}";
}

void dump_macros(GlobalSymTab *ctx) {
  ShowMessage(ctx, "%s", MSGCAT_GETS(1, 176, "\nUSER-DEFINED AND SYSTEM MACROS:\n\n"));
  for (Symbol *s : sorted_symbols(ctx, 1)) {
    ShowMessage(ctx, "\t%s = ", s->name);
    if (s->value != nullptr)
      ShowMessage(ctx, "%s\n", static_cast<const char *>(s->value));
    else
      ShowMessage(ctx, "\n");
  }
}

void dump_declarations(GlobalSymTab *ctx) {
  ShowMessage(ctx, "%s",
              MSGCAT_GETS(1, 177, "\nARCHIVE, COMPRESSION FILE, AND LIBRARY DECLARATIONS:\n\n"));
  for (Symbol *s : sorted_symbols(ctx, 21)) {
    auto *d = static_cast<const DeclRecord *>(s->value);
    if (d == nullptr) continue;
    // Bit 0 turns "LIBRARY CASE x" into "LIBRARY NOCASE x". A kind without a case below prints
    // nothing.
    const char *no = (d->nocase & 1) ? MSGCAT_GETS(1, 73, "NO") : "";
    switch (d->kind) {
      case 1: ShowMessage(ctx, MSGCAT_GETS(1, 178, "\tFILE %s\n"), s->name); break;
      case 2: {
        // %s must not get a null pointer, so a missing program prints as empty text; missing or
        // empty options print as "-r".
        const char *prog = d->one != nullptr ? d->one : "";
        const char *opt = d->two != nullptr && *d->two != 0 ? d->two : "-r";
        ShowMessage(ctx, "\tARCHIVE  %s(%s %s)\n", s->name, prog, opt);
        break;
      }
      case 4: ShowMessage(ctx, "\tLIBRARY %sCASE %s\n", no, s->name); break;
      case 8: ShowMessage(ctx, "\tARCFILE %sCASE %s\n", no, s->name); break;
      case 16: ShowMessage(ctx, "\tZIPFILE %sCASE %s\n", no, s->name); break;
    }
  }
}

void dump_paths(GlobalSymTab *ctx) {
  ShowMessage(ctx, "%s", MSGCAT_GETS(1, 179, "\nPATH DECLARATIONS:\n\n"));
  for (Symbol *s : sorted_symbols(ctx, 22)) {
    ShowMessage(ctx, "\t.SOURCE ");
    auto list = static_cast<NameList>(s->value);
    if (list == nullptr) ShowMessage(ctx, "NONE");
    for (NameListNode *n = list; n != nullptr; n = n->next)
      ShowMessage(ctx, n == list ? "%s" : ";%s", n->text);
    // Name ".c" with the list src;lib prints ".SOURCE src;lib .c"; a name that itself begins with
    // .SOURCE, in either case, is not repeated.
    if (strncasecmp(s->name, ".SOURCE", 7) != 0) ShowMessage(ctx, MSGCAT_GETS(1, 180, " %s"), s->name);
    ShowMessage(ctx, "\n");
  }
}

void dump_suffixes(GlobalSymTab *ctx) {
  ShowMessage(ctx, "%s", MSGCAT_GETS(1, 182, "\nSUFFIX DEPENDENCIES:\n\n"));
  for (Symbol *s : sorted_symbols(ctx, 40)) {
    ShowMessage(ctx, "\t%s :", s->name);
    for (NameListNode *n = static_cast<NameList>(s->value); n != nullptr; n = n->next)
      ShowMessage(ctx, " %s", n->text);
    ShowMessage(ctx, "\n");
  }
}

void dump_generalized(GlobalSymTab *ctx) {
  ShowMessage(ctx, "%s", MSGCAT_GETS(1, 183, "\nGENERALIZED RULES:\n\n"));
  for (Symbol *s = nextlistsym(ctx, 14, nullptr); s != nullptr; s = nextlistsym(ctx, 14, s)) {
    auto *r = static_cast<RuleInfo *>(s->value);
    if (r == nullptr) continue;
    VListNode node{};
    auto *src_data = static_cast<const char *>(vl_first(&r->deps, &node));
    // Only the first dependent is named in the messages.
    std::string src = src_data != nullptr ? src_data : "";
    char one[80], two[80];
    // Each text is cut to 79 characters and is empty when its list has no entry in square
    // brackets; the choice of sentence below relies on that.
    RuleBracketTexts(s, one, two, sizeof one);
    if (vl_is_empty(&r->ops)) {
      ShowMessage(ctx,
                  MSGCAT_GETS(1, 185, "\tGeneralized rule \".%s%s%s:\" has no operation line(s).\n"),
                  src.c_str(), ".", s->name);
      continue;
    }
    // two stands before the target and one before the source, just as DumpRule prints names2 ahead
    // of the target and names1 behind the colon.
    if (one[0] == 0 && two[0] == 0)
      ShowMessage(ctx, MSGCAT_GETS(1, 184, "\tTo build a %s%s file from a .%s file:\n"), ".", s->name,
                  src.c_str());
    else
      ShowMessage(ctx, MSGCAT_GETS(1, 516, "\tTo build a %s %s%s file from a %s .%s file:\n"), two,
                  ".", s->name, one, src.c_str());
    DumpOperationList(ctx, &r->ops, "\t");
  }
}

}  // namespace

int DumpOperationList(GlobalSymTab *ctx, VList *ops, const char *indent) {
  return PrintOperationList(ctx, nullptr, ops, indent);
}

void DumpRule(GlobalSymTab *ctx, Symbol *target) {
  auto *r = static_cast<RuleInfo *>(target->value);
  ShowMessage(ctx, "\t");
  if (r != nullptr && r->names2 != nullptr) ShowMessage(ctx, "%s", brace_list(r->names2).c_str());
  const char *colon = bigset_member(ATTR_DOUBLE_COLON, &target->attrs) ? "::" : ":";
  ShowMessage(ctx, "%s %s", target->name, colon);
  // A target without a rule record ends after its name and colon; everything below needs r.
  if (r == nullptr) {
    ShowMessage(ctx, "\n");
    return;
  }
  if (r->names1 != nullptr) ShowMessage(ctx, " %s", brace_list(r->names1).c_str());
  // Tab, name, blank and colon: for "a.obj" with ":" this is 5 + 1 + 9 = 15. A plain dependent of
  // 63 characters has width 64 and stays, at 79; one of 64 reaches 80 and is moved to a new line.
  int column = static_cast<int>(std::strlen(target->name) + std::strlen(colon)) + 9;
  // The dependents are copied out first: a node read is valid only until the next one.
  std::vector<std::pair<std::string, bool>> deps;
  // Bit 0 of the node's value marks a dependent shown in brackets; it is taken while node still
  // stands on that dependent.
  VListNode node{};
  for (auto *d = static_cast<const char *>(vl_first(&r->deps, &node)); d != nullptr;
       d = static_cast<const char *>(vl_next(&r->deps, &node)))
    deps.emplace_back(d, (vl_get_value(&node) & 1) != 0);
  for (const auto &[name, bracketed] : deps) {
    int width = static_cast<int>(name.size()) + 1 + (bracketed ? 2 : 0);
    if (column + width >= kWrapColumn) {
      ShowMessage(ctx, "\\\n\t\t");
      column = kContinuedColumn;
    }
    ShowMessage(ctx, bracketed ? " [%s]" : " %s", name.c_str());
    column += width;
  }
  ShowMessage(ctx, "\n");
  DumpOperationList(ctx, &r->ops, "\t");
}

void DumpSymbolTable(GlobalSymTab *ctx) {
  dump_macros(ctx);
  dump_declarations(ctx);
  dump_paths(ctx);
  ShowMessage(ctx, "%s", MSGCAT_GETS(1, 181, "\nEXPLICIT RULES:\n\n"));
  // The vector holds the first record of each name; further records of that name hang on next and
  // are printed right after it, in chain order.
  for (Symbol *s : sorted_symbols(ctx, 10))
    for (Symbol *rec = s; rec != nullptr; rec = rec->next) DumpRule(ctx, rec);
  dump_suffixes(ctx);
  dump_generalized(ctx);
  ShowMessage(ctx, "\n");
}
