// Data item store (see cobitems.h).
#include "cobitems.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cobkey.h"
#include "coblayout.h"
#include "cobnames.h"
#include "cobolst1.h"
#include "repository/commonst.h"
#include "repository/velt.h"
#include "runtime/kpmsg.h"

namespace {

// Stores one laid-out COBOL record at a time in the database and ties CICS maps to the data items
// that hold them. Storing walks the entry chain from the top, finds or creates each record,
// relates it to its group and enters it in the data-name table. The level list carries the current
// group path from one entry to the next. Clauses that name other entries mostly wait in a queue,
// which a call without names, item or type resolves and empties. Map linking relies on the filled
// data-name table, because it finds buffers by name and compares item offsets with field lengths.
enum : int16_t { kMsgMapField = 671, kMsgSaturated = 690 };
enum : int16_t {
  kSiteUnqualified = 4190,
  kSiteItem = 4191,
  kSiteModify = 4192,
  kSiteIndex = 4193,
  kSiteRelateNew = 4194,
  kSiteMapField = 1650,
};

// Ordered by two-digit level, so the slot before an entry's own slot is its group. Slot "00" is
// used for an FD node, which thereby becomes the parent of the 01 entries below it. Null until
// first needed.
KP_OLIST *levels = nullptr;
int16_t match_extra = 0;  // extra attribute bytes of the map being matched  // level "%02d" -> data-name node of the last entry of that level

// One clause waiting for resolution. The names are held as an owned string, so the queue does not
// depend on the life of the entry they came from. The relationship runs from each named record to
// item.
struct PendingName {
  std::string names;
  bool existed;
  uint32_t statement, item;
  DB_TYPE *type;
};
std::vector<PendingName> pending_names;

// Once a message of severity 10 or more has been given, storing and map linking do nothing, and
// queued clauses are dropped instead of resolved.
bool stopped() { return kp_maxsev >= 10; }

void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A value of the 16-bit stored record: one that does not fit is stored as the largest value,
// with a message.
uint16_t fit16(int64_t v, const char *name, const char *what) {
  // A negative value becomes 0 without a message; only the upper end is reported.
  if (v < 0) return 0;
  if (v > 0xFFFF) {
    kp_msg(nullptr, 0, kMsgSaturated, 5, name ? name : "FILLER", what, static_cast<long>(v), 0xFFFF);
    return 0xFFFF;
  }
  return static_cast<uint16_t>(v);
}

// Fills all DF_SIZE bytes, with those no field covers left zero. Level and usage bypass the range
// check, and of usage just the low four bits are kept. A picture of nine characters or more is cut
// to bytes 18 to 26; byte 27 stays zero and ends the text.
void item_data(const DataItem *i, uint8_t *d) {
  memset(d, 0, DF_SIZE);
  put16(d + DF_OFFSET, fit16(i->offset, i->name, "offset"));
  put16(d + DF_LENGTH, fit16(i->length, i->name, "length"));
  put16(d + DF_OCCURS, fit16(i->occurs, i->name, "OCCURS count"));
  put16(d + DF_OCCURS_TO, fit16(i->occursTo, i->name, "OCCURS TO count"));
  put16(d + DF_LEVEL, static_cast<uint16_t>(i->level));
  put16(d + DF_USAGE, static_cast<uint16_t>(i->usage & 0x0F));
  if (i->picture) strncpy(reinterpret_cast<char *>(d + DF_PICTURE), i->picture, DF_PICTURE_MAX);
}

// Copies the zero-terminated result and frees it before returning, so a caller may add or remove
// relationships while it loops over the vector. A null result gives an empty vector.
std::vector<uint32_t> related(DB_TYPE *type, uint32_t record) {
  std::vector<uint32_t> v;
  if (uint32_t *list = db_findrel(cob.db, type, record)) {
    for (uint32_t *p = list; *p; ++p) v.push_back(*p);
    db_freeresult(list);
  }
  return v;
}

std::string key_of(uint32_t record) {
  char key[1024] = {};
  db_read(cob.db, record, key, nullptr, 0);
  return key;
}

std::vector<std::string> words(const char *text) {
  std::vector<std::string> w;
  for (const char *p = text ? text : ""; *p;) {
    while (*p == ' ') ++p;
    const char *s = p;
    while (*p && *p != ' ') ++p;
    // Trailing blanks leave p equal to s at the end of the text, and without this test they would
    // add an empty word. "A  B " gives "A" and "B".
    if (p > s) w.emplace_back(s, p - s);
  }
  return w;
}

// The level list entry of an entry: its node under the level, deeper levels dropped; the
// parent is the node of the entry before it.
KP_TNODE *enter_level(int16_t level, KP_TNODE **parent_out) {
  if (!levels) levels = kp_ocreate(1);
  char key[8];
  KeyText(key, sizeof key).num(level % 100, 2);
  // A new slot starts with a null node, because the table entry needs its parent before it can be
  // created. set_level_node fills the slot afterwards.
  KP_TNODE *none = nullptr;
  KP_ONODE *n = kp_oinsert(levels, key, &none, sizeof none);
  // With 01, 05 and 10 in the list, a second 05 drops 10 and gets the 01 node as its parent. A
  // level 88 after that sorts behind 05 and gets the 05 node. Without the cut, an entry could be
  // attached to a group that has already ended.
  if (n && n->next) kp_odelrange(levels, n->next->key, nullptr);
  *parent_out = n && n->prev ? *static_cast<KP_TNODE **>(n->prev->data) : nullptr;
  return nullptr;
}

void set_level_node(int16_t level, KP_TNODE *node) {
  char key[8];
  KeyText(key, sizeof key).num(level % 100, 2);
  // Only fills a slot that is already there, so enter_level must have run for the same level
  // first.
  if (KP_ONODE *n = kp_ofind(levels, key)) *static_cast<KP_TNODE **>(n->data) = node;
}

void cut_levels(bool under_fd) {
  if (!levels) levels = kp_ocreate(1);
  // Under an FD the cut starts at "01", which keeps the file's node in slot "00" for this record.
  // Otherwise slot "00" goes too, so that a record outside a file does not get the last FD as its
  // parent.
  if (kp_ofirst(levels)) kp_odelrange(levels, under_fd ? "01" : "00", nullptr);
}

DataName table_entry(uint32_t record, KP_TNODE *parent, const DataItem *i, bool existed) {
  DataName d{};
  d.record = record;
  d.parent = parent;
  d.offset = i->offset;
  d.occurs = i->occurs;
  d.length = i->length;
  d.level = i->level;
  // The flag lets later clause handling see that the record was in the database before, and so
  // skip a relationship between two such records.
  d.flags = existed ? DN_EXISTED : 0;
  return d;
}

// Relates a record to one stored just now: no relationship can be there yet, so none is looked
// for along the other record's (possibly long) chain.
void relate_new(DB_TYPE *rel, uint32_t a, uint32_t fresh) {
  commonst_relate_checked(cob.db, rel, a, fresh, 7, kSiteRelateNew);
}

// The table nodes of the entries of the record being stored.
std::vector<std::pair<const DataItem *, KP_TNODE *>> stored;

// REDEFINES of an entry of the same record: the entry it redefines is the nearest earlier one of
// that name (as for its offset), not the first of that name in the table. false when there is
// none in this record.
bool relate_redefined(const DataItem *i, uint32_t record, bool existed) {
  const DataItem *target = nullptr;
  for (const DataItem *p = i->prev; p && !target; p = p->prev)
    if (p->name && strcmp(p->name, i->redefines) == 0) target = p;
  if (!target) return false;
  // Entries are compared by address, not by name, so a duplicate name elsewhere in the record
  // cannot be picked. A target that was skipped while storing has no node here, and the result is
  // then false, which leaves the clause to the queue.
  for (const auto &[item, node] : stored) {
    if (item != target) continue;
    DataName *d = data_name(node);
    // When both records were there before, the relationship is taken to be there as well. One new
    // record on either side is enough to store it.
    if (!((d->flags & DN_EXISTED) && existed)) commonst_relate_once(cob.db, ConstructModel.isRedefinedBy, d->record, record);
    if (i->statement) {
      d->flags |= DN_REFERENCED;
      commonst_relate_once(cob.db, ConstructModel.references, i->statement, d->record);
    }
    return true;
  }
  return false;
}

void queue_clauses(const DataItem *i, uint32_t record, bool existed) {
  VeltModel &m = ConstructModel;
  if (i->redefines && i->redefines[0] && relate_redefined(i, record, existed)) {
    // The REDEFINES is settled, so the other clauses are queued from a copy without it. This keeps
    // the name from being looked up again at the end, where another entry of the same name could
    // be found. With redefines null the recursion goes just one level deep.
    DataItem copy = *i;
    copy.redefines = nullptr;
    return queue_clauses(&copy, record, existed);
  }
  const struct {
    const char *names;
    DB_TYPE *type;
  } clauses[] = {{i->dependingOn, m.isOccursDependingOf}, {i->ascendingKeys, m.isAscendingKeyOf},
                 {i->descendingKeys, m.isDescendingKeyOf}, {i->redefines, m.isRedefinedBy},
                 {i->renames, m.isRenamedBy}, {i->renamesThru, m.isRenamedThruBy}};
  for (const auto &c : clauses)
    if (c.names && c.names[0]) cobofset_pending_names(i->statement, c.names, record, c.type, existed ? 1 : 0);
}

void store_indexes(const DataItem *i, uint32_t record) {
  VeltModel &m = ConstructModel;
  std::vector<std::string> list = words(i->indexNames);
  for (auto w = list.rbegin(); w != list.rend(); ++w) {
    const char *name = w->c_str();
    uint32_t unqualified = 0;
    if (strcmp(name, "FILLER") != 0) {
      unqualified = commonst_find_or_store_checked(cob.db, m.UnqualifiedDataField, name, nullptr, 0, 7,
                                                   kSiteUnqualified);
      if (!unqualified) return;
    }
    char key[300];
    // Same form as an item key, with 0 in place of the sequence number: index IX in program 12 and
    // file code 3 gives "IX 0 12 3". cobofset_refresh_items builds the same text, so the two must
    // change together.
    KeyText(key, sizeof key).str(name).str(" 0 ").num(cob.program_code).chr(' ').num(i->fileCode);
    uint32_t index = db_find(cob.db, m.DataField, key, nullptr, 0);
    // An index already stored is only related to this item; its declarations and table entry are
    // not made again.
    if (!index) {
      uint8_t d[DF_SIZE] = {};
      put16(d + DF_LENGTH, 4);
      put16(d + DF_USAGE, U_INDEX);
      index = commonst_store_checked(cob.db, m.DataField, key, d, DF_SIZE, 7, kSiteIndex);
      if (!index) return;
      if (cob.program && cob.reparse_mode) commonst_relate_once(cob.db, m.declares, cob.program, index);
      if (cob.reparse_mode && i->inCopybook) cobolst1_resolve_file_refs(cob.db, index, name, cob.program_code);
      if (i->statement) commonst_relate_once(cob.db, m.declares, i->statement, index);
      if (unqualified) commonst_relate_once(cob.db, m.hasInstances, unqualified, index);
      DataName e{};
      e.record = index;
      e.offset = 1;
      e.level = 1;
      cobolst1_add_data_name(name, e);
    }
    commonst_relate_once(cob.db, m.indexes, index, record);
  }
}

// The layout entries below a node, OCCURS tables expanded.
KP_OLIST *layout_below(KP_TNODE *node) {
  // The caller owns the list and must free it. The node itself is included, since its depth below
  // itself is 1. The key is built from offset, level and record, and cobofset_match_fields depends
  // on the entries coming in offset order.
  KP_OLIST *list = kp_ocreate(1);
  char key[32];
  for (KP_TNODE *n = kp_tfirst(cobolst1_data_names()); n; n = kp_tnext(n)) {
    const DataName *d = data_name(n);
    // A condition name has no storage of its own.
    if (d->level == 88 || cobofset_is_below(n, node) <= 0) continue;
    LayoutEntry e{d->record, d->level, d->offset, d->occurs, d->length};
    cobofset_layout_key(key, e.offset, e.level, e.item);
    kp_oinsert(list, key, &e, sizeof e);
  }
  cobofset_expand_occurs(list);
  return list;
}

}  // namespace

// ---- records ---------------------------------------------------------------------------------

void cobofset_fd_level(KP_TNODE *fd_node) {
  kp_ofree(&levels);
  levels = kp_ocreate(1);
  kp_oinsert(levels, "00", &fd_node, sizeof fd_node);
}

// Returns 1 when the record is done, and 0 both when there is nothing to store and when a store
// fails. After a failure the entries handled before it remain in the database and the table.
int16_t cobofset_store_items() {
  DataItem *first = cobofset_items();
  if (stopped() || !cob.db || !first) return 0;
  if (cob.pre_registered) return 0;
  VeltModel &m = ConstructModel;
  cobolst1_data_names();
  if (cob.reparse_mode && first->name) {
    char key[300];
    KeyText(key, sizeof key).str(first->name).chr(' ').num(first->sequence).chr(' ').num(cob.program_code).chr(' ').num(first->fileCode);
    uint8_t d[DF_SIZE] = {};
    DB_TYPE *t = first->level == 88 ? m.ConditionalValue : m.DataField;
    // A stored length above 1 on the first entry means the whole record was laid out before, so
    // nothing is stored again and at most the table is rebuilt. The length is read low byte first:
    // bytes 44 and 1 give 44 + 256 = 300.
    if (db_find(cob.db, t, key, d, DF_SIZE) && (d[DF_LENGTH] | d[DF_LENGTH + 1] << 8) > 1) {
      if (cob.reparse_level >= 1) cobofset_refresh_items();
      return 1;
    }
  }
  cut_levels(first->fileDescription != 0);
  // The list holds plain pointers to the entries of the previous record, which may be gone by now.
  // It must be empty before relate_redefined compares addresses.
  stored.clear();
  for (DataItem *i = first; i; i = i->next) {
    const bool filler = !i->name || strcmp(i->name, "FILLER") == 0;
    if (!(cob.program_code || !i->inCopybook || !i->copybookReused)) continue;
    // An unnamed entry is kept just for its REDEFINES. It is stored under the name FILLER and gets
    // no unqualified record.
    if (filler && !(i->redefines && i->redefines[0])) continue;
    const char *name = i->name ? i->name : "FILLER";
    const bool condition = i->level == 88;
    DB_TYPE *type = condition ? m.ConditionalValue : m.DataField;
    DB_TYPE *utype = condition ? m.UnqualifiedConditionalValue : m.UnqualifiedDataField;
    DB_TYPE *member = condition ? m.has88Level : m.hasMember;
    uint32_t unqualified = 0;
    if (!filler) {
      unqualified = commonst_find_or_store_checked(cob.db, utype, name, nullptr, 0, 7, kSiteUnqualified);
      if (!unqualified) return 0;
    }
    char key[300];
    // Name, sequence, program code and file code identify the record, for example "AMOUNT 7 12 3".
    // The sequence number keeps equal names in one program apart.
    KeyText(key, sizeof key).str(name).chr(' ').num(i->sequence).chr(' ').num(cob.program_code).chr(' ').num(i->fileCode);
    uint8_t data[DF_SIZE];
    item_data(i, data);
    uint32_t record = 0;
    bool existed = false;
    if (!cob.reparse_mode) {
      record = db_find(cob.db, type, key, nullptr, 0);
      existed = record != 0;
      if (!record) record = commonst_store_checked(cob.db, type, key, data, DF_SIZE, 7, kSiteItem);
      if (!record) return 0;
    } else {
      record = db_findlock(cob.db, type, key, nullptr, 0);
      if (record) {
        existed = true;
        if (first->length != 0 && !commonst_modify_checked(cob.db, record, data, 7, kSiteModify)) return 0;
        // The group may have changed since the last parse, so the old member links are removed and
        // each member adds its own again on its turn. This works because a group comes before its
        // members in the chain; cutting later would remove links just made.
        for (DB_TYPE *rel : {m.hasMember, m.has88Level})
          for (uint32_t r : related(rel, record)) db_unrel(cob.db, rel, record, r);
      } else if (i->inCopybook) {
        record = commonst_store_checked(cob.db, type, key, data, DF_SIZE, 7, kSiteItem);
        if (!record) return 0;
      } else {
        // In a reparse only copybook entries may be new. Any other entry without a record ends the
        // store.
        return 0;
      }
    }
    if (!existed && i->statement) {
      // The VALUE literals of the entry.
      for (uint32_t v : related(m.references, i->statement)) relate_new(m.isValueOf, v, record);
      relate_new(m.declares, i->statement, record);
    }
    if (!existed && unqualified) relate_new(m.hasInstances, unqualified, record);
    // Without a program code only the record and its declaration are kept: no table entry, group
    // link, clause or index. The entry's own source file declares it, or the current source when
    // it has none.
    if (!cob.program_code) {
      commonst_relate_once(cob.db, m.declares, i->sourceFile ? i->sourceFile : cob.source, record);
      continue;
    }
    KP_TNODE *parent = nullptr;
    enter_level(i->level, &parent);
    KP_TNODE *node = cobolst1_add_data_name(name, table_entry(record, parent, i, existed));
    set_level_node(i->level, node);
    stored.emplace_back(i, node);
    // A level 01 entry can have the FD node as its parent. That is no group, so it gets no member
    // link here and is tied to the file by hasRecord below.
    if (parent && i->level > 1) {
      if (existed)
        commonst_relate_once(cob.db, member, data_name(parent)->record, record);
      else
        relate_new(member, data_name(parent)->record, record);
    }
    if (cob.reparse_mode && i->inCopybook && !existed)
      cobolst1_resolve_file_refs(cob.db, record, name, cob.program_code);
    if (cob.program && cob.reparse_mode && !existed) commonst_relate_once(cob.db, m.declares, cob.program, record);
    if (i->level == 1 && i->fileDescription) commonst_relate_once(cob.db, m.hasRecord, i->fileDescription, record);
    queue_clauses(i, record, existed);
    if (!existed && i->indexNames) store_indexes(i, record);
  }
  return 1;
}

// Rebuilds the data-name table from records already in the database and stores nothing. Entries
// and indexes without a record are passed over, and those found are marked as existing.
int16_t cobofset_refresh_items() {
  DataItem *first = cobofset_items();
  if (!first || !cob.db) return 1;
  VeltModel &m = ConstructModel;
  cut_levels(first->fileDescription != 0);
  for (DataItem *i = first; i; i = i->next) {
    if (!i->name || strcmp(i->name, "FILLER") == 0) continue;
    char key[300];
    KeyText(key, sizeof key).str(i->name).chr(' ').num(i->sequence).chr(' ').num(cob.program_code).chr(' ').num(i->fileCode);
    uint32_t record = db_find(cob.db, i->level == 88 ? m.ConditionalValue : m.DataField, key, nullptr, 0);
    if (!record) continue;
    KP_TNODE *parent = nullptr;
    enter_level(i->level, &parent);
    set_level_node(i->level, cobolst1_add_data_name(i->name, table_entry(record, parent, i, true)));
    for (const std::string &w : words(i->indexNames)) {
      KeyText(key, sizeof key).str(w.c_str()).str(" 0 ").num(cob.program_code).chr(' ').num(i->fileCode);
      if (uint32_t ix = db_find(cob.db, m.DataField, key, nullptr, 0)) {
        DataName e{};
        e.record = ix;
        e.offset = 1;
        e.level = 1;
        e.flags = DN_EXISTED;
        cobolst1_add_data_name(w.c_str(), e);
      }
    }
  }
  return 1;
}

int16_t cobofset_pending_names(uint32_t statement, const char *names, uint32_t item, DB_TYPE *type,
                               int16_t existed) {
  // The statement does not count in this test, so a call with nothing but a statement also
  // resolves the queue. A request that has only some of names, item and type is ignored, yet still
  // returns 1.
  if (names || item || type) {
    if (names && item && type) pending_names.push_back({names, existed != 0, statement, item, type});
    return 1;
  }
  if (cob.db && !stopped()) {
    for (const PendingName &p : pending_names) {
      std::vector<std::string> list = words(p.names.c_str());
      for (auto w = list.rbegin(); w != list.rend(); ++w) {
        KP_TNODE *n = cobolst2_find_data_name(w->c_str(), 1);
        DataName *d = data_name(n);
        // A name that is not in the table, or has no record, is passed over without a message.
        if (!d || !d->record) continue;
        if (!((d->flags & DN_EXISTED) && p.existed)) commonst_relate_once(cob.db, p.type, d->record, p.item);
        if (p.statement) {
          d->flags |= DN_REFERENCED;
          commonst_relate_once(cob.db, ConstructModel.references, p.statement, d->record);
        }
      }
    }
  }
  pending_names.clear();
  return 1;
}

int16_t cobofset_is_below(KP_TNODE *node, KP_TNODE *ancestor) {
  int16_t depth = 1;
  // For an item in a group in a record, the record is found at depth 3. A null node or a null
  // ancestor gives 0.
  for (KP_TNODE *n = node; n; n = data_name(n)->parent, ++depth)
    if (n == ancestor) return depth;
  return 0;
}

int16_t cobofset_end_items() { return cobofset_new_item(nullptr); }
int16_t cobofset_end_clauses() { return cobofset_pending_names(0, nullptr, 0, nullptr, 0); }

void cobofset_reset() {
  // A record left over from a source whose parse stopped belongs to no later source.
  cobofset_free_items();
  kp_ofree(&levels);
  pending_names.clear();
  cobofset_sequence = 0;
  cobofset_copybook_reused = 0;
}

// ---- symbolic maps ---------------------------------------------------------------------------

int16_t cobofset_link_map(uint32_t map, const char *mapset, const char *map_name, const char *data) {
  if (!cob.db || !map || !data) return 1;
  (void)map_name;
  KP_TNODE *node = cobolst2_find_data_name(data, 1);
  if (!node) return 1;
  cobolst2_reference_qualifiers(data, false);
  // The record that holds the item: its outermost entry, or the record below an FD entry.
  KP_TNODE *top = node;
  while (data_name(top)->parent && !(data_name(data_name(top)->parent)->flags & DN_FILE)) top = data_name(top)->parent;
  const size_t n = mapset ? strlen(mapset) : 0;
  // The given map is the unqualified one, and each of its instances may belong to another mapset.
  // The mapset name is compared with the key text right after the first blank; with no mapset
  // given, every instance is tried.
  for (uint32_t bms : related(ConstructModel.hasInstances, map)) {
    if (mapset) {
      std::string key = key_of(bms);
      size_t b = key.find(' ');
      if (b == std::string::npos || key.compare(b + 1, n, mapset) != 0) continue;
    }
    cobofset_link_symbolic_buffer(bms, top);
  }
  return 1;
}

int16_t cobofset_link_symbolic_buffer(uint32_t bms_map, KP_TNODE *node) {
  VeltModel &m = ConstructModel;
  const DataName *buffer = data_name(node);
  if (!buffer || db_isrel(cob.db, m.hasSymbolicBuffer, bms_map, buffer->record) != 1) return 1;
  uint8_t map_data[5] = {};
  db_read(cob.db, bms_map, nullptr, map_data, sizeof map_data);
  const char x = static_cast<char>(map_data[4]);
  // These four bytes move the first data position and widen the gap between fields in
  // cobofset_match_fields.
  const int16_t extra = x == 'Y' || x == 'y' || x == 'M' || x == 'm' ? 4 : 0;
  KP_OLIST *fields = kp_ocreate(1);
  for (uint32_t f : related(m.defines, bms_map)) {
    // Only labelled fields stand in the symbolic map.
    if (related(m.hasInstances->inverse, f).empty()) continue;
    uint8_t d[88] = {};
    if (!db_read(cob.db, f, nullptr, d, sizeof d)) {
      kp_msg(nullptr, 0, kMsgMapField, 7, static_cast<long>(f), static_cast<int>(kSiteMapField));
      kp_ofree(&fields);
      return 0;
    }
    long position = 0;
    for (uint32_t c : related(m.declares->inverse, f)) {
      // The position is the leading number in the key of the first statement that declares the
      // field. A field without one gets position 0.
      position = atol(key_of(c).c_str());
      break;
    }
    MapField mf{f, static_cast<int16_t>(d[82] | d[83] << 8)};
    char key[16];
    // Padding to ten digits makes text order equal number order. Unpadded, "10" would sort before
    // "9" and the fields would be compared in the wrong sequence.
    KeyText(key, sizeof key).num(position, 10);
    kp_oinsert(fields, key, &mf, sizeof mf);
  }
  // cobofset_match_fields takes this value from the shared variable, not as an argument, so it
  // must be set before the first match of each map.
  match_extra = extra;
  if (cobofset_match_fields(node, fields)) {
    commonst_relate_once(cob.db, m.hasSymbolicBuffer, bms_map, buffer->record);
    // The records that redefine the buffer, and those it redefines, may match too.
    std::vector<uint32_t> others = related(m.isRedefinedBy, buffer->record);
    for (uint32_t r : related(m.isRedefinedBy->inverse, buffer->record)) others.push_back(r);
    for (uint32_t r : others) {
      std::string name = key_of(r);
      name = name.substr(0, name.find(' '));
      // Several entries can share a name, so the walk goes through the neighbours with the same
      // key until the name changes and accepts only the node of this very record.
      for (KP_TNODE *n = kp_tfind(cobolst1_data_names(), name.c_str()); n && name == n->key; n = kp_tnext(n))
        if (data_name(n)->record == r && db_isrel(cob.db, m.hasSymbolicBuffer, bms_map, r) == 1 &&
            cobofset_match_fields(n, fields))
          commonst_relate_once(cob.db, m.hasSymbolicBuffer, bms_map, r);
    }
  }
  kp_ofree(&fields);
  return 1;
}

// Returns 1 only when the items fit the map fields from the first to the last. Either list being
// empty gives 0.
int16_t cobofset_match_fields(KP_TNODE *node, KP_OLIST *fields) {
  if (!node || !fields || !cob.db) return 0;
  KP_OLIST *layout = layout_below(node);
  const int32_t e = match_extra, base = 15 + e;
  struct Pair {
    uint32_t item, field;
  };
  std::vector<Pair> pairs;
  KP_ONODE *entry = kp_ofirst(layout);
  KP_ONODE *field = kp_ofirst(fields);
  auto offset = [](KP_ONODE *n) { return static_cast<const LayoutEntry *>(n->data)->offset; };
  bool ok = false;
  while (entry && offset(entry) < base) entry = kp_onext(entry);
  if (entry && field && offset(entry) == base) {
    int64_t start = 0;
    for (;;) {
      const MapField *f = static_cast<const MapField *>(field->data);
      // All items that begin inside the field are paired with it, so a field split into several
      // items or redefined there still matches. With base 15 and length 10, these are the offsets
      // 15 to 24.
      while (entry && offset(entry) - base >= start && offset(entry) - base < start + f->length) {
        pairs.push_back({static_cast<const LayoutEntry *>(entry->data)->item, f->field});
        entry = kp_onext(entry);
      }
      // Steps over the field and the bytes in front of the next one. Lengths 10 and 5 without
      // extra bytes put the second field at 0 + 10 + 3 = 13, offset 28; with four extra bytes it
      // is at 17 from base 19, offset 36.
      start += f->length + e + 3;
      field = kp_onext(field);
      if (!field) {
        // An item left over behind the last field means that the layout is not this map's, and the
        // match fails.
        ok = entry == nullptr;
        break;
      }
      while (entry && offset(entry) - base < start) entry = kp_onext(entry);
      // Items in the gap have been skipped, and one must now begin exactly where the field does.
      if (!entry || offset(entry) - base != start) break;
    }
  }
  kp_ofree(&layout);
  // Pairs are stored only after the full match, so a layout that fails halfway leaves no
  // relationships behind.
  if (ok)
    for (const Pair &p : pairs) commonst_relate_once(cob.db, ConstructModel.hasSymbolicField, p.field, p.item);
  return ok ? 1 : 0;
}

// Needs the data-name table to be filled, since linking looks the data area up there by name.
int16_t cobofset_map_links() {
  if (!cob.db || stopped()) return 1;
  VeltModel &m = ConstructModel;
  const struct {
    const char *kind;
    DB_TYPE *map_rel, *data_rel;
  } kinds[] = {{"CICS RECEIVE MAP", m.receives, m.modifies}, {"CICS SEND MAP", m.sends, m.references}};
  for (const auto &k : kinds) {
    std::string type = std::string(k.kind) + " " + current_file_code;
    uint32_t ct = db_find(cob.db, m.ConstructType, type.c_str(), nullptr, 0);
    if (!ct) continue;
    for (uint32_t c : related(m.identifies, ct)) {
      std::string mapset, data;
      uint32_t map = 0;
      for (uint32_t r : related(m.references, c)) {
        DB_TYPE *t = db_read(cob.db, r, nullptr, nullptr, 0);
        if (t == m.UnqualifiedBMSMapset) mapset = key_of(r).substr(0, key_of(r).find(' '));
        // For SEND the data area is among the references. For RECEIVE it is the item the statement
        // modifies, so a referenced item is ignored here and the area is read from that
        // relationship further down.
        if (t == m.DataField && k.data_rel == m.references) data = key_of(r).substr(0, key_of(r).find(' '));
      }
      for (uint32_t r : related(k.map_rel, c))
        if (db_read(cob.db, r, nullptr, nullptr, 0) == m.UnqualifiedBMSMap) map = r;
      if (k.data_rel == m.modifies)
        for (uint32_t r : related(m.modifies, c))
          if (db_read(cob.db, r, nullptr, nullptr, 0) == m.DataField) data = key_of(r).substr(0, key_of(r).find(' '));
      if (map && !data.empty()) {
        std::string name = key_of(map);
        // A statement without a mapset passes null, which makes cobofset_link_map try the map in
        // every mapset.
        cobofset_link_map(map, mapset.empty() ? nullptr : mapset.c_str(), name.c_str(), data.c_str());
      }
    }
  }
  return 1;
}
