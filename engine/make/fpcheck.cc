// Gathering and comparing the footprints of an executable's parts.
#include "engine/make/fpcheck.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/filesys.h"
#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/make/footprint.h"
#include "engine/make/fprec.h"
#include "engine/make/mkpass.h"
#include "engine/make/omf.h"
#include "engine/make/omffp.h"
#include "engine/make/output.h"
#include "engine/script/symtab.h"

namespace {

bool internals(GlobalSymTab *ctx) { return QUERYGLOBALSETTING(ctx, GS_DEBUG_INTERNALS) != 0; }
// Gives an empty string in place of a null pointer, because the result is passed to a %s format.
const char *indent(GlobalSymTab *ctx) {
  return ctx->debug_indent_ptr != nullptr ? ctx->debug_indent_ptr : "";
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 may have.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts both kinds of slash, whichever comes last: "a/b\c.obj" gives "c.obj". A name without a
// slash comes back whole.
std::string file_part(const std::string &n) {
  size_t slash = n.find_last_of("/\\");
  return slash == std::string::npos ? n : n.substr(slash + 1);
}

// A name as the warnings show it: without directories, cut at its first "=".
std::string shown(const char *name) {
  // A null name becomes an empty string. Only the part before a parenthesis loses its directories:
  // "lib/c.lib(src/m.obj)" is shown as "c.lib(src/m.obj)".
  std::string n = name != nullptr ? name : "";
  size_t paren = n.find('(');
  std::string s = paren == std::string::npos ? file_part(n) : file_part(n.substr(0, paren)) + n.substr(paren);
  size_t eq = s.find('=');
  return eq == std::string::npos ? s : s.substr(0, eq);
}

// Records the disagreeing side of a conflict; the side it disagrees with stays in the merged
// tables, where ReportConflicts looks it up. Without replace the first conflict for a name stands,
// so later ones are dropped.
void conflict(HashTable **conflicts, const char *name, const char *user, int16_t value,
              uint32_t time, bool replace) {
  if (!replace && FootprintFind(*conflicts, name) != nullptr) return;
  FootprintEntry *c = FootprintEnter(conflicts, name);
  if (c == nullptr) return;
  // Only the pointer is stored. It normally comes from DependentKey, so the dependents table must
  // live as long as this one.
  c->user = user;
  c->value = value;
  // A nonzero time marks a source conflict for ReportConflicts; with 0 the value is what counts.
  c->time = time;
}

// State carried from record to record during one library walk. The table pointers are the
// caller's, so what the walk finds goes straight into the merged tables.
struct ScanCtx {
  GlobalSymTab *ctx;
  std::string library;
  std::string module;  // library(module) while one is held
  // Set by the first footprint found in the library and not reset for the next module.
  bool seen = false;
  int status = 16;
  HashTable **deps, **mdefs, **mrefs, **msrcs, **conflicts;
};

// Called for each record of a library. A module is held from its header record until its end
// record or until it is given up, and footprint comments count only while one is held. The record
// body belongs to this function, which frees it on every path.
int scan_record(uint8_t type, uint16_t length, uint8_t *body, void *user) {
  auto *c = static_cast<ScanCtx *>(user);
  int answer = 1;
  uint32_t stamp = 0;
  if (type == OMF_THEADR && c->module.empty()) {
    // Header "m.obj" in library "x.lib" gives "x.lib(m.obj)", the name under which this module's
    // findings are filed.
    c->module = c->library + "(" + CopyLengthPrefixed(length, body) + ")";
  } else if (type == OMF_MODEND || type == OMF_MODEND32) {
    c->module.clear();
  } else if (!c->module.empty() && type == OMF_COMENT) {
    if (IsFootprintComment(type, length, body, &stamp)) {
      c->seen = true;
      // The lowercased name is a temporary, so the merged tables are given the key held in the
      // dependents table, which outlasts this call.
      const char *who = DependentKey(c->deps, lower(c->module).c_str());
      FootprintData d{};
      FootprintCommentItems(length, body, &d.text, &d.defs, &d.refs, &d.srcs);
      if (d.text != nullptr || d.defs != nullptr || d.refs != nullptr || d.srcs != nullptr) c->status = 0;
      MergeDefsRefs(who, d.defs, d.refs, c->mdefs, c->mrefs, c->conflicts);
      if (d.srcs != nullptr) {
        HashIter it{};
        for (HashEntry *e = hashtab_next(d.srcs, &it); e != nullptr; e = hashtab_next(d.srcs, &it))
          AddSourceTime(who, c->msrcs, e->key, static_cast<FootprintEntry *>(hashtab_data(e))->time,
                        c->conflicts);
      }
      FreeFootprintData(&d);
    }
  } else if (!c->module.empty() && (c->seen || type == OMF_SEGDEF || type == OMF_SEGDEF32)) {
    // Gives the module up and answers 2 instead of 1. A segment definition always does this; once
    // some footprint has been seen in the library, any record that is not a comment does too. With
    // module empty, later comments are ignored until the next header.
    c->module.clear();
    answer = 2;
  }
  mem_free(body);
  return answer;
}

}  // namespace

// Enters the name if it is new and returns the table's own copy of it. The other tables keep that
// pointer as their user, so the caller's string may go away but the table may not. Null means the
// table or the entry could not be made.
const char *DependentKey(HashTable **deps, const char *name) {
  NewFootprintTable(deps);
  if (*deps == nullptr) return nullptr;
  HashEntry *e = hashtab_enter(*deps, name);
  return e != nullptr ? e->key : nullptr;
}

// Finds the file for a name and returns its path, or an empty string if there is none. A
// "(member)" suffix is set aside for the search and put back on the result: with "libs" listed for
// ".lib", "x.lib(m.obj)" can become "libs/x.lib(m.obj)".
std::string FindSourceFile(GlobalSymTab *ctx, const std::string &name) {
  std::string member;
  std::string n = name;
  size_t paren = n.find('(');
  if (paren != std::string::npos) {
    member = n.substr(paren);
    n.resize(paren);
  }
  // A name with a directory is taken as it stands and not searched for; a bare name is tried in
  // the current directory first.
  if (n.find('/') != std::string::npos || exists(n.c_str())) return exists(n.c_str()) ? name : "";
  std::vector<std::string> keys;
  size_t dot = n.rfind('.');
  if (dot != std::string::npos) keys.push_back(n.substr(dot));
  // The directories listed for the file's own suffix come before the general .SOURCE list, and the
  // first hit wins.
  keys.emplace_back(".SOURCE");
  for (const std::string &k : keys) {
    Symbol *s = looksym(ctx, k.c_str(), 22, nullptr);
    if (s == nullptr) continue;
    for (NameListNode *d = static_cast<NameList>(s->value); d != nullptr; d = d->next) {
      std::string dir = d->text;
      if (!dir.empty() && dir.back() != '/') dir += '/';
      std::string p = dir + n;
      if (exists(p.c_str())) return p + member;
    }
  }
  return "";
}

void MergeDefsRefs(const char *who, HashTable *defs, HashTable *refs, HashTable **mdefs,
                   HashTable **mrefs, HashTable **conflicts) {
  HashIter it{};
  if (defs != nullptr) {
    for (HashEntry *e = hashtab_next(defs, &it); e != nullptr; e = hashtab_next(defs, &it)) {
      int16_t v = static_cast<FootprintEntry *>(hashtab_data(e))->value;
      FootprintEntry *m = FootprintFind(*mdefs, e->key);
      // The first definition stays as the baseline; a later one with another value is recorded as
      // the conflict.
      if (m != nullptr && m->value != v) conflict(conflicts, e->key, who, v, 0, false);
      if (m == nullptr) {
        m = FootprintEnter(mdefs, e->key);
        m->value = v;
        m->user = who;
      }
      // Catches references merged before their definition. It is enough to test the one kept, as
      // it is the lowest seen while no definition was known.
      FootprintEntry *r = FootprintFind(*mrefs, e->key);
      if (r != nullptr && r->value < v) conflict(conflicts, e->key, r->user, r->value, 0, false);
    }
  }
  // The iterator has run to the end of the definitions and must start afresh for another table.
  it = HashIter{};
  if (refs != nullptr) {
    for (HashEntry *e = hashtab_next(refs, &it); e != nullptr; e = hashtab_next(refs, &it)) {
      int16_t v = static_cast<FootprintEntry *>(hashtab_data(e))->value;
      FootprintEntry *d = FootprintFind(*mdefs, e->key);
      if (d != nullptr && v < d->value) {
        // Replaces a conflict already noted for this name, so the latest reference below the
        // definition is the one reported.
        conflict(conflicts, e->key, who, v, 0, true);
        continue;
      }
      FootprintEntry *had = FootprintFind(*mrefs, e->key);
      // This reference has just passed the check against the definition, and one is already on
      // file, so there is nothing to add.
      if (d != nullptr && had != nullptr) continue;
      // Without a definition yet the lowest reference is kept: a later definition must be
      // checked against it, whatever order the parts come in.
      if (had != nullptr && had->value <= v) continue;
      // Reached for a name without a stored reference, or for a lower value while no definition is
      // known. With references 4 and 2 followed by a definition of 3, keeping 2 reveals the
      // conflict; keeping 4 would hide it.
      FootprintEntry *r = FootprintEnter(mrefs, e->key);
      r->value = v;
      r->user = who;
    }
  }
}

// The first time recorded for a source is the baseline and later ones are compared with it. Times
// 10, 20 and 30 for one header leave 10 in the source table and 20 as its conflict; the 30 is
// dropped. Names are lowercased, so "H.H" and "h.h" are one source.
void AddSourceTime(const char *who, HashTable **msrcs, const char *name, uint32_t time,
                   HashTable **conflicts) {
  std::string key = lower(name);
  FootprintEntry *m = FootprintFind(*msrcs, key.c_str());
  if (m != nullptr) {
    if (m->time != time) conflict(conflicts, key.c_str(), who, 0, time, false);
    return;
  }
  m = FootprintEnter(msrcs, key.c_str());
  if (m == nullptr) return;
  m->time = time;
  m->user = who;
}

// Walks a library and merges the footprints of its modules. A library without any counts as a
// source itself, under its bare file name and with its own file time. The result is that of the
// walk.
int ScanLibraryFootprints(GlobalSymTab *ctx, const char *library, int, const char *contributor,
                          HashTable **deps, HashTable **mdefs, HashTable **mrefs, HashTable **msrcs,
                          HashTable **conflicts, int *add_self) {
  ShowMessage(ctx, MSGCAT_GETS(1, 344, "Scanning %s for footprints.\n"), library);
  ScanCtx c;
  c.ctx = ctx;
  c.library = library;
  c.deps = deps;
  c.mdefs = mdefs;
  c.mrefs = mrefs;
  c.msrcs = msrcs;
  c.conflicts = conflicts;
  int r = OmfWalkFile(library, scan_record, &c);
  if (c.seen) {
    if (add_self != nullptr) *add_self = 0;
  } else {
    // Caches an empty record, so that the next lookup of this path finds it and does not walk the
    // library again.
    StoreCachedFootprint(ctx, library, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    DosTime t = mtime(library, nullptr);
    if (t != 0) AddSourceTime(contributor, msrcs, file_part(library).c_str(), t, conflicts);
    if (add_self != nullptr) *add_self = 0;
  }
  return r;
}

// Goes through the known parts and merges what each contributes: its footprint if that lists
// sources, otherwise its own file time. A part that cannot be found has neither and adds nothing.
void CollectDependentFootprints(GlobalSymTab *ctx, int ignore_path, HashTable **deps,
                                HashTable **mdefs, HashTable **mrefs, HashTable **msrcs,
                                HashTable **conflicts) {
  if (*deps == nullptr) return;
  // Library scans add library(module) names to the table; walk the names present now.
  std::vector<const char *> names;
  HashIter it{};
  for (HashEntry *e = hashtab_next(*deps, &it); e != nullptr; e = hashtab_next(*deps, &it))
    names.push_back(e->key);
  for (const char *who : names) {
    BuildYield(ctx);
    std::string path = FindSourceFile(ctx, who);
    DosTime present = path.empty() ? 0 : mtime(path.c_str(), nullptr);
    uint16_t method = 0;
    bool have = false, owned = false, scanned = false;
    FootprintData d{};
    if (!path.empty() && GetFootprintMethod(ctx, who, &method) && method != 0) {
      // The cache is keyed by the path found, not by the name in the script.
      Symbol *cached = looksym(ctx, path.c_str(), 18, nullptr);
      if (cached != nullptr) {
        if (internals(ctx))
          ShowMessage(ctx, MSGCAT_GETS(1, 346, "%sFootprint for %s retrieved from cache.\n"), indent(ctx),
                      path.c_str());
        auto *r = static_cast<FootprintCacheRecord *>(cached->value);
        // These tables are borrowed from the cache record; owned stays false so they are not freed
        // at the end of the round.
        d = FootprintData{r->stamp, r->text, r->defs, r->refs, r->srcs};
        have = true;
      } else if (IsOmfLibraryFile(path.c_str())) {
        int add_self = 1;
        ScanLibraryFootprints(ctx, path.c_str(), ignore_path, who, deps, mdefs, mrefs, msrcs,
                              conflicts, &add_self);
        // The scan has already merged everything this library contributes, so its file time must
        // not be added again below.
        scanned = true;
      } else {
        if (internals(ctx))
          ShowMessage(ctx, MSGCAT_GETS(1, 345, "%sReading footprint from %s\n"), indent(ctx), path.c_str());
        if (ReadFootprint(method, path.c_str(), &d.stamp, &d.text, &d.defs, &d.refs, &d.srcs) == 0) {
          // The tables are left to the cache from here on, which is why this path does not set
          // owned.
          StoreCachedFootprint(ctx, path.c_str(), 0, nullptr, d.stamp, d.text, d.defs, d.refs, d.srcs);
          have = true;
        } else {
          // A failed read may have filled in some of the data, and no cache record holds it, so it
          // is freed below.
          owned = true;
        }
      }
    }
    // Without a source list the definitions and references are not merged either, and the part is
    // treated like a file without a footprint.
    if (have && d.srcs != nullptr) {
      MergeDefsRefs(who, d.defs, d.refs, mdefs, mrefs, conflicts);
      HashIter si{};
      for (HashEntry *e = hashtab_next(d.srcs, &si); e != nullptr; e = hashtab_next(d.srcs, &si))
        AddSourceTime(who, msrcs, e->key, static_cast<FootprintEntry *>(hashtab_data(e))->time, conflicts);
    } else if (!scanned && present != 0) {
      // With ignore_path, "lib/a.obj" is filed as "a.obj", so copies in different directories are
      // compared as the same source.
      std::string key = ignore_path ? file_part(who) : std::string(who);
      AddSourceTime(who, msrcs, key.c_str(), present, conflicts);
    }
    if (owned) FreeFootprintData(&d);
  }
}

// Names the target as user of entries that have none. It belongs before ReportConflicts, which
// would otherwise print an empty name for them. The target's name is lowercased and entered among
// the dependents.
void FillMissingUsers(const char *target, HashTable **deps, HashTable **mdefs, HashTable **mrefs,
                      HashTable **conflicts) {
  const char *who = DependentKey(deps, lower(target).c_str());
  for (HashTable **t : {mdefs, mrefs, conflicts}) {
    if (*t == nullptr) continue;
    HashIter it{};
    for (HashEntry *e = hashtab_next(*t, &it); e != nullptr; e = hashtab_next(*t, &it)) {
      auto *fe = static_cast<FootprintEntry *>(hashtab_data(e));
      if (fe->user == nullptr) fe->user = who;
    }
  }
}

// Prints one warning for each recorded conflict, pairing it with the baseline from the source
// table or the definition table. Conflicts do not fail the build here: the result is 0 whatever
// was found.
int ReportConflicts(GlobalSymTab *ctx, HashTable *, HashTable *mdefs, HashTable *msrcs,
                    HashTable *conflicts) {
  if (conflicts == nullptr) return 0;
  HashIter it{};
  for (HashEntry *e = hashtab_next(conflicts, &it); e != nullptr; e = hashtab_next(conflicts, &it)) {
    auto *c = static_cast<FootprintEntry *>(hashtab_data(e));
    bool source = c->time != 0;
    FootprintEntry *first = FootprintFind(source ? msrcs : mdefs, e->key);
    if (first == nullptr) {
      if (source)
        ShowAlways(ctx, MSGCAT_GETS(1, 382, "INTERNAL ERROR: consistent reference to %s not found.\n"), e->key);
      else
        ShowAlways(ctx, MSGCAT_GETS(1, 381, "INTERNAL ERROR: consistent reference to %s not found.\n"), e->key);
      // A conflict without its baseline cannot be described, so it is reported as an internal
      // error and the walk goes on.
      continue;
    }
    std::string first_text, other_text;
    if (source) {
      DosTime a = first->time;
      first_text = dostime_text(&a);
      DosTime b = c->time;
      other_text = dostime_text(&b);
    } else {
      first_text = std::to_string(first->value);
      other_text = std::to_string(c->value);
    }
    std::string name = shown(e->key), who1 = shown(first->user), who2 = shown(c->user);
    // The five texts may total 999 characters, with 25 more allowed for the fixed wording. A
    // longer entry ends the report, including the conflicts that would follow it.
    if (name.size() + who1.size() + who2.size() + first_text.size() + other_text.size() + 25 > 1024)
      break;
    if (source) {
      ShowMessage(ctx, MSGCAT_GETS(1, 347, "\nWARNING: %s and %s were built from\ndifferent versions of %s\n\n"),
                  who1.c_str(), who2.c_str(), name.c_str());
      ShowMessage(ctx, MSGCAT_GETS(1, 349, "    %s  %s  used in %s\n"), first_text.c_str(), name.c_str(),
                  who1.c_str());
      ShowMessage(ctx, MSGCAT_GETS(1, 349, "    %s  %s  used in %s\n"), other_text.c_str(), name.c_str(),
                  who2.c_str());
    } else {
      ShowMessage(ctx, MSGCAT_GETS(1, 348, "\nWARNING: %s and %s were built with different assumptions about %s.\n\n"),
                  who1.c_str(), who2.c_str(), name.c_str());
      ShowMessage(ctx, MSGCAT_GETS(1, 350, "    %s defines %s\n    but %s refers to %s\n\n"), who1.c_str(),
                  first_text.c_str(), who2.c_str(), other_text.c_str());
    }
  }
  return 0;
}
