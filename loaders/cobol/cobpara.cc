// The paragraph table and the control-flow resolution at the end of a program: Section and
// Paragraph records, the references resolved into relationships and edges, the endings spread
// over unconditional PERFORMs, and the walk from the program's entry that finds fall-throughs and
// the paragraphs no path reaches.
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cobflow.h"
#include "cobflow_int.h"
#include "cobkey.h"
#include "cobolst1.h"
#include "platform/plat_yield.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/velt.h"
#include "runtime/kpmsg.h"

// Set back to default values on entry to parasect_resolve, so after a call it describes that call
// alone, even one that returned early.
FlowFigures flow_figures;
// While non-null it receives the finished graph, including the fall-through edges that the walk
// added; parasect_resolve copies them just before it frees the table.
std::vector<FlowEdgeView> *flow_edge_log = nullptr;

namespace {

constexpr int16_t kMsgUnresolved = 677;
// Order of a fall-through edge: above every reference's sequence number.
constexpr uint32_t kFallOrder = UINT32_MAX;

// No kind has the value 0, because a frame with via 0 is the start frame, which no edge made.
enum EdgeKind : int16_t {
  E_PERFORM = 1, E_SECTION = 2, E_RANGE = 3, E_RANGE_END = 4, E_GOTO = 6, E_FALL = 7, E_ENTRY = 8,
};

// An edge belongs to the list of the entry it leaves, which add_edge keeps in ascending order;
// frames point into these lists, so edges must outlive the walk.
struct Edge {
  int32_t target;
  int16_t kind;
  int16_t cond;
  uint32_t order;
  int32_t follows;  // how often the walk followed it
  bool dup;         // an earlier edge of its list leads the same way
  Edge *next;
};

struct Frame;
constexpr int kClasses = 5;

// The entry numbered n in the flow tables sits at index n - 1. Edges and endings are filled in
// before the walk; the walk adds the fall-through, the completion state and the visited mark.
struct Entry {
  uint32_t record = 0;
  char kind = ' ';
  char ending = 0;
  // 0 while nothing is known, 1 once the entry was seen to return from a PERFORM or to fall
  // through, 2 once a path left it by an unconditional GO TO. follow uses it to skip edges it has
  // already explored.
  int16_t completion = 0;
  int16_t goto_finished = 0;
  int16_t visited = 0;
  Edge *edges = nullptr, *tail = nullptr;
  Edge *fall = nullptr;            // its fall-through edge
  Frame *frames[kClasses] = {};    // the newest active frame on it, by the way it was entered
};

// One active entry on the walk's path. A null cursor means its edges are used up; unwind stops at
// frames whose cursor is still set, since they have more to explore.
struct Frame {
  int32_t entry;
  int16_t via;
  int16_t cond;
  int16_t range_ended;
  Edge *cursor;
  Edge *entered;       // the edge that made it
  Frame *outer_range;
  Frame *below;
  Frame *same;         // the next older active frame on the entry entered the same way
  Frame *perform;      // the nearest frame entered by a PERFORM or a range, this one included
  int32_t conds;       // conditionally entered frames from the bottom up to this one
};

// GO TO and fall-through share a class, so a loop is recognised even when it comes back to an
// entry by the other of the two transfers.
int cls(int16_t via) {
  switch (via) {
    case E_PERFORM: return 1;
    case E_RANGE: return 2;
    case E_GOTO:
    case E_FALL: return 3;
    case E_ENTRY: return 4;
    default: return 0;
  }
}

// State shared by resolution and walk. range and range_end always change together: range_end is
// the index where the current range returns to its performer, or -1 when there is none.
struct Walk {
  std::vector<Entry> t;
  int count = 0;  // sections and paragraphs; t[count] is the start entry
  Frame *top = nullptr;
  Frame *range = nullptr;
  int range_end = -1;
  long edges = 0;
} w;

int last() { return w.count - 1; }

// Inserts by order, and edges of equal order stay in the sequence they were added, which ranges
// depend on. With orders 10 and 30 present, 20 goes between them and the tail stays at 30. Returns
// null for an index outside the table or for a second fall-through.
Edge *add_edge(int from, int to, int16_t kind, uint32_t order, int16_t cond) {
  if (from < 0 || from > w.count || to < 0 || to > w.count) return nullptr;
  Entry &e = w.t[from];
  if (kind == E_FALL && e.fall) return nullptr;
  Edge *n = new Edge{to, kind, cond, order, 0, false, nullptr};
  if (!e.edges || (e.tail && e.tail->order <= order)) {
    if (e.tail)
      e.tail->next = n;
    else
      e.edges = n;
    e.tail = n;
  } else {
    Edge **p = &e.edges;
    while (*p && (*p)->order <= order) p = &(*p)->next;
    n->next = *p;
    *p = n;
    if (!n->next) e.tail = n;
  }
  if (kind == E_FALL) e.fall = n;
  ++w.edges;
  return n;
}

void table_free() {
  for (Entry &e : w.t) {
    for (Edge *x = e.edges; x;) {
      Edge *n = x->next;
      delete x;
      x = n;
    }
  }
  w.t.clear();
  w.count = 0;
  w.edges = 0;
}

// Gives the section's own index when no paragraph follows it. With a section at 3, paragraphs at 4
// and 5 and a section at 6, the result is 5. It reads the kinds set by store_sections and
// store_paragraphs, so both must have run.
int section_last(int index) {
  int j = index + 1;
  while (j < w.count && w.t[j].kind == 'P') ++j;
  return j - 1;
}

// ---- resolution -----------------------------------------------------------------------------

struct Target {
  uint32_t header = 0, record = 0;
  int number = 0;
  bool section = false;
};

// A plain name is looked up as a paragraph of the referring section, then as the first paragraph
// of that name anywhere, then as a section. A qualified name such as A@B matches just a paragraph
// A inside section B. An unresolved name leaves number at 0.
Target find_target(const std::string &name, uint32_t section_header) {
  Target out;
  size_t at = name.find('@');
  if (at == std::string::npos) {
    KP_TNODE *first = kp_tfind(flow_tables.paragraphs, name.c_str());
    KP_TNODE *pick = nullptr;
    // The scan needs nodes with equal keys to be neighbours, as one paragraph name can occur in
    // several sections. A section_header of 0 asks for a paragraph that stands outside any
    // section.
    for (KP_TNODE *n = first; n && strcmp(n->key, name.c_str()) == 0; n = n->next) {
      const auto *p = static_cast<const ParagraphInfo *>(n->data);
      uint32_t sh = p->section ? static_cast<const SectionInfo *>(p->section->data)->header : 0;
      if ((section_header == 0 && !p->section) || (p->section && sh == section_header)) {
        pick = n;
        break;
      }
    }
    if (!pick) pick = first;
    if (pick) {
      const auto *p = static_cast<const ParagraphInfo *>(pick->data);
      out.header = p->header;
      out.record = p->record;
      out.number = p->number;
      return out;
    }
    if (KP_TNODE *s = kp_tfind(flow_tables.sections, name.c_str())) {
      const auto *si = static_cast<const SectionInfo *>(s->data);
      out.header = si->header;
      out.record = si->record;
      out.number = si->number;
      out.section = true;
    }
    return out;
  }
  std::string paragraph = name.substr(0, at), section = name.substr(at + 1);
  for (KP_TNODE *n = kp_tfind(flow_tables.paragraphs, paragraph.c_str()); n && strcmp(n->key, paragraph.c_str()) == 0;
       n = n->next) {
    const auto *p = static_cast<const ParagraphInfo *>(n->data);
    if (p->section && section == p->section->key) {
      out.header = p->header;
      out.record = p->record;
      out.number = p->number;
      return out;
    }
  }
  return out;
}

DB_TYPE *pick(int16_t cond, DB_TYPE *plain, DB_TYPE *conditional) { return cond ? conditional : plain; }

// The record (Paragraph or Section) that the header declares in this source; 0 when none.
uint32_t declared_by(uint32_t header, std::unordered_map<uint32_t, uint32_t> &cache) {
  if (!header) return 0;
  auto it = cache.find(header);
  // A header without a record is cached as 0 too, so the repository is not searched again for it.
  if (it != cache.end()) return it->second;
  uint32_t found = 0;
  if (uint32_t *list = db_findrel(cob.db, ConstructModel.declares, header)) {
    for (uint32_t *p = list; *p && !found; ++p) {
      char key[1200] = {};
      if (!db_read(cob.db, *p, key, nullptr, 0)) continue;
      // The last word of a Section or Paragraph key is its file code, as in "INIT 0 3 12 45",
      // where it is 45. Comparing it picks the record of the current source when a header declares
      // several.
      const char *word = strrchr(key, ' ');
      word = word ? word + 1 : key;
      if (strcasecmp(word, current_file_code) == 0) found = *p;
    }
    db_freeresult(list);
  }
  cache[header] = found;
  return found;
}

// One unresolved name clears all_resolved, which cancels the walk; reported limits the message to
// the first such name of the program.
struct Resolution {
  bool all_resolved = true;
  bool reported = false;
  std::unordered_map<uint32_t, uint32_t> from_records;
};

// One name of a reference and the separators around it.
struct Name {
  std::string text;
  char before, after;
};

// "A~B!C" split at "!~" gives A (after '~'), B (before '~', after '!') and C (before '!'). The
// separators tell the caller which name starts a range and which ends it. An empty string gives
// one empty name.
std::vector<Name> split(const std::string &names, const char *separators) {
  std::vector<Name> out;
  size_t i = 0;
  char before = 0;
  while (i <= names.size()) {
    size_t j = names.find_first_of(separators, i);
    if (j == std::string::npos) j = names.size();
    char after = j < names.size() ? names[j] : 0;
    out.push_back({names.substr(i, j - i), before, after});
    before = after;
    i = j + 1;
  }
  return out;
}

// Performing a section is a range from its header to its last paragraph. The three edges share one
// order and must be added in this sequence, because thru_end and after search forward from the
// E_RANGE edge for its E_RANGE_END.
void add_perform_edges(int from, const Target &t, uint32_t order, int16_t cond) {
  const int to = t.number - 1;
  if (t.section) {
    add_edge(from, to, E_RANGE, order, cond);
    add_edge(from, to, E_SECTION, order, cond);
    add_edge(from, section_last(to), E_RANGE_END, order, cond);
  } else {
    add_edge(from, to, E_PERFORM, order, cond);
  }
}

// The key holds the sequence number, '#' and the names: "12#A~B" gives order 12 and the range A to
// B for a THRU reference. Relationships are stored from the statement, and mostly from its
// paragraph or section too, while the edges feed the walk.
void resolve_reference(const char *key, const PendingFlowRef &r, Resolution &res) {
  if (r.dead) return;
  const char *hash = strchr(key, '#');
  if (!hash) return;
  const uint32_t order = static_cast<uint32_t>(strtoul(key, nullptr, 10));
  std::string names = hash + 1;
  const uint32_t from_record = declared_by(r.paragraph_header ? r.paragraph_header : r.section_header, res.from_records);
  if (!from_record) return;
  const int from = r.from - 1;
  if (from < 0 || from >= w.count) return;
  DB_HANDLE *db = cob.db;
  VeltModel &m = ConstructModel;
  // An entry reference has no target to look up: the edge runs from the start entry to the place
  // where the reference stands, which makes it a further root of the walk.
  if (r.kind == REF_ENTRY) {
    add_edge(w.count, from, E_ENTRY, order, 0);
    return;
  }
  const bool thru = r.kind == REF_PERFORM_THRU || r.kind == REF_SORT_THRU || r.kind == REF_MERGE_THRU;
  // For these two kinds the names end at the first '^'; without one the whole text is used.
  if (r.kind == REF_GOTO_DEPENDING || r.kind == REF_HANDLE) names = names.substr(0, names.find('^'));
  for (const Name &n : split(names, thru ? "!~" : "!")) {
    Target t = find_target(n.text, r.section_header);
    // The remaining names are still resolved and their relationships stored, although the walk
    // will not take place.
    if (!t.header || !t.record || t.number < 1 || t.number > w.count) {
      if (!res.reported) {
        res.reported = true;
        std::string shown = n.text.substr(0, n.text.find('@'));
        kp_msg(nullptr, 0, kMsgUnresolved, 5, shown.c_str());
      }
      res.all_resolved = false;
      continue;
    }
    const int to = t.number - 1;
    switch (r.kind) {
      case REF_GOTO:
        commonst_relate_once(db, pick(r.conditional, m.goesTo, m.condGoesTo), r.statement, t.record);
        commonst_relate_once(db, pick(r.conditional, m.goesTo, m.condGoesTo), from_record, t.record);
        add_edge(from, to, E_GOTO, order, r.conditional);
        break;
      case REF_GOTO_DEPENDING:
      case REF_HANDLE:
        // These transfers may not happen, so the edge is conditional whatever the reference says,
        // and the walk goes on past it to the edges that follow.
        commonst_relate_once(db, m.condGoesTo, r.statement, t.record);
        commonst_relate_once(db, m.condGoesTo, from_record, t.record);
        add_edge(from, to, E_GOTO, order, 1);
        break;
      default:
        if (thru && n.before == '~') {
          // The range end is related to the statement alone; the paragraph's performs relationship
          // comes from the range start. If the end is a section, the edge goes to its last
          // paragraph, so that the range covers the whole section.
          commonst_relate_once(db, pick(r.conditional, m.performsThruEnd, m.condPerformsThruEnd), r.statement,
                               t.record);
          add_edge(from, t.section ? section_last(to) : to, E_RANGE_END, order, r.conditional);
        } else if (thru && n.after == '~') {
          commonst_relate_once(db, pick(r.conditional, m.performsThruStart, m.condPerformsThruStart), r.statement,
                               t.record);
          commonst_relate_once(db, pick(r.conditional, m.performs, m.condPerforms), from_record, t.record);
          add_edge(from, to, E_RANGE, order, r.conditional);
        } else {
          commonst_relate_once(db, pick(r.conditional, m.performs, m.condPerforms), r.statement, t.record);
          commonst_relate_once(db, pick(r.conditional, m.performs, m.condPerforms), from_record, t.record);
          add_perform_edges(from, t, order, r.conditional);
        }
        break;
    }
  }
}

// A program parsed again: the record of the type that the header construct declares already.
uint32_t declared(uint32_t header, DB_TYPE *type) {
  uint32_t found = 0;
  if (uint32_t *r = header ? db_findrel(cob.db, ConstructModel.declares, header) : nullptr) {
    for (uint32_t *p = r; *p && !found; ++p)
      if (db_read(cob.db, *p, nullptr, nullptr, 0) == type) found = *p;
    db_freeresult(r);
  }
  return found;
}

// Must run before store_paragraphs, which puts section_code into the paragraph keys. The code
// comes back from the store, or is read through isGranted when a re-parse finds the Section
// already declared.
void store_sections() {
  char key[1200], code[11];
  for (KP_TNODE *n = kp_tfirst(flow_tables.sections); n; n = n->next) {
    auto *s = static_cast<SectionInfo *>(n->data);
    KeyText(key, sizeof key).str(n->key).chr(' ').num(s->number).chr(' ').num(s->program_code).chr(' ').num(s->file_code);
    code[0] = '\0';
    s->record = cob.reparse_mode ? declared(s->header, ConstructModel.Section) : 0;
    if (s->record) {
      if (uint32_t *codes = db_findrel(cob.db, ConstructModel.isGranted, s->record)) {
        if (codes[0]) db_read(cob.db, codes[0], code, nullptr, 0);
        db_freeresult(codes);
      }
    } else {
      s->record = commonst_store_section(cob.db, key, code, sizeof code - 1, s->header);
    }
    s->section_code = static_cast<int32_t>(atol(code));
    if (s->number >= 1 && s->number <= w.count) {
      Entry &e = w.t[s->number - 1];
      e.record = s->record;
      e.kind = 'S';
      e.ending = s->ending;
    }
  }
}

// The key is made of name, section code, number, program code and file code, with section code 0
// outside a section: paragraph INIT, number 3, program 12, file 45 gives "INIT 0 3 12 45".
void store_paragraphs() {
  char key[1200];
  for (KP_TNODE *n = kp_tfirst(flow_tables.paragraphs); n; n = n->next) {
    auto *p = static_cast<ParagraphInfo *>(n->data);
    if (p->section)
      KeyText(key, sizeof key)
          .str(n->key)
          .chr(' ')
          .num(static_cast<const SectionInfo *>(p->section->data)->section_code)
          .chr(' ')
          .num(p->number)
          .chr(' ')
          .num(p->program_code)
          .chr(' ')
          .num(p->file_code);
    else
      KeyText(key, sizeof key).str(n->key).str(" 0 ").num(p->number).chr(' ').num(p->program_code).chr(' ').num(p->file_code);
    p->record = cob.reparse_mode ? declared(p->header, ConstructModel.Paragraph) : 0;
    if (!p->record) p->record = commonst_store_paragraph(cob.db, key, p->header);
    if (p->number >= 1 && p->number <= w.count) {
      Entry &e = w.t[p->number - 1];
      e.record = p->record;
      e.kind = 'P';
      e.ending = p->ending;
    }
  }
}

// Entries that PERFORM an ending entry unconditionally end too (to the fixed point).
void propagate_endings() {
  // The performs are turned round so that an ending travels from callee to caller. If A performs B
  // and B performs C, an ending in C reaches B and then A. An entry is queued when it gets its
  // ending, at most once, so recursive PERFORMs cannot loop here.
  std::vector<std::vector<int>> performers(w.count + 1);
  std::vector<int> work;
  for (int i = 0; i <= w.count; ++i)
    for (Edge *e = w.t[i].edges; e; e = e->next)
      if (e->kind == E_PERFORM && !e->cond) performers[e->target].push_back(i);
  for (int i = 0; i < w.count; ++i)
    if (w.t[i].ending) work.push_back(i);
  while (!work.empty()) {
    int done = work.back();
    work.pop_back();
    for (int i : performers[done])
      if (!w.t[i].ending && i < w.count) {
        w.t[i].ending = w.t[done].ending;
        work.push_back(i);
      }
  }
}

// ---- the walk -----------------------------------------------------------------------------

bool duplicates(const Edge *s, const Edge *r) {
  return s->target == r->target && (s->kind == r->kind || (r->kind == E_FALL && s->kind == E_GOTO)) &&
         (r->kind != E_GOTO || s->cond == r->cond);
}

// Marks every edge that an earlier edge of its list duplicates.
void mark_duplicates() {
  // This runs before the walk has made any fall-through edge; fall_through compares those itself,
  // using duplicates.
  std::unordered_set<uint64_t> seen;
  // The target lies above bit 16, the kind above bit 2 and the condition in the low bits, where 2
  // means that the condition is not compared. A conditional GO TO (kind 6) to entry 5 gives 327680
  // + 24 + 1 = 327705.
  auto key = [](int32_t target, int16_t kind, int16_t cond) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(target)) << 16) | (static_cast<uint64_t>(kind) << 2) |
           static_cast<uint64_t>(cond);
  };
  for (Entry &en : w.t) {
    seen.clear();
    for (Edge *e = en.edges; e; e = e->next) {
      e->dup = seen.count(key(e->target, e->kind, e->kind == E_GOTO ? e->cond : 2)) != 0;
      seen.insert(key(e->target, e->kind, e->kind == E_GOTO ? e->cond : 2));
      if (e->kind == E_GOTO) seen.insert(key(e->target, E_FALL, 2));
    }
  }
}

Edge *first_exit_edge(int index) {
  for (Edge *e = w.t[index].edges; e; e = e->next) {
    if (e->kind == E_FALL || (e->kind == E_GOTO && !e->cond)) return e;
    // A conditional jump to the range's end shows that the range can return to its performer, even
    // when the exit edge found later leads elsewhere.
    if (e->kind == E_GOTO && e->cond && e->target == w.range_end && w.range) w.range->range_ended = 1;
  }
  return nullptr;
}

Edge *first_goto_edge(int index) {
  for (Edge *e = w.t[index].edges; e; e = e->next)
    if (e->kind == E_GOTO && !e->cond) return e;
  return nullptr;
}

// Takes the first E_RANGE_END after the edge that entered the range, which is its partner because
// both have the same order. Gives -1 for a missing frame or when no partner follows.
int thru_end(const Frame *f) {
  if (!f || !f->entered) return -1;
  for (Edge *e = f->entered->next; e; e = e->next)
    if (e->kind == E_RANGE_END) return e->target;
  return -1;
}

// 1 when the innermost performer is a plain PERFORM, 0 when it is a range, -1 when there is none.
// Reaching range_end counts as the end of the range only for 0; inside a nested PERFORM the same
// paragraph returns to that PERFORM instead.
int nearest_perform() { return !w.top || !w.top->perform ? -1 : w.top->perform->via == E_PERFORM ? 1 : 0; }

// Links the frame into the stack and into the chain of its entry and class, and makes a range
// frame the current range. pop undoes this in reverse, so frames must be removed strictly from the
// top.
void push(int entry, Edge *via, Edge *cursor) {
  auto *f = new Frame{};
  f->entry = entry;
  f->via = via ? via->kind : 0;
  f->cond = via ? via->cond : 0;
  f->cursor = cursor;
  f->entered = via;
  f->below = w.top;
  Entry &e = w.t[entry];
  f->same = e.frames[cls(f->via)];
  e.frames[cls(f->via)] = f;
  // The running count lets follow tell from one subtraction whether a conditional entry lies
  // between two frames, without walking the stack.
  f->conds = (f->below ? f->below->conds : 0) + (f->cond ? 1 : 0);
  f->perform = (f->via == E_PERFORM || f->via == E_RANGE) ? f : f->below ? f->below->perform : nullptr;
  w.top = f;
  if (f->via == E_RANGE) {
    f->outer_range = w.range;
    w.range = f;
    w.range_end = thru_end(f);
  }
}

// Pops the top frame; a range frame gives the current range back to the one outside it.
void pop() {
  Frame *f = w.top;
  w.top = f->below;
  w.t[f->entry].frames[cls(f->via)] = f->same;
  if (f == w.range) {
    w.range = f->outer_range;
    w.range_end = thru_end(w.range);
  }
  delete f;
}

// Pops the top frame of an ended path: a GO TO frame's entry has finished as a GO TO target,
// and an unconditional one leaves the entry below it by that GO TO.
void pop_ended(bool completion) {
  Frame *f = w.top;
  if (f->via == E_GOTO) {
    w.t[f->entry].goto_finished = 1;
    if (!f->cond && completion && f->below) w.t[f->below->entry].completion = 2;
  }
  pop();
}

bool has_fall(const Frame *f) { return w.t[f->entry].fall != nullptr; }
bool ends(const Frame *f) { return w.t[f->entry].ending != 0; }

enum Mode { kReturn = 0, kRangeReturn = 4, kStop = 9, kLoopStop = 10 };

// kReturn pops one frame, kRangeReturn goes back towards the frame of the current range, and the
// two stop modes drop a path that leads no further. kLoopStop differs from kStop in not recording
// completion 2. The start frame is popped by kReturn alone.
void unwind(int mode) {
  if (mode == kReturn) {
    if (!w.top->below) {
      pop();
      w.range = nullptr;
      w.range_end = -1;
      return;
    }
    if (!ends(w.top)) {
      pop();
      return;
    }
    // The performed entry ends the program, so its performer does not get control back and the
    // path is dropped as well.
    mode = kStop;
  }
  if (mode == kRangeReturn) {
    if (w.range) w.range->range_ended = 1;
    while (w.top && w.top->below) {
      Frame *f = w.top;
      if (f->via == E_RANGE) {
        // A range frame with edges left stays on the stack, so that the rest of its first
        // paragraph is still explored.
        if (!f->cursor) pop();
        return;
      }
      // The walk also stops at a frame whose entry has no fall-through yet, does not end and is
      // not the range end: walk must come back to it and give it one.
      if (f->cursor || (!has_fall(f) && !ends(f) && f->entry != w.range_end)) return;
      const bool conditional = f->cond != 0;
      if (f->via == E_GOTO) {
        if (!f->cond && f->below) w.t[f->below->entry].completion = 2;
        if (w.range_end == last()) w.t[f->entry].goto_finished = 1;
      }
      pop();
      if (conditional) return;
    }
    return;
  }
  while (w.top && w.top->below) {
    Frame *f = w.top;
    if (f->cursor || (!has_fall(f) && f->entry != last() && !ends(f))) return;
    // Below a conditionally entered frame the path goes on as if the transfer had not been taken;
    // below a range that reached its end, the performer gets control back.
    const bool end_after = f->cond || (f->via == E_RANGE && f->range_ended);
    pop_ended(mode == kStop);
    if (end_after) return;
  }
}

// The first arrival at the end of entry 4 makes the edge 4 to 5 and stores fallsThru; later
// arrivals reuse that edge. An entry that ends, or the last one, has nothing to fall into, so its
// path stops.
void fall_through(int a) {
  if (w.t[a].ending || a == last()) {
    unwind(kStop);
    return;
  }
  if (!w.t[a].fall) {
    Edge *n = add_edge(a, a + 1, E_FALL, kFallOrder, 0);
    if (!n) return;
    for (Edge *s = w.t[a].edges; s && s != n; s = s->next)
      if (duplicates(s, n)) n->dup = true;
    w.t[a].completion = 1;
    // The list was used up, so the cursor is set to the new edge; otherwise the walk would find no
    // edge again at its next step.
    if (!w.top->cursor) w.top->cursor = n;
    commonst_relate_once(cob.db, ConstructModel.fallsThru, w.t[a].record, w.t[a + 1].record);
  } else if (!w.top->cursor) {
    w.top->cursor = w.t[a].fall;
  }
}

// The edge after the cursor: a range is passed as a whole, duplicates are passed over.
Edge *after(Edge *e) {
  // For the edges E_RANGE, E_SECTION, E_RANGE_END, E_GOTO the edge after the first is the E_GOTO:
  // the middle two describe the range and are not followed themselves.
  if (e->kind == E_RANGE) {
    Edge *x = e->next;
    while (x && x->kind != E_RANGE_END) x = x->next;
    if (x) e = x;
  }
  return e->next;
}

void advance(Frame *f) {
  if (!f->cursor) return;
  Edge *r = after(f->cursor);
  while (r && r->dup) r = after(r);
  f->cursor = r;
}

// Decides whether the target needs a frame. It is marked visited before any early return, since
// being reached is enough to keep it from being dead. By now the cursor of the top frame stands
// past e.
void follow(Edge *e) {
  Entry &t = w.t[e->target];
  t.visited = 1;
  const bool transfer = e->kind == E_GOTO || e->kind == E_FALL;
  // True for a transfer with nothing behind it in its list; when such a target is not entered, the
  // current path has no other way on and is unwound.
  const bool path_ends = transfer && !e->next && (e->kind == E_FALL || !e->cond);
  // An edge followed often enough has shown all it leads to: it is treated as an edge to a
  // finished target, which keeps the walk within a bound of the graph's size.
  if (++e->follows > FLOW_EDGE_FOLLOWS || (t.goto_finished && transfer)) {
    if (path_ends) unwind(kStop);
    return;
  }
  // A paragraph known to run to its end simply returns to the PERFORM, so the walk continues with
  // the performer's next edge.
  if (t.completion == 1 && e->kind == E_PERFORM) return;
  Edge *cursor;
  // The inner edges of a completed entry were followed earlier, so the new frame starts at its way
  // out. The range end and the last entry are left out because control may return or stop there.
  if (t.completion == 1 && e->target != w.range_end && e->target != last() &&
      (transfer || e->kind == E_RANGE))
    cursor = w.range_end > 0 ? first_exit_edge(e->target) : t.fall;
  else if (t.completion == 2)
    cursor = w.range_end > 0 ? first_exit_edge(e->target) : first_goto_edge(e->target);
  else
    cursor = t.edges;
  // An active frame of the same class on the target means that the path has looped back to it.
  Frame *found = t.frames[cls(e->kind)];
  if (!found) {
    push(e->target, e, cursor);
    return;
  }
  if (e->cond) return;
  // Counts conditional entries from the found frame up to the top, the found frame included: 3 at
  // the top and 1 below the found frame leave 2, so some condition can break the loop. With 0 the
  // loop has no conditional way out and its path is dropped.
  const bool conditional_on_way = w.top->conds - (found->below ? found->below->conds : 0) > 0;
  if (!conditional_on_way) {
    unwind(kLoopStop);
    return;
  }
  while (w.top && w.top->below) {
    Frame *f = w.top;
    if (f->cursor || (!has_fall(f) && !ends(f) && (f->entry != last() || w.range_end == last()))) return;
    const bool end_after = f == found || f->cond || (f->via == E_RANGE && f->range_ended);
    pop_ended(true);
    if (end_after) return;
  }
}

// Walks from the start entry; false when it ended at its bound.
bool walk() {
  mark_duplicates();
  push(w.count, nullptr, w.t[w.count].edges);
  // Every step follows an edge (each at most FLOW_EDGE_FOLLOWS times), gives a frame its
  // fall-through or pops a frame; this is far above what that allows.
  const long bound = 8L * (FLOW_EDGE_FOLLOWS + 1) * (w.edges + 2L * w.count + 2);
  long steps = 0;
  bool finished = true;
  while (w.top) {
    if (++steps > bound) {
      finished = false;
      break;
    }
    plat_yield();
    Frame *top = w.top;
    Edge *e = top->cursor;
    // The frame moves on before e is handled, because follow and unwind test the cursor to see
    // whether work is left, and unwind may delete the frame.
    advance(top);
    // With no edge left, control has reached the end of the entry. It returns to the PERFORM or
    // range that is waiting for it, or else falls into the next entry.
    if (!e) {
      if (top->via == 0) {
        unwind(kReturn);
      } else if (top->via == E_PERFORM) {
        w.t[top->entry].completion = 1;
        unwind(kReturn);
      } else if (top->entry == w.range_end && nearest_perform() == 0) {
        unwind(ends(top) ? kStop : kRangeReturn);
      } else if ((top->via == E_GOTO || top->via == E_FALL) && top->below && top->below->via == E_PERFORM) {
        unwind(kReturn);
      } else {
        fall_through(top->entry);
      }
      continue;
    }
    // The entry got this fall-through on another path; here it closes the current range, so
    // control goes back to the performer instead of into the next paragraph.
    if (e->kind == E_FALL && top->entry == w.range_end && nearest_perform() == 0) {
      unwind(ends(top) ? kStop : kRangeReturn);
      continue;
    }
    follow(e);
  }
  while (w.top) pop();
  w.range = nullptr;
  w.range_end = -1;
  flow_figures.steps = steps;
  return finished;
}

// ---- dead code ----------------------------------------------------------------------------

std::string construct_type(uint32_t construct) {
  uint32_t source = construct;
  std::string out;
  for (int pass = 0; pass < 2 && out.empty(); ++pass) {
    if (pass == 1) {
      uint32_t *from = db_findrel(cob.db, ConstructModel.isExpandedTo->inverse, construct);
      source = from && from[0] ? from[0] : 0;
      if (from) db_freeresult(from);
      if (!source) break;
    }
    if (uint32_t *types = db_findrel(cob.db, ConstructModel.identifies->inverse, source)) {
      char key[1200] = {};
      if (types[0] && db_read(cob.db, types[0], key, nullptr, 0)) out = key;
      db_freeresult(types);
    }
  }
  return out;
}

// Marks the header and then the statements along the hasNext chain up to the next PARA_SECT_H.
// COPY, COMMENT and DUMMY constructs are passed over unmarked, and the seen set ends the loop if
// the chain comes back on itself.
void mark_dead_statements(uint32_t header) {
  cobolst1_mark_dead(header, 1);
  std::unordered_set<uint32_t> seen{header};
  uint32_t c = header;
  for (;;) {
    uint32_t *next = db_findrel(cob.db, ConstructModel.hasNext, c);
    c = next && next[0] ? next[0] : 0;
    if (next) db_freeresult(next);
    if (!c || !seen.insert(c).second) return;
    std::string type = construct_type(c);
    if (type.compare(0, 4, "COPY") == 0) continue;
    if (type.compare(0, 11, "PARA_SECT_H") == 0) return;
    if (type.compare(0, 7, "COMMENT") == 0 || type.compare(0, 5, "DUMMY") == 0) continue;
    cobolst1_mark_dead(c, 1);
  }
}

void mark_dead_paragraphs() {
  // Entries below the declaratives index are not judged, since the start edge leads to the first
  // entry after them: with 3 declaratives among 10 entries, indexes 3 to 9 are checked.
  for (int i = flow_tables.declaratives; i < w.count; ++i) {
    if (w.t[i].visited || !w.t[i].record) continue;
    uint32_t *headers = db_findrel(cob.db, ConstructModel.declares->inverse, w.t[i].record);
    uint32_t header = headers && headers[0] ? headers[0] : 0;
    if (headers) db_freeresult(headers);
    if (header) mark_dead_statements(header);
  }
}

}  // namespace

// Stores the records, turns references into relationships and edges, spreads the endings, then
// walks the graph and marks what was not reached. The order matters, as each step reads what the
// previous ones left in w. Returns 1 when there is nothing to resolve and 0 after a resolution.
int16_t parasect_resolve(uint32_t) {
  flow_figures = FlowFigures();
  if (cob.pre_registered || flow_tables.entry_count <= 0 || !cob.db || syntax_only) return 1;
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  Clock::time_point t0 = Clock::now();
  w.count = flow_tables.entry_count;
  // The extra slot at index count is the start entry, which has no record and holds the E_ENTRY
  // edges.
  w.t.assign(w.count + 1, Entry());
  store_sections();
  store_paragraphs();
  flow_figures.store_seconds = since(t0);
  t0 = Clock::now();
  if (flow_tables.declaratives < w.count) add_edge(w.count, flow_tables.declaratives, E_ENTRY, 0, 0);
  Resolution res;
  for (KP_TNODE *n = kp_tfirst(flow_tables.references); n; n = n->next)
    resolve_reference(n->key, *static_cast<const PendingFlowRef *>(n->data), res);
  // Needs the edges of all references, and must come before the walk, which reads the endings to
  // decide where paths stop.
  propagate_endings();
  for (KP_TREE *tree : {&flow_tables.paragraphs, &flow_tables.sections, &flow_tables.references}) {
    if (*tree) kp_tdestroy(*tree);
    *tree = nullptr;
  }
  flow_figures.resolve_seconds = since(t0);
  t0 = Clock::now();
  // An unresolved name means that a path is absent from the graph, and its target could wrongly
  // appear unreachable, so neither fall-throughs nor dead code are worked out. Likewise, a walk
  // stopped at its bound marks nothing dead.
  if (res.all_resolved) {
    flow_figures.walked = true;
    if (walk())
      mark_dead_paragraphs();
    else
      flow_figures.bounded = true;
  }
  flow_figures.walk_seconds = since(t0);
  flow_figures.edges = w.edges;
  if (flow_edge_log)
    for (int i = 0; i <= w.count; ++i)
      for (Edge *e = w.t[i].edges; e; e = e->next)
        flow_edge_log->push_back({i, e->target, e->kind, e->cond, e->order});
  table_free();
  return 0;
}
