// Data-name reference analysis (see cobnames.h).
#include "cobnames.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "cob232lx.h"
#include "cobcopy.h"
#include "cobfiles.h"
#include "cobolst1.h"
#include "repository/commonst.h"
#include "repository/velt.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"

namespace {

// Call-site numbers of the reporting store operations.
enum : int16_t {
  kSiteUnresolved = 4140,
  kSiteTransaction = 4141,
  kSiteMnemonic = 4142,
  kSiteLiteralRelate = 4143,
};

// Limit in bytes on the qualified name text, separating spaces included.
constexpr size_t kQualifiedMax = 80;

// Null until cobolst1_data_names makes the table, and null again after cobolst1_names_reset, so
// readers test it first. The nodes held in by_name, in DataName::parent and in the lookup state
// belong to this tree and go with it.
KP_TREE names = nullptr;
// The nodes of each name in the order they were entered (the table's order for equal names),
// so that a qualified lookup looks only at the candidates below its outermost qualifier.
std::unordered_map<std::string, std::vector<KP_TNODE *>> by_name;
// Raised before it is used, so the first entry gets 1 and a larger number means a later entry.
int32_t next_seq = 0;

// The nodes of a name entered within (after, last].
void nodes_within(const std::vector<KP_TNODE *> &nodes, int32_t after, int32_t last, std::vector<KP_TNODE *> &out) {
  // The binary search relies on the vector being in rising seq order, which holds because each
  // node is appended with the newest number. The lower bound is exclusive, so a group is not found
  // within its own range: for a group with seq 4 and last 9, the nodes numbered 5 to 9 are taken.
  auto it = std::upper_bound(nodes.begin(), nodes.end(), after,
                             [](int32_t v, KP_TNODE *n) { return v < data_name(n)->seq; });
  for (; it != nodes.end() && data_name(*it)->seq <= last; ++it) out.push_back(*it);
}

// Lookup state kept between a lookup and the next-qualifier calls.
struct Lookup {
  std::vector<std::string> words;  // data name, then its qualifiers
  // Index into words; since word 0 is the data name itself, 0 can stand for no qualifier handed
  // out.
  size_t word = 0;                 // the qualifier handed out last (0: none yet)
  // The node the next-qualifier call climbs from. Null ends the walk.
  KP_TNODE *result = nullptr;
  bool valid = false;
} lookup;

std::string qualified;  // the qualified name text being built
// Tested only against ROLE_CALLS, in which case ROLE_REFERENCES means the calls relationship
// instead of references.
int16_t call_mode = 0;

// These are private copies owned by the list; cobolst1_forget_operands frees them.
std::vector<KP_SYMBOL *> remembered;  // newest first

struct CopyName {
  std::string text;
  int16_t role, cls;
  // Record of the COPY construct the name belongs to; 0 until operation 2 sets it, and a name left
  // at 0 gets no relationship.
  uint32_t construct;
};
std::vector<CopyName> copy_names;
// Index in copy_names of the first name entered after the mark; used only while copy_marked is
// set.
size_t copy_mark = 0;
bool copy_marked = false;
uint32_t copy_construct = 0;

bool stopped() { return kp_maxsev >= 10; }
bool storing() { return cob.db != nullptr && !stopped(); }

// Splits at runs of spaces. Leading, trailing and doubled spaces yield no empty words, so "A  B "
// gives "A" and "B", and a blank text gives an empty vector.
std::vector<std::string> split(const char *text) {
  std::vector<std::string> w;
  const char *p = text;
  while (*p) {
    while (*p == ' ') ++p;
    const char *s = p;
    while (*p && *p != ' ') ++p;
    if (p > s) w.emplace_back(s, p - s);
  }
  return w;
}

void add_pending(uint32_t record, DB_TYPE *type) { cobolst1_add_pending(&cob.pending, record, type, 1); }

// Gives the relationship as seen from the program or statement towards the operand, which is why
// several cases take the inverse of an "is ... by" type. A role without a case, ROLE_CALLS among
// them, gives null, and callers must test for that.
DB_TYPE *role_relationship(int16_t role) {
  VeltModel &m = ConstructModel;
  switch (role) {
    case ROLE_MODIFIES: return m.modifies;
    case ROLE_REFERENCES: return call_mode == ROLE_CALLS ? m.isCalledBy->inverse : m.references;
    case ROLE_UPDATES: return m.updates;
    case ROLE_LINKS:
    case ROLE_LINKS_QUIET: return m.isLinkedToBy->inverse;
    case ROLE_READS: return m.reads;
    case ROLE_TRANSFERS: return m.isTransferredToBy->inverse;
    case ROLE_RETURNS: return m.isReturnedToBy;
    default: return nullptr;
  }
}

// The class of a token from its code in the running grammar.
int16_t token_class(const KP_SYMBOL *t) {
  if (t->code == cob232lx_class_code[CLS_NUMBER]) return OC_NUMBER;
  if (t->code == cob232lx_class_code[CLS_QUOTATION]) return OC_LITERAL;
  if (t->code == cob232lx_class_code[CLS_IDENT]) return OC_IDENTIFIER;
  return 0;
}

// Climbs the parent links to the entry without a parent, which for a record of a file is the FD
// entry. Null in gives null out.
KP_TNODE *top_level(KP_TNODE *n) {
  while (n && data_name(n)->parent) n = data_name(n)->parent;
  return n;
}

// The first word of a record's key.
std::string key_word(uint32_t record) {
  char key[1024] = {};
  // A failed read gives an empty name, which callers then look up like any other.
  if (!db_read(cob.db, record, key, nullptr, 0)) return "";
  const char *b = strchr(key, ' ');
  return b ? std::string(key, b - key) : std::string(key);
}

// The list from db_findrel ends with a zero record and has to be released; a null list counts as
// 0.
size_t count_related(DB_TYPE *type, uint32_t record) {
  size_t n = 0;
  if (uint32_t *list = db_findrel(cob.db, type, record)) {
    for (uint32_t *p = list; *p; ++p) ++n;
    db_freeresult(list);
  }
  return n;
}

std::vector<uint32_t> related(DB_TYPE *type, uint32_t record) {
  std::vector<uint32_t> v;
  if (uint32_t *list = db_findrel(cob.db, type, record)) {
    for (uint32_t *p = list; *p; ++p) v.push_back(*p);
    db_freeresult(list);
  }
  return v;
}

// A target named by a quoted literal of a CICS command: the Program's relationship and the
// statement's pending link.
int16_t relate_literal_target(uint32_t target, int16_t role, int16_t cls) {
  DB_TYPE *rel = role_relationship(role);
  // Nothing to relate is not a failure: 1 is returned, and 0 is kept for a relationship that could
  // not be stored.
  if (!rel || !target) return 1;
  // File targets get no relationship from the Program here, just the pending link below.
  if (cls != OC_FILE && cob.program) {
    if (!commonst_relate_once(cob.db, rel, cob.program, target)) {
      commonst_report_relate_failure(cob.db, 7, cob.program, target, rel, kSiteLiteralRelate);
      return 0;
    }
  }
  // The quiet role stores the same Program relationship as ROLE_LINKS but leaves the statement
  // without a link.
  if (role != ROLE_LINKS_QUIET) add_pending(target, rel);
  return 1;
}

}  // namespace

// ---- the table and its lookup ---------------------------------------------------------------

KP_TREE cobolst1_data_names() {
  if (!names) names = kp_tinit();
  return names;
}

// Enters a name and keeps the numbering that qualified lookup depends on. A parent must already be
// in the table, and a group's descendants should be entered before the next entry outside it,
// since the range from seq to last stands for what lies below the group.
KP_TNODE *cobolst1_add_data_name(const char *name, const DataName &entry) {
  if (!name) return nullptr;
  DataName d = entry;
  d.seq = d.last = ++next_seq;
  KP_TNODE *node = kp_tstore(cobolst1_data_names(), name, &d, sizeof d, 1);
  if (!node) return nullptr;
  // Every group above the new entry now reaches as far as this entry. With an FD as 1, its record
  // as 2 and an item of that record as 3, storing the item sets last to 3 in both the record and
  // the FD.
  for (KP_TNODE *p = d.parent; p; p = data_name(p)->parent) data_name(p)->last = d.seq;
  // Appending keeps the vector in seq order, which the binary search in nodes_within requires.
  by_name[name].push_back(node);
  return node;
}

KP_TNODE *cobolst2_find_data_name(const char *name, int16_t first) {
  // Continues from the previous result: climbs to the nearest group above it that bears the next
  // qualifier, skipping groups not named. After "A B C" has found A, the next two calls give its B
  // and then its C, and the third gives null.
  if (!first) {
    if (!lookup.valid || !lookup.result) return nullptr;
    if (lookup.word + 1 >= lookup.words.size()) {
      // Clearing the result makes further calls return null as well, until a new name is looked
      // up.
      lookup.result = nullptr;
      return nullptr;
    }
    const std::string &w = lookup.words[++lookup.word];
    KP_TNODE *n = data_name(lookup.result)->parent;
    while (n && w != n->key) n = data_name(n)->parent;
    lookup.result = n;
    return n;
  }
  // Every new lookup discards the old state, even when it finds nothing, so another name must not
  // be looked up in the middle of a walk over qualifiers.
  lookup = Lookup();
  if (!name || !names) return nullptr;
  lookup.words = split(name);
  lookup.valid = true;
  if (lookup.words.empty()) return nullptr;
  auto same = by_name.find(lookup.words[0]);
  if (same == by_name.end()) return nullptr;
  // An unqualified name takes the earliest entry of that name; equal names are not reported as
  // ambiguous.
  if (lookup.words.size() == 1) return lookup.result = same->second.front();
  // A candidate can match only below a node of the outermost qualifier.
  auto outer = by_name.find(lookup.words.back());
  if (outer == by_name.end()) return nullptr;
  std::vector<KP_TNODE *> candidates;
  // The range test narrows the candidates to those below the outermost qualifier; whether the
  // qualifiers between them match is decided by the climb further down.
  for (KP_TNODE *a : outer->second) nodes_within(same->second, data_name(a)->seq, data_name(a)->last, candidates);
  if (outer->second.size() > 1) {
    // Groups of the same name may lie within each other and give a node twice. Sorting by seq
    // brings the duplicates together for unique and restores entry order, which decides ties. With
    // one outer group the list is already in order.
    std::sort(candidates.begin(), candidates.end(),
              [](KP_TNODE *x, KP_TNODE *y) { return data_name(x)->seq < data_name(y)->seq; });
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }
  // Number of qualifiers. The vectors below have a slot for each, holding the count of unnamed
  // groups skipped by the time that qualifier matched.
  const size_t nq = lookup.words.size() - 1;
  const size_t slots = (strlen(name) + 3) / 2;
  // 0x7FFF stands for no match so far, so the first candidate that matches is better in every
  // slot.
  std::vector<int16_t> best(slots > nq ? slots : nq, 0x7FFF), current(best.size(), 0x7FFF);
  // Picks the candidate whose qualifiers lie nearest. For "X G", an X below H below G skips one
  // group and scores 1; a later X directly below G scores 0 and replaces it. Had both scored the
  // same, the earlier one would have stayed.
  for (KP_TNODE *node : candidates) {
    int16_t k = 0;
    size_t j = 0;
    bool matched = false;
    for (KP_TNODE *a = data_name(node)->parent;;) {
      // Gives up at the top of the hierarchy, or as soon as more groups were skipped than the best
      // candidate needed for this qualifier. A candidate that does match is therefore no worse
      // than the best in any slot.
      if (!a || k > best[j]) break;
      if (lookup.words[j + 1] == a->key) {
        current[j] = k;
        a = data_name(a)->parent;
        if (++j == nq) {
          matched = true;
          break;
        }
      } else {
        ++k;
        a = data_name(a)->parent;
      }
    }
    if (!matched) continue;
    bool better = false;
    for (size_t s = 0; s < nq; ++s)
      if (best[s] > current[s]) better = true;
    if (better) lookup.result = node;
    // Can be copied without testing better: a matched candidate that is not better has equal
    // counts in every slot.
    for (size_t s = 0; s < nq; ++s) best[s] = current[s];
  }
  return lookup.result;
}

int16_t cobolst1_name_resolves(const char *name) {
  // A file name resolves from its SELECT on, before its FD enters it in the table.
  return cobolst2_find_data_name(name, 1) || cobolst1_file_known(name) ? 1 : 0;
}

void cobolst2_reference_qualifiers(const char *, bool skip_files) {
  // Works on the state left by the last lookup, not on the name passed, so it must follow a
  // successful cobolst2_find_data_name with no other lookup between them.
  while (KP_TNODE *q = cobolst2_find_data_name(nullptr, 0)) {
    DataName *d = data_name(q);
    d->flags |= DN_REFERENCED;
    // A skipped file has still been marked referenced above; only its link is left out.
    if (!(skip_files && (d->flags & DN_FILE))) add_pending(d->record, ConstructModel.references);
  }
}

uint32_t cobolst2_unresolved_operand(const char *name) {
  if (!name || !name[0]) return 0;
  // System variables are tried first, so that a known one is not stored as an unresolved object.
  if (uint32_t sv = db_find(cob.db, ConstructModel.SystemVariable, name, nullptr, 0)) return sv;
  return commonst_find_or_store_checked(cob.db, ConstructModel.UnresolvedObject, name, nullptr, 0, 7,
                                        kSiteUnresolved);
}

// ---- qualified names -------------------------------------------------------------------------

int16_t cobolst1_qualify(KP_SYMBOL *word, int16_t first) {
  if (!cob.db || !word || !word->text) return 1;
  if (first) {
    // An overlong first word is cut to the limit, whereas a qualifier that does not fit is dropped
    // whole. After 75 bytes, a qualifier of 4 still fits (75 + 1 + 4 = 80) and one of 5 does not.
    qualified.assign(word->text, strnlen(word->text, kQualifiedMax));
  } else if (qualified.size() + 1 + strlen(word->text) <= kQualifiedMax) {
    qualified += ' ';
    qualified += word->text;
  }
  return 1;
}

int16_t cobolst1_set_qualified(KP_SYMBOL *entry) {
  if (cob.db && entry && !qualified.empty()) cob232lx_settext(entry, qualified.c_str());
  return 1;
}

int16_t cobolst1_is_quoted(const char *text) {
  if (!text) return 0;
  size_t n = strlen(text);
  // The length test keeps a lone quote character from counting as its own closing quote. Both ends
  // must be the same character.
  return n >= 2 && (text[0] == '\'' || text[0] == '"') && text[n - 1] == text[0] ? 1 : 0;
}

int16_t cobolst1_unquote(KP_SYMBOL *token) {
  if (token && cobolst1_is_quoted(token->text)) {
    size_t n = strlen(token->text);
    // Shortens the text in place; source and destination overlap, hence memmove. For 'ABC' with
    // its quotes, n is 5: three bytes move down and the terminator goes to index 3.
    memmove(token->text, token->text + 1, n - 2);
    token->text[n - 2] = '\0';
  }
  return 1;
}

// ---- operands --------------------------------------------------------------------------------

int16_t cobolst2_set_call_mode(int16_t mode) {
  call_mode = mode;
  return 1;
}

int16_t cobolst1_literal(KP_SYMBOL *literal) {
  if (stopped()) return 0;
  if (!cob.db || !literal || !literal->text) return 1;
  uint32_t rec = commonst_store_literal(cob.db, literal->text);
  if (!rec) return 0;
  add_pending(rec, ConstructModel.references);
  return 1;
}

// Settles the operand's class first, from operand_class in CICS and report mode and otherwise from
// the token. Quoted targets and literals are stored directly; an identifier is looked up in the
// data-name table, and one not found there becomes a system variable or unresolved object. A
// resolved item gets marks for the end of the source as well as pending links for the statement.
int16_t cobolst2_reference(KP_SYMBOL *operand, int16_t role, int16_t operand_class) {
  if (stopped() || cob.pre_registered) return 0;
  if (!operand || !operand->text || !cob.db) return 1;
  VeltModel &m = ConstructModel;
  int16_t cls = 0;
  bool chosen = false;
  if (cob232lx_mode & (LXM_CICS | LXM_REPORT)) {
    const bool quoted = cobolst1_is_quoted(operand->text) != 0;
    switch (operand_class) {
      case OC_PROGRAM:
        if (quoted) return relate_literal_target(cobolst2_program_target(operand, 0), role, operand_class);
        // A target named by a data item is handled as an identifier, while operand_class keeps its
        // value and still passes the class test before the lookup.
        cls = OC_IDENTIFIER;
        break;
      case OC_FILE:
        if (quoted) {
          cobolst1_unquote(operand);
          return relate_literal_target(cobolst2_fctdd_name(operand, role), role, operand_class);
        }
        cls = OC_IDENTIFIER;
        break;
      case OC_TRANSACTION:
        if (quoted) {
          cobolst1_unquote(operand);
          uint32_t t = commonst_find_or_store_checked(cob.db, m.CICSTransaction, operand->text, nullptr, 0, 7,
                                                      kSiteTransaction);
          if (!t) return 0;
          return relate_literal_target(t, role, operand_class);
        }
        cls = OC_IDENTIFIER;
        break;
      default:
        if (role != ROLE_MODIFIES && role != ROLE_REFERENCES) return 1;
        cls = operand_class;
        // The class given is the operand's class: it is no restriction of the lookup.
        operand_class = OC_BY_TOKEN;
        break;
    }
    // Keeps token_class from replacing the class settled here. The next line also writes that
    // class into the caller's token.
    chosen = true;
    operand->code = cls;
  } else if (call_mode == ROLE_CALLS && operand_class == OC_CALL_TARGET) {
    if (!cobolst1_is_quoted(operand->text)) {
      // CALL identifier: the program is named at run time; the operand is a data item read.
      call_mode = 0;
      int16_t r = cobolst2_reference(operand, ROLE_REFERENCES, OC_BY_TOKEN);
      // Call mode was off during the nested call so that ROLE_REFERENCES gave references and not
      // calls; it has to be restored for the operands that follow.
      call_mode = ROLE_CALLS;
      return r;
    }
    uint32_t target = cobolst2_program_target(operand, 1);
    // The stored relationship runs from the called program to the caller, while the statement's
    // link below names the target and so takes the inverse.
    if (target && cob.program) commonst_relate_once(cob.db, m.isCalledBy, target, cob.program);
    add_pending(target, m.isCalledBy->inverse);
    return 1;
  }
  if (!chosen) cls = token_class(operand);
  if (cls == OC_NUMBER || cls == OC_LITERAL) return cobolst1_literal(operand);
  if (cls != OC_IDENTIFIER) return 1;
  if (operand_class != OC_BY_TOKEN && operand_class != OC_PROGRAM && operand_class != OC_FILE &&
      operand_class != OC_TRANSACTION)
    return 1;
  DB_TYPE *rel = role_relationship(role);
  const bool file = operand_class == OC_FILE;
  if (KP_TNODE *node = cobolst2_find_data_name(operand->text, 1)) {
    DataName *d = data_name(node);
    uint32_t target = d->record;
    if (role == ROLE_MODIFIES) {
      // A condition name holds no storage, so setting it changes the item it belongs to. With an
      // 88 EOF-YES under EOF-SW, modifying EOF-YES marks EOF-YES referenced and EOF-SW modified,
      // and the modifies link goes to EOF-SW.
      if (d->level == 88) {
        d->flags |= DN_REFERENCED;
        add_pending(d->record, m.references);
        if (!d->parent) return 0;
        d = data_name(d->parent);
        target = d->record;
      }
      d->flags |= DN_MODIFIED;
    } else if (role == ROLE_REFERENCES || role == ROLE_UPDATES || role == ROLE_READS) {
      d->flags |= DN_REFERENCED;
    }
    if (rel && role != ROLE_LINKS_QUIET) {
      add_pending(target, rel);
      if (file) add_pending(target, m.references);
    }
    // Modifies and references are left out because the marks set above give the Program those
    // relationships in cobolst1_relate_data_names. Other roles have no mark and must be related
    // now.
    if (rel && rel != m.modifies && rel != m.references && cob.program)
      commonst_relate_once(cob.db, rel, cob.program, target);
    // Relies on the lookup made above being the latest one.
    cobolst2_reference_qualifiers(operand->text, false);
    return 1;
  }
  uint32_t target = cobolst2_unresolved_operand(operand->text);
  if (!target) return 1;
  // An unresolved name has no table entry to carry marks, so all its Program relationships,
  // modifies and references included, are stored at once.
  if (rel && cob.program) {
    commonst_relate_once(cob.db, rel, cob.program, target);
    if (file) commonst_relate_once(cob.db, m.references, cob.program, target);
  }
  if (rel && role != ROLE_LINKS_QUIET) {
    add_pending(target, rel);
    if (file) add_pending(target, m.references);
  }
  return 1;
}

int16_t cobolst2_plain_reference(KP_SYMBOL *operand, int16_t operand_class) {
  if (cob.pre_registered || !operand || !operand->text) return 0;
  if (!storing()) return 1;
  uint32_t target = 0;
  if (operand_class == OC_IDENTIFIER) {
    if (KP_TNODE *node = cobolst2_find_data_name(operand->text, 1)) {
      target = data_name(node)->record;
      // Marks the qualifier groups; the item itself gets a link but no mark from this call.
      cobolst2_reference_qualifiers(operand->text, false);
    } else {
      target = cobolst2_unresolved_operand(operand->text);
    }
  } else if (operand_class == OC_NUMBER) {
    target = commonst_store_literal(cob.db, operand->text);
  }
  add_pending(target, ConstructModel.references);
  return 1;
}

int16_t cobolst2_index_reference(KP_SYMBOL *operand, int16_t index) {
  if (!storing() || cob.pre_registered || !operand || !operand->text) return 1;
  KP_TNODE *node = cobolst2_find_data_name(operand->text, 1);
  if (!node) return 1;
  VeltModel &m = ConstructModel;
  // Index names are reached through the database from the table item's record. No table entry is
  // marked for them, so the Program's relationships are stored here too.
  for (uint32_t ix : related(m.indexes->inverse, data_name(node)->record)) {
    add_pending(ix, m.modifies);
    if (cob.program) commonst_relate_once(cob.db, m.modifies, cob.program, ix);
    if (!index) {
      add_pending(ix, m.references);
      if (cob.program) commonst_relate_once(cob.db, m.references, cob.program, ix);
    }
  }
  return 1;
}

int16_t cobolst1_remember_operand(KP_SYMBOL *operand) {
  if (cob.pre_registered || !operand) return 1;
  KP_SYMBOL *copy = kp_newsym();
  *copy = *operand;
  copy->next = copy->prev = nullptr;
  // The text is duplicated and the list links are cut, so the copy does not depend on the parser's
  // token.
  copy->text = kp_strdup(operand->text ? operand->text : "");
  remembered.insert(remembered.begin(), copy);
  return 1;
}

int16_t cobolst1_forget_operands() {
  for (KP_SYMBOL *s : remembered) kp_freesym(s);
  remembered.clear();
  return 1;
}

int16_t cobolst1_reference_remembered(int16_t role) {
  if (cob.pre_registered) return 0;
  // The list is kept, so the same operands can be referenced again in another role until
  // cobolst1_forget_operands empties it.
  for (KP_SYMBOL *s : remembered) cobolst2_reference(s, role, OC_BY_TOKEN);
  return 1;
}

int16_t cobolst1_mnemonic_name(KP_SYMBOL *name) {
  if (stopped()) return 0;
  if (!cob.db || !name || !name->text) return 1;
  // A name already in the table is refused, whatever kind of entry it is.
  if (names && kp_tfind(names, name->text)) return 0;
  char key[300];
  // The name comes first in the key, and the two codes keep equal names of different programs or
  // files apart.
  snprintf(key, sizeof key, "%s %d %s", name->text, cob.program_code, current_file_code);
  uint32_t rec =
      commonst_store_or_find_checked(cob.db, ConstructModel.MnemonicName, key, nullptr, 0, 7, kSiteMnemonic);
  if (!rec) return 0;
  DataName d{};
  d.record = rec;
  // This mark keeps the entry out of cobolst1_relate_data_names; its declares link is added below
  // instead.
  d.flags = DN_MNEMONIC;
  cobolst1_add_data_name(name->text, d);
  add_pending(rec, ConstructModel.declares);
  return 1;
}

// ---- COPY statement names --------------------------------------------------------------------

int16_t cobolst2_copy_names(KP_SYMBOL *operand, int16_t operation, int16_t values, int16_t operand_class) {
  if (cob.pre_registered) return 1;
  switch (operation) {
    case 1:
      if (!operand || !operand->text) return 0;
      copy_names.push_back({operand->text, values, operand_class, 0});
      break;
    case 2:
      // With one name entered, the mark set and two more entered, the mark is 1 and the names at 1
      // and 2 get the construct. Without a mark all names get it.
      for (size_t i = copy_marked ? copy_mark : 0; i < copy_names.size(); ++i) copy_names[i].construct = copy_construct;
      break;
    // The last COPY construct, not the last construct: a member that an EXEC SQL INCLUDE brings in
    // must not take over the names of the COPY statement before it.
    case 3: copy_construct = cobcopy_last_copy(); break;
    case 4:
      copy_mark = copy_names.size();
      copy_marked = true;
      break;
    case 5:
      // Names are resolved this late because a COPY statement may come before the entries it
      // names. The first lookup gives the item and the following ones its qualifier groups, each
      // marked and related to the construct.
      if (storing()) {
        for (const CopyName &c : copy_names) {
          KP_TNODE *node = cobolst2_find_data_name(c.text.c_str(), 1);
          for (; node; node = cobolst2_find_data_name(nullptr, 0)) {
            DataName *d = data_name(node);
            d->flags |= DN_REFERENCED;
            if (c.construct) commonst_relate_once(cob.db, ConstructModel.references, c.construct, d->record);
          }
        }
      }
      // The list is emptied even when nothing could be stored.
      copy_names.clear();
      copy_marked = false;
      copy_mark = 0;
      break;
    default: break;
  }
  return 1;
}

// Has to run before cobolst1_relate_data_names and cobolst1_dead_data_names, which read the
// referenced marks it sets.
int16_t cobolst1_resolve_copy_names() { return cobolst2_copy_names(nullptr, 5, 0, 0); }

// ---- end of the source -----------------------------------------------------------------------

int16_t cobolst1_relate_data_names(uint32_t program) {
  if (!names || !program || !storing()) return 1;
  VeltModel &m = ConstructModel;
  for (KP_TNODE *n = kp_tfirst(names); n; n = kp_tnext(n)) {
    const DataName *d = data_name(n);
    // What remains is declared by the Program, whether or not it is referenced or modified.
    if (d->flags & (DN_FILE | DN_MNEMONIC)) continue;
    if (d->flags & DN_REFERENCED) commonst_relate_once(cob.db, m.references, program, d->record);
    if (d->flags & DN_MODIFIED) commonst_relate_once(cob.db, m.modifies, program, d->record);
    commonst_relate_once(cob.db, m.declares, program, d->record);
  }
  return 1;
}

// Works in four passes over the whole table, each using marks completed by the one before.
// References are counted in the database, so one stored afterwards has no effect on the result.
int16_t cobolst1_dead_data_names() {
  if (!names || !cob.program || !storing() || cob.pre_registered) return 1;
  VeltModel &m = ConstructModel;
  // 1. What a referenced top-level item renames is referenced.
  for (KP_TNODE *n = kp_tfirst(names); n; n = kp_tnext(n)) {
    const DataName *d = data_name(n);
    if (d->parent || !(d->flags & DN_REFERENCED)) continue;
    // The database returns records but the table is keyed by name, so the entry is found by the
    // first word of the record's key.
    for (uint32_t r : related(m.isRenamedBy->inverse, d->record))
      if (KP_TNODE *e = kp_tfind(names, key_word(r).c_str())) data_name(e)->flags |= DN_REFERENCED;
  }
  // 2. A modified item puts its record in use; so does a referenced one that is referenced by
  // more than its clause relationships.
  static DB_TYPE *VeltModel::*const kClauses[] = {&VeltModel::isRenamedBy, &VeltModel::isRedefinedBy,
                                                  &VeltModel::isRenamedThruBy, &VeltModel::isDescendingKeyOf,
                                                  &VeltModel::isAscendingKeyOf, &VeltModel::isOccursDependingOf};
  for (KP_TNODE *n = kp_tfirst(names); n; n = kp_tnext(n)) {
    const DataName *d = data_name(n);
    bool in_use = false;
    if (d->flags & DN_MODIFIED) {
      in_use = true;
    } else if (d->flags & DN_REFERENCED) {
      size_t refs = count_related(m.references->inverse, d->record), clauses = 0;
      for (auto c : kClauses) clauses += count_related(m.*c, d->record);
      // An item with two references, one from a REDEFINES and one from an OCCURS DEPENDING ON, has
      // 2 against 2 and is not in use by itself; a third reference from a statement makes it so.
      in_use = refs != clauses;
    }
    // The mark goes to the top of the hierarchy, so use of one field keeps its whole record, or
    // the FD above it, from being dead.
    if (in_use) data_name(top_level(n))->flags |= DN_IN_USE;
  }
  // 3. Renaming items are in use; an item shares the use of what redefines it and what it
  // redefines.
  for (KP_TNODE *n = kp_tfirst(names); n; n = kp_tnext(n)) {
    DataName *d = data_name(n);
    // An item already in use is left alone, since copying the mark from a related item below could
    // also clear it.
    if (d->flags & DN_IN_USE) continue;
    if (count_related(m.isRenamedBy->inverse, d->record)) d->flags |= DN_IN_USE;
    std::vector<uint32_t> others = related(m.isRedefinedBy, d->record);
    for (uint32_t r : related(m.isRedefinedBy->inverse, d->record)) others.push_back(r);
    for (uint32_t r : others)
      if (KP_TNODE *e = kp_tfind(names, key_word(r).c_str()))
        d->flags = static_cast<uint16_t>((d->flags & ~DN_IN_USE) | (data_name(e)->flags & DN_IN_USE));
  }
  // 4. Records not in use are dead data.
  for (KP_TNODE *n = kp_tfirst(names); n; n = kp_tnext(n)) {
    const DataName *d = data_name(n);
    if (d->flags & DN_IN_USE) continue;
    const DataName *p = data_name(d->parent);
    // Only two levels are reported: an entry at the top that is not a file, and a record directly
    // below an FD that is not in use. Use of a file's record was marked on the FD, so that is
    // where it is tested. Items deeper down are covered by their record.
    bool dead = (!p && !(d->flags & DN_FILE)) || (p && (p->flags & DN_FILE) && !(p->flags & DN_IN_USE));
    if (dead) commonst_relate_once(cob.db, m.hasDeadData, cob.program, d->record);
  }
  return 1;
}

// Prepares for the next source. by_name and the lookup state hold pointers into the destroyed
// tree, so they must be cleared along with it, and numbering starts again with the empty table.
void cobolst1_names_reset() {
  if (names) kp_tdestroy(names);
  names = nullptr;
  by_name.clear();
  next_seq = 0;
  lookup = Lookup();
  qualified.clear();
  call_mode = 0;
  cobolst1_forget_operands();
  copy_names.clear();
  copy_marked = false;
  copy_mark = 0;
  copy_construct = 0;
}
