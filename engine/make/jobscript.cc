// The job build script of a distributed master: directives, declarations, the target with its
// operation lines and the targets they "%do", the special targets, and the macros.
#include "engine/make/jobscript.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/footprint.h"
#include "engine/make/oplines.h"
#include "engine/make/oplist.h"
#include "engine/script/deplines.h"
#include "engine/script/directives.h"
#include "engine/script/macros.h"
#include "engine/script/symtab.h"

namespace {

// The code writes the script a slave needs to build one target, as pieces of text passed to the
// caller's JobWriter. Directives, targets and macros have separate entry functions, and each
// section has an Out that stops writing after its first failure. Targets go through the
// operation-list printer with job_format as its callback, and the targets named by their "%do"
// lines are written after them, once for each name in the done list. Macros can be limited to
// those carrying the reference mark, which ClearMacroReferences resets for the whole table.
struct MemFree {
  void operator()(void *p) const { mem_free(p); }
};

// Collects the pieces of one section; the first failed write ends it.
struct Out {
  JobWriter *w;
  bool failed = false;
  // Text after a failure is dropped silently, so callers can go on writing and test the flag once
  // at the end. The writer's 0 means success, the reverse of what footprint_line returns.
  void put(const std::string &text) {
    if (failed || text.empty()) return;
    if (w->write(w->arg, text.c_str()) != 0) failed = true;
  }
};

// True when a directive set the value, whether on or off. A setting left at its default is not
// given, so it is not written and the slave keeps its own default.
bool given(GlobalSymTab *ctx, int n) { return is_directive_globalsetting(ctx, n) != 0; }
bool on(GlobalSymTab *ctx, int n) { return given(ctx, n) && QUERYGLOBALSETTING(ctx, n); }

// The printer's callback for jobs: "%s" takes the next argument (a null or empty one writes
// nothing), "%%" is "%", any other conversion fails the write.
int job_format(void *arg, const char *fmt, va_list ap) {
  auto *o = static_cast<Out *>(arg);
  std::string text;
  // The whole format is expanded before anything is written, so one call makes at most one write.
  // The format "%s: 5%%" with "cc" gives "cc: 5%".
  for (const char *p = fmt; *p != 0; ++p) {
    if (*p != '%') {
      text.push_back(*p);
      continue;
    }
    if (p[1] == '%') {
      text.push_back('%');
      ++p;
    } else if (p[1] == 's') {
      const char *a = va_arg(ap, const char *);
      if (a != nullptr) text += a;
      ++p;
    } else {
      // A single "%" at the end of the format also comes here, since the character after it is the
      // terminator. Text collected so far is not written.
      o->failed = true;
      return -1;
    }
  }
  o->put(text);
  return o->failed ? -1 : static_cast<int>(text.size());
}

// The tail supplies the colon when the message has none, and the line break with the "#" line that
// closes the heading.
void header(Out &o, const char *text, const char *tail) {
  o.put("\n\n# ");
  o.put(text);
  o.put(tail);
}

// The footprint writer's callback onto the job's output: 1 while the writes succeed.
int footprint_line(const char *text, void *user) {
  auto *o = static_cast<Out *>(user);
  o->put(text);
  return o->failed ? 0 : 1;
}

// Names run by "%do" lines of a list, also inside groups and %ForEach blocks.
void do_names(GlobalSymTab *ctx, VList *list, std::vector<std::string> *names) {
  VListNode node{};
  for (void *data = vl_first(list, &node); data != nullptr; data = vl_next(list, &node)) {
    // The loop works on a copy that is freed at the end of each turn, so text taken from it must
    // not be kept. The names are stored as strings of their own.
    std::unique_ptr<OpLine, MemFree> rec(CopyOpLine(static_cast<OpLine *>(data)));
    // A group or %ForEach entry is only a container here: its nested list is searched and its own
    // text is not looked at.
    if (rec->flags & (OP_GROUP | OP_FOREACH)) {
      do_names(ctx, &rec->nested, names);
      continue;
    }
    const char *t = OpLineText(rec.get());
    if (t == nullptr) continue;
    // Macros are expanded first so that a "%do" or a target name that comes from a macro is found
    // too. The result is copied to a private buffer because the prefix is stripped in place.
    char *e = ExpandMacros(ctx, t, 1);
    std::vector<char> buf(e, e + std::strlen(e) + 1);
    mem_free(e);
    StripLinePrefix(ctx, buf.data());
    const char *p = buf.data();
    if (*p != '%' && *p != '!') continue;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    // A blank must follow "do", so "%done" does not match. Case does not matter.
    if (strncasecmp(p, "do", 2) != 0 || (p[2] != ' ' && p[2] != '\t')) continue;
    p += 2;
    while (*p == ' ' || *p == '\t') ++p;
    // The name ends at the first blank and the rest of the line is ignored: "%do clean X=1" gives
    // "clean". A "%do" with no name adds nothing.
    size_t n = 0;
    while (p[n] != 0 && p[n] != ' ' && p[n] != '\t') ++n;
    if (n > 0) names->emplace_back(p, n);
  }
}

// Writes one target: heading, attributes, the name with its colon, an optional %cd line and the
// operation lines. Without a rule, only the heading, the name line and any %cd line come out.
void write_target(GlobalSymTab *ctx, Out &o, const char *name, Symbol *rule, bool with_cd) {
  o.put("\n\n# TARGET:  ");
  o.put(name);
  o.put("\n#\n");
  auto *r = rule != nullptr ? static_cast<RuleInfo *>(rule->value) : nullptr;
  if (r != nullptr && r->names2 != nullptr) {
    std::string attrs, creation;
    for (NameListNode *n = r->names2; n != nullptr; n = n->next) {
      // The "-c " entry is held back so that it ends the list. The entries "-c x", "A" and "B" for
      // t.o give "{A; B; -c x}t.o:".
      if (strncasecmp(n->text, "-c ", 3) == 0) {
        creation = n->text;
        continue;
      }
      if (!attrs.empty()) attrs += "; ";
      attrs += n->text;
    }
    if (!creation.empty()) attrs += (attrs.empty() ? "" : "; ") + creation;
    o.put("{" + attrs + "}");
  }
  o.put(name);
  o.put(":\n");
  if (with_cd) {
    char *dir = curdir(0);
    // The comment at the end keeps a directory whose last character would continue the line from
    // swallowing the next one. The slave changes to the master's current directory before the
    // operations run.
    o.put(std::string("\t@%cd ") + (dir != nullptr ? dir : "/") + " #avoid line continuation\n");
    mem_free(dir);
  }
  if (r != nullptr && !o.failed) PrintOperationListWith(ctx, job_format, &o, &r->ops, "");
}

// Names compare without regard to case, so "Clean" and "clean" count as one target.
bool in_list(NameList list, const std::string &name) {
  for (NameListNode *n = list; n != nullptr; n = n->next)
    if (strcasecmp(n->text, name.c_str()) == 0) return true;
  return false;
}

// Works depth first: a target, then each target its "%do" lines name, each followed by its own.
// The list is shared by all levels. The starting target is not added to it here, so a caller that
// wants it left out of a cycle must have listed it already.
void write_with_dos(GlobalSymTab *ctx, Out &o, const char *name, Symbol *rule, bool with_cd,
                    NameList *done) {
  write_target(ctx, o, name, rule, with_cd);
  if (rule == nullptr || rule->value == nullptr) return;
  std::vector<std::string> names;
  do_names(ctx, &static_cast<RuleInfo *>(rule->value)->ops, &names);
  for (const std::string &n : names) {
    if (o.failed) return;
    if (in_list(*done, n)) continue;
    // The name is listed before the recursion, so two targets that "%do" each other come to an
    // end. Names without a rule are listed too and are not looked up again.
    append_namelist(done, n.c_str(), 0);
    Symbol *r = FindRuleOfName(ctx, n.c_str());
    if (r == nullptr) continue;  // the slave reports it as the master would: nothing to do
    o.put("\n");
    // Only the starting target gets the %cd line, because the targets it runs are already in that
    // directory.
    write_with_dos(ctx, o, n.c_str(), r, false, done);
  }
}

}  // namespace

// Takes the mark off every symbol in table 1, the one WriteJobMacros reads. Only marks set after
// this call count when that function is asked for referenced macros alone.
void ClearMacroReferences(GlobalSymTab *ctx) {
  HashIter it{};
  for (Symbol *s = walksym(ctx, 1, &it, 0); s != nullptr; s = walksym(ctx, 1, &it, 0))
    bigset_remove(ATTR_MASTER_REF, &s->attrs);
}

// Returns the number of sections that failed, from 0 to 4, and not a plain flag. Each section has
// its own Out, so a failed one does not keep the later ones from being tried.
int WriteJobDirectives(GlobalSymTab *ctx, JobWriter *w) {
  int failed = 0;
  {
    Out o{w};
    header(o, MSGCAT_GETS(1, 676, "Miscellaneous Directives:"), "\n#\n");
    HashIter it{};
    for (Symbol *s = nextsym(ctx, 26, &it); s != nullptr; s = nextsym(ctx, 26, &it)) {
      char num[32];
      // The timeout is stored in the pointer itself and only its low 16 bits count, so 65546 would
      // be written as 10. The longest text is 18 characters and fits the buffer; the name is
      // written separately because its length has no limit.
      std::snprintf(num, sizeof num, ".JobTimeout %ld ",
                    static_cast<long>(reinterpret_cast<uintptr_t>(s->value) & 0xFFFF));
      o.put(num);
      o.put(s->name);
      o.put("\n");
    }
    if (on(ctx, GS_DEBUG)) o.put(".Debug\n");
    if (on(ctx, GS_DEBUG_DECISIONS)) o.put(".Debug DECISIONS\n");
    if (on(ctx, GS_DEBUG_INTERNALS)) o.put(".Debug INTERNALS\n");
    if (on(ctx, GS_DEBUG_MACROS)) o.put(".Debug MACROS\n");
    if (on(ctx, GS_DEBUG_MASTER)) o.put(".Debug MASTER\n");
    if (given(ctx, GS_DEBUG_SLAVE)) o.put(".Debug SLAVE\n");
    if (given(ctx, GS_EMULATION_GIVEN))
      o.put(ctx->builder_type == BUILDER_MAKE    ? ".Emulate Make\n"
            : ctx->builder_type == BUILDER_NMAKE ? ".Emulate Nmake\n"
                                                 : ".Emulate Builder\n");
    if (on(ctx, GS_EXAMINECMT)) o.put(".ExamineCmt\n");
    // There are three outcomes: on, off, and nothing at all when no directive gave the setting.
    // Writing the "no" form matters, since the slave's default may be on.
    auto pair = [&](int n, const char *yes, const char *no) {
      if (given(ctx, n)) o.put(QUERYGLOBALSETTING(ctx, n) ? yes : no);
    };
    pair(GS_EXTRALINE, ".ExtraLine\n", ".NoExtraLine\n");
    if (on(ctx, GS_IGNORE)) o.put(".Ignore\n");
    pair(GS_KEEPDIR, ".KeepDir\n", ".NoKeepDir\n");
    if (on(ctx, GS_PRECIOUS_ALL)) o.put(".KeepIntermediate\n");
    pair(GS_KEEPTEMP, ".KeepTemp\n", ".NoKeepTemp\n");
    pair(GS_KEEPWORKING, ".KeepWorking\n", ".NoKeepWorking\n");
    pair(GS_MEMSWAP, ".MemSwap\n", ".NoMemSwap\n");
    // The setting is the negative one, so the true form is ".NoNesting".
    pair(GS_NONESTING, ".NoNesting\n", ".Nesting\n");
    if (on(ctx, GS_ENV_CHANGED)) o.put(".NoEnvInherit\n");
    if (on(ctx, GS_NOENVMACROS)) o.put(".NoEnvMacros\n");
    if (Symbol *d = looksym(ctx, ".DEFAULT", 40, nullptr)) {
      std::string line = ".Order:  ";
      for (NameListNode *n = static_cast<NameList>(d->value); n != nullptr; n = n->next)
        line += std::string(" ") + n->text;
      o.put(line + "\n");
    }
    if (on(ctx, GS_PERMITCOMMENTS)) o.put(".PermitComments\n");
    if (on(ctx, GS_REBUILD)) {
      const char *label = ctx->default_version;
      if (label != nullptr && *label != 0) {
        // A label may carry its "-v" option prefix, which the directive does not take: "-v2.0" is
        // written as .Rebuild "2.0". Without a label the directive stands alone.
        if (strncasecmp(label, "-v", 2) == 0) label += 2;
        o.put(std::string(".Rebuild \"") + label + "\"\n");
      } else {
        o.put(".Rebuild\n");
      }
    }
    if (given(ctx, GS_RENAMETEMP))
      o.put(std::string(".RenameTemp ") + (ctx->lis_pattern != nullptr ? ctx->lis_pattern : "") + "\n");
    // One directive stands for both settings, so it is written only if both were given.
    if (given(ctx, GS_NO_BUILTINS) && given(ctx, GS_NO_INIFILE)) o.put(".RejectInitFile\n");
    if (given(ctx, GS_SHELL)) {
      // An explicit off, a shell with its text and a plain on are three different directives.
      if (!QUERYGLOBALSETTING(ctx, GS_SHELL)) o.put(".NoShell\n");
      else if (ctx->shell_text != nullptr) o.put(std::string(".Shell ") + ctx->shell_text + "\n");
      else o.put(".Shell\n");
    }
    if (given(ctx, GS_SILENT)) o.put(".Silent\n");
    pair(GS_SYSTEM, ".System\n", ".NoSystem\n");
    pair(GS_REMAKE, ".VolatileTargs\n", ".NoVolatileTargs\n");
    pair(GS_UNIXPATHS, ".UnixPaths\n", ".NoUnixPaths\n");
    failed += o.failed;
  }
  {
    Out o{w};
    o.put("\n\n# ");
    o.put(MSGCAT_GETS(1, 677, "Archive Directives:"));
    o.put("  ");
    o.put(MSGCAT_GETS(1, 678, ".ArcFile, .Archive, .Library, .Override, .ZipFile"));
    o.put("\n#\n");
    HashIter it{};
    for (Symbol *s = nextsym(ctx, 21, &it); s != nullptr; s = nextsym(ctx, 21, &it)) {
      auto *d = static_cast<DeclRecord *>(s->value);
      if (d == nullptr) continue;
      std::string cs = std::string(d->nocase == 1 ? "NO" : "") + "CASE ";
      // The kind is matched as a whole value, so a record of any other kind writes nothing.
      switch (d->kind) {
        case 16: o.put(".ZipFile " + cs + s->name + "\n"); break;
        case 1: o.put(std::string(".Override ") + s->name + "\n"); break;
        case 2: {
          // The option gets a dash if it lacks one, and "-r" is used when there is none. For x.lib
          // with "ar" and "rv" the line is ".Archive x.lib(ar -rv)".
          std::string opt = d->two != nullptr ? d->two : "";
          std::string line = std::string(".Archive ") + s->name + "(" + (d->one != nullptr ? d->one : "");
          if (!opt.empty()) line += " " + (opt[0] == '-' ? opt : "-" + opt) + ")\n";
          else line += " -r)\n";
          o.put(line);
          break;
        }
        case 4: o.put(".Library " + cs + s->name + "\n"); break;
        case 8: o.put(".ArcFile " + cs + s->name + "\n"); break;
        default: break;
      }
    }
    failed += o.failed;
  }
  {
    Out o{w};
    WriteFootprintMethods(ctx, footprint_line, &o);
    failed += o.failed;
  }
  {
    Out o{w};
    header(o, MSGCAT_GETS(1, 675, "Path and Source directives"), ":\n#\n");
    HashIter it{};
    for (Symbol *s = nextsym(ctx, 22, &it); s != nullptr; s = nextsym(ctx, 22, &it)) {
      // The directories become one list joined by semicolons: a and b for .c give ".SOURCE a;b
      // .c".
      std::string dirs;
      for (NameListNode *n = static_cast<NameList>(s->value); n != nullptr; n = n->next)
        dirs += (dirs.empty() ? "" : ";") + std::string(n->text);
      o.put(".SOURCE " + dirs + " " + s->name + "\n");
    }
    failed += o.failed;
  }
  return failed;
}

int WriteJobTargets(GlobalSymTab *ctx, const char *target, Symbol *rule, int with_cd,
                    JobWriter *w, NameList *done) {
  Out o{w};
  write_with_dos(ctx, o, target, rule, with_cd != 0, done);
  // The special targets follow the main one and are written only if they have a rule. They get no
  // %cd line, and targets named by their "%do" lines are not followed.
  for (const char *special : {".PROLOG", ".EPILOG", ".INIT", ".DEINIT"}) {
    Symbol *r = looksym(ctx, special, 10, nullptr);
    if (r != nullptr && !o.failed) write_target(ctx, o, special, r, false);
  }
  return o.failed ? 1 : 0;
}

int WriteJobMacros(GlobalSymTab *ctx, JobWriter *w, int skip_level3, int only_referenced) {
  Out o{w};
  header(o, MSGCAT_GETS(1, 679, "Macro Definitions"), ":\n#\n");
  HashIter it{};
  for (Symbol *s = nextsym(ctx, 1, &it); s != nullptr && !o.failed; s = nextsym(ctx, 1, &it)) {
    // Symbols with attribute 3 are left out when the caller asks for it, whether they are
    // referenced or not.
    if (skip_level3 && bigset_member(3, &s->attrs)) continue;
    // The keep-unreferenced setting overrides the caller's wish for referenced macros only.
    if (only_referenced && !QUERYGLOBALSETTING(ctx, GS_KEEP_UNREF_MACROS) &&
        !bigset_member(ATTR_MASTER_REF, &s->attrs))
      continue;
    // The stored value is written as it is, without expansion, so references inside it are left
    // for the slave. A macro without a value becomes "NAME=".
    o.put(std::string(s->name) + "=" + (s->value != nullptr ? static_cast<char *>(s->value) : "") + "\n");
  }
  return o.failed ? 1 : 0;
}
