// The operation-list printer: an operation list back as build-script lines.
#include "engine/make/oplist.h"

#include <cstdarg>
#include <memory>
#include <string>

#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/output.h"
#include "engine/script/heredoc.h"
#include "engine/script/macros.h"
#include "engine/script/symtab.h"

namespace {

// Frees a record that came from CopyOpLine with mem_free, matching the engine's allocator; a plain
// delete would run against the wrong heap.
struct MemFree {
  void operator()(void *p) const { mem_free(p); }
};

// Carries the state of one printing run through the recursion: print_list walks a list,
// print_record writes one record and calls print_list again for nested ones, and their text leaves
// through out().
struct Printer {
  GlobalSymTab *ctx;
  OpListEmitFn emit;
  void *arg;
  std::string indent;
  int count;

  void out(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    int n = emit(arg, fmt, ap);
    va_end(ap);
    // A callback that reports -1 leaves the count as it was, so a failed piece neither lowers the
    // total nor stops the printing.
    if (n > 0) count += n;
  }
  void tabs(int level) {
    std::string t(static_cast<size_t>(level), '\t');
    out("%s", t.c_str());
  }
};

// Expands a line once so that the macros it uses are marked as referenced by a master.
void mark_references(GlobalSymTab *ctx, const char *text) {
  if (ctx->role != ROLE_MASTER || text == nullptr) return;
  mem_free(ExpandMacros(ctx, text, 1));
}

void print_list(Printer &p, VList *list, int level);

void print_record(Printer &p, OpLine *rec, int level) {
  const char *ind = p.indent.c_str();
  // A callback record has no script text to give back, so a comment line stands in for it.
  if (rec->callback != nullptr) {
    p.tabs(level);
    p.out("%s%s\n", ind, MSGCAT_GETS(1, 492, "# [internal function call]"));
    return;
  }
  const char *text = OpLineText(rec);
  if (text == nullptr) text = "";
  if (rec->flags & OP_GROUP) {
    // Set for the whole context and not reset afterwards: once a group or loop has been printed,
    // macros without a reference are kept too. The macro section therefore has to be written after
    // the targets.
    GLOBALSETTING(p.ctx, GS_KEEP_UNREF_MACROS, 1);
    p.tabs(level);
    p.out("%s{\n", ind);
    print_list(p, &rec->nested, level + 1);
    p.tabs(level);
    p.out("%s}\n", ind);
    return;
  }
  if (rec->flags & OP_FOREACH) {
    GLOBALSETTING(p.ctx, GS_KEEP_UNREF_MACROS, 1);
    p.tabs(level);
    // The text holds what follows the keyword, with its leading blank: " F in x y" gives "%ForEach
    // F in x y".
    p.out("%s%%ForEach%s\n", ind, text);
    print_list(p, &rec->nested, level + 1);
    p.tabs(level);
    p.out("%s%%EndFor\n", ind);
    return;
  }
  if ((rec->flags & OP_SCRIPTS) && rec->scripts != nullptr) {
    mark_references(p.ctx, text);
    // A marker without a file name whose command text goes on after a blank would read back
    // with that text as its file name: the text goes after the block's terminator instead.
    auto tail_after_block = [](const LocalScript *s) {
      return s->name == nullptr && s->text != nullptr && (s->text[0] == ' ' || s->text[0] == '\t');
    };
    // Script text brings its own leading tabs, so no tabs() call is made here, unlike for the
    // brace and loop lines.
    p.out("%s%s", ind, text);
    for (auto *s = static_cast<LocalScript *>(rec->scripts); s != nullptr; s = s->next)
      p.out("<<%s%s", s->name != nullptr ? s->name : "",
            s->text != nullptr && !tail_after_block(s) ? s->text : "");
    p.out("\n");
    // The blocks follow in the same order as their markers on the line above, which is how a
    // reader pairs them up.
    for (auto *s = static_cast<LocalScript *>(rec->scripts); s != nullptr; s = s->next) {
      print_list(p, &s->lines, level);
      const char *term = s->keep == 1 ? "<<KEEP" : s->keep == 2 ? "<<NOKEEP" : "<<";
      // The tail starts with a blank or tab, so it stays apart from the terminator: " tail" after
      // keep 2 gives "<<NOKEEP tail".
      p.out("%s%s%s\n", ind, term, tail_after_block(s) ? s->text : "");
    }
    return;
  }
  mark_references(p.ctx, text);
  p.out("%s%s\n", ind, text);
}

void print_list(Printer &p, VList *list, int level) {
  VListNode node{};
  for (void *data = vl_first(list, &node); data != nullptr; data = vl_next(list, &node)) {
    // Printing works on a copy of the record, which is freed at the end of each pass.
    std::unique_ptr<OpLine, MemFree> rec(CopyOpLine(static_cast<OpLine *>(data)));
    print_record(p, rec.get(), level);
  }
}

// Bundles context and callback behind the single void argument that OpListEmitFn offers; it lives
// on the caller's stack for the length of the call.
struct Direct {
  GlobalSymTab *ctx;
  OpListOutputFn out;
};

int direct_emit(void *arg, const char *fmt, va_list ap) {
  auto *d = static_cast<Direct *>(arg);
  if (d->out != nullptr) return d->out(d->ctx, fmt, ap);
  ShowMessage2(d->ctx, fmt, ap);
  return 0;
}

}  // namespace

int PrintOperationListWith(GlobalSymTab *ctx, OpListEmitFn emit, void *arg, VList *list,
                           const char *indent) {
  if (ctx == nullptr) ctx = GETGLOBALSYMTABPTR();
  if (ctx == nullptr || list == nullptr || emit == nullptr) return 0;
  Printer p{ctx, emit, arg, indent != nullptr ? indent : "", 0};
  // Level 1 puts one tab before the outermost braces, as operation lines of a rule have.
  print_list(p, list, 1);
  return p.count;
}

int PrintOperationList(GlobalSymTab *ctx, OpListOutputFn out, VList *list, const char *indent) {
  if (ctx == nullptr) ctx = GETGLOBALSYMTABPTR();
  if (ctx == nullptr) return 0;
  Direct d{ctx, out};
  int n = PrintOperationListWith(ctx, direct_emit, &d, list, indent);
  return out != nullptr ? n : 0;
}
