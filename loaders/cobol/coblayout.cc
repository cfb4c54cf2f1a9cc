// Data item layout (see coblayout.h).
#include "coblayout.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cobfiles.h"
#include "cobitems.h"
#include "cobkey.h"
#include "cobolst1.h"
#include "runtime/kpmem.h"

// Collects the data items of one record in a doubly linked list and computes their lengths and
// offsets. An item is opened from its level number, and clauses then fill whichever item is last
// in the list. A new level 1, 66 or 77, or a call without a level, lays the list out, has it
// stored and frees it. The layout hands usages down, measures single items, adds them up into
// their groups and finally assigns offsets, each step needing the one before. A separate routine
// copies table entries once per occurrence in a finished layout list.
int16_t cobofset_sequence = 0;
uint8_t cobofset_copybook_reused = 0;
uint8_t cobofset_missing_member = 0;

namespace {

DataItem *first_item = nullptr, *last_item = nullptr;

char *dup(const char *s) { return s ? kp_strdup(s) : nullptr; }

void free_text(char *&s) {
  if (s) kp_freemem(s);
  s = nullptr;
}

// Appends " word" (or "word" when the text is empty and no leading blank is wanted).
void append_word(char *&list, const char *word, bool leading_blank) {
  // The old text is copied before it is freed, since the new text is built from it.
  std::string s = list ? list : "";
  if (!s.empty() || leading_blank) s += ' ';
  s += word;
  free_text(list);
  list = kp_strdup(s.c_str());
}

// Layout sums are made in 64 bits and brought back here: a negative value becomes 0, and one too
// large becomes INT32_MAX instead of wrapping.
int32_t saturate(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < 0 ? 0 : static_cast<int32_t>(v); }

int32_t number(const char *s) {
  // Text without leading digits gives 0; strtoll stops at its own limit on overflow, which the
  // clamp then reduces to INT32_MAX.
  long long v = strtoll(s, nullptr, 10);
  return saturate(v);
}

bool has_picture(const DataItem *i) { return i->picture != nullptr; }

// Length of one item from its usage and PICTURE count.
int32_t usage_length(uint8_t usage, int32_t n, uint8_t sign_separate) {
  // Binary items take 2 bytes up to 4 digits, 4 up to 9 and 8 beyond: S9(4) takes 2, 9(5) takes 4.
  auto comp = [](int32_t c) { return c <= 4 ? 2 : c <= 9 ? 4 : 8; };
  switch (usage) {
    case U_COMP1: return 4;
    case U_COMP2: return 8;
    case U_COMP3:
    // Two digits share a byte and the sign takes a half byte: S9(7)V99 counts 9 digits and needs 9
    // / 2 + 1 = 5 bytes.
    case U_PACKED: return n / 2 + 1;
    case U_COMP4:
    case U_COMP:
    case U_BINARY: return comp(n);
    case U_DISPLAY:
    // A separate sign adds a byte only to an item with positions of its own; a group, with n 0,
    // must stay at 0 until its subordinates are added.
    case U_DISPLAY1: return n > 0 && sign_separate ? saturate(static_cast<int64_t>(n) + 1) : n;
    case U_INDEX:
    case U_POINTER:
    case U_PROCPOINTER: return 4;
    default: return n;
  }
}

// The usage handed down from a group to its subordinates.
struct Inherited {
  uint8_t usage;
  uint8_t sign;
  DataItem *item;
};

// Groups have handed their usage down: from the entry of the level on, every entry's item except
// the last one loses its usage.
void clear_group_usage(KP_OLIST *list, const char *from) {
  KP_ONODE *n = kp_ofind(list, from);
  for (; n && n->next; n = n->next) {
    auto *e = static_cast<Inherited *>(n->data);
    if (e->item) e->item->usage = U_NONE;
  }
}

// The list holds the path from the root to the current item, keyed by level, so the entry before
// an item's own is its parent. The root entry "00" supplies DISPLAY where no group names a usage.
void inherit_usage() {
  KP_OLIST *list = kp_ocreate(1);
  Inherited root{U_DISPLAY, 0, nullptr};
  kp_oinsert(list, "00", &root, sizeof root);
  int16_t previous = -1;
  char key[8];
  for (DataItem *i = first_item; i; i = i->next) {
    // A condition name has the storage of its variable: it is no subordinate of it.
    if (!i->level || !i->name || i->level == 88) continue;
    // Two digits make text order equal level order: "05" sorts before "10", as "5" would not.
    KeyText(key, sizeof key).num(i->level % 100, 2);
    // A lower level closes the groups below it. With 01, 05, 10, 05 the second 05 clears the first
    // 05, which was a group, but not the 10 at the end of the path. This has to happen before the
    // insertion and deletion below change the path.
    if (previous >= 0 && i->level < previous) clear_group_usage(list, key);
    Inherited mine{i->usage, i->signSeparate, i};
    KP_ONODE *n = kp_oinsert(list, key, &mine, sizeof mine);
    while (n && n->next) {
      // Entries of higher levels belong to the previous subtree.
      kp_odelrange(list, n->next->key, nullptr);
    }
    const Inherited *parent = n && n->prev ? static_cast<const Inherited *>(n->prev->data) : &root;
    // Only an item with a PICTURE takes the usage itself. A group keeps U_NONE and passes the
    // usage on through its entry: under 01 COMP-3, a plain 05 stays without usage, yet its 10 PIC
    // 9(5) becomes COMP-3.
    if (i->usage == U_NONE && has_picture(i)) i->usage = parent->usage;
    if (!i->signSeparate) i->signSeparate = parent->sign;
    auto *entry = static_cast<Inherited *>(n->data);
    // A group without a usage of its own passes its parent's on to its subordinates.
    entry->usage = i->usage == U_NONE && !has_picture(i) ? parent->usage : i->usage;
    entry->sign = i->signSeparate;
    previous = i->level;
  }
  // No lower level follows the last items, so the groups still on the path are cleared here.
  // Otherwise a COMP group would get 2 bytes of its own on top of its subordinates. A record of a
  // single item is left alone.
  if (first_item && previous > first_item->level) {
    KeyText(key, sizeof key).num(first_item->level % 100, 2);
    clear_group_usage(list, key);
  }
  kp_ofree(&list);
}

// One entry of the REDEFINES or OCCURS stack of the offset pass.
struct StackEntry {
  int16_t level;
  // For REDEFINES these describe the redefined item; for OCCURS, offset is unused and length is
  // that of one occurrence.
  int64_t offset, length, count;
  int64_t pushed;  // push order across both stacks
};

// Walks the record once, with running as the next free byte. It needs final group lengths, because
// closing a table or a redefinition moves running by them.
void offset_pass() {
  std::vector<StackEntry> redefines, occurs;
  int64_t running = 0, pushes = 0;
  if (!first_item) return;
  first_item->offset = 0;
  for (DataItem *r = first_item->next; r; r = r->next) {
    if (r->level == 88) {
      // A condition name lies on its conditional variable.
      for (DataItem *p = r->prev; p; p = p->prev)
        if (p->level != 88 && p->level < 88) {
          r->offset = p->offset;
          break;
        }
      continue;
    }
    // Every open REDEFINES and OCCURS entry at r's level or deeper ends before r, the most
    // recently opened first.
    for (;;) {
      bool rd = !redefines.empty() && r->level <= redefines.back().level;
      bool oc = !occurs.empty() && r->level <= occurs.back().level;
      if (!rd && !oc) break;
      // The order matters because a REDEFINES sets running outright while an OCCURS adds to it. A
      // table inside a redefinition must add its bytes first, so that the reset then discards
      // them.
      if (rd && (!oc || redefines.back().pushed > occurs.back().pushed)) {
        const StackEntry &e = redefines.back();
        // Storage goes on behind the redefined item, however long the redefinition was: a target
        // at 5 with 20 bytes resumes at 25. A count of 0 means no table and is taken as one
        // occurrence.
        running = e.offset + e.length * (e.count ? e.count : 1);
        redefines.pop_back();
      } else {
        const StackEntry &e = occurs.back();
        // The subordinates have already moved running past the first occurrence, so only the
        // others are added: 3 occurrences of 10 bytes add 20.
        running += e.length * (e.count - 1);
        occurs.pop_back();
      }
    }
    if (r->redefines && r->redefines[0]) {
      DataItem *target = nullptr;
      // The search runs backwards, so the nearest earlier item of that name is taken.
      for (DataItem *p = r->prev; p; p = p->prev)
        if (p->name && strcmp(p->name, r->redefines) == 0) {
          target = p;
          break;
        }
      if (!target) return;  // the remaining items keep offset 0
      // The entry carries the target's level, so it stays open over the subordinates of r and
      // closes at the next item of that level or a lower one.
      redefines.push_back({target->level, target->offset, target->length, target->occurs, ++pushes});
      running = target->offset;
    }
    r->offset = saturate(running);
    // An elementary table moves past its occurrences at once. A group table is only opened here,
    // since its subordinates must first be placed within the first occurrence.
    if (r->occurs) {
      if (has_picture(r))
        running += static_cast<int64_t>(r->length) * r->occurs;
      else
        occurs.push_back({r->level, 0, r->length, r->occurs, ++pushes});
    } else if (has_picture(r)) {
      running += r->length;
    }
  }
}

void free_item(DataItem *i) {
  for (char **s : {&i->name, &i->redefines, &i->picture, &i->dependingOn, &i->ascendingKeys, &i->descendingKeys,
                   &i->renames, &i->renamesThru, &i->indexNames})
    free_text(*s);
  kp_freemem(i);
}

// The source was registered before this load: its data items are not laid out again. (The
// re-parse's finding of constructs by key does not stop the data items.)
bool reloading() { return cob.pre_registered; }

}  // namespace

char *cobofset_layout_key(char *buf, int32_t offset, int16_t level, uint32_t item) {
  // Ten digits hold INT32_MAX and eight hex digits any 32-bit item, so text order is numeric
  // order. A negative offset is written as 0, as a minus sign would break that order.
  KeyText(buf, 32).num(offset < 0 ? 0 : offset, 10).chr('-').num(level, 3).chr('-').hex(item, 8);
  return buf;
}

DataItem *cobofset_items() { return first_item; }
DataItem *cobofset_current_item() { return last_item; }

int16_t cobofset_usage_code(DataItem *item, const char *keyword) {
  if (!item || !keyword) return -1;
  static const struct {
    const char *word;
    uint8_t code;
  } kUsages[] = {{"COMP-1", U_COMP1}, {"COMPUTATIONAL-1", U_COMP1}, {"COMP-2", U_COMP2},
                 {"COMPUTATIONAL-2", U_COMP2}, {"COMP-3", U_COMP3}, {"COMPUTATIONAL-3", U_COMP3},
                 {"COMP-4", U_COMP4}, {"COMPUTATIONAL-4", U_COMP4}, {"COMP", U_COMP},
                 {"COMPUTATIONAL", U_COMP}, {"DISPLAY", U_DISPLAY}, {"DISPLAY-1", U_DISPLAY1},
                 {"INDEX", U_INDEX}, {"POINTER", U_POINTER}, {"BINARY", U_BINARY},
                 {"PACKED-DECIMAL", U_PACKED}, {"PROCEDURE-POINTER", U_PROCPOINTER}};
  // An unknown keyword leaves U_NONE, and the item can then still inherit a usage; the result is 0
  // all the same.
  item->usage = U_NONE;
  for (const auto &u : kUsages)
    if (strcmp(keyword, u.word) == 0) item->usage = u.code;
  return 0;
}

// Counts positions symbol by symbol, a repetition count applying to the symbol before it. S9(7)V99
// gives 1 for the first 9, 6 more for (7), nothing for S and V, and 2 for 99: 9 in all.
int32_t cobofset_picture_length(const char *picture, int16_t display1) {
  if (!picture) return 0;
  int64_t n = 0;
  int weight = 0;  // positions of the symbol before a repetition count
  for (const char *p = picture; *p; ++p) {
    char c = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    if (c == '(') {
      if (isdigit(static_cast<unsigned char>(p[1]))) {
        int64_t count = 0;
        while (isdigit(static_cast<unsigned char>(p[1]))) {
          // Digits are dropped once the count has reached INT32_MAX, so a long digit string cannot
          // overflow the 64-bit count.
          if (count < INT32_MAX) count = count * 10 + (p[1] - '0');
          ++p;
        }
        // The symbol is repeated count times; it was counted once already.
        n += (count - 1) * weight;
      } else {
        n -= 1;
      }
      continue;
    }
    if (c == ')') continue;
    // Symbols not listed, such as S and V, take no position. G counts two, and B counts two only
    // under DISPLAY-1.
    weight = strchr("$*+,-./09ACDERXZ", c) ? 1 : c == 'G' ? 2 : c == 'B' ? (display1 ? 2 : 1) : 0;
    n += weight;
  }
  return saturate(n);
}

int16_t cobofset_new_item(KP_SYMBOL *level) {
  int16_t v = level && level->text ? static_cast<int16_t>(atoi(level->text)) : 0;
  // These levels begin a record of their own, so the previous one is completed first: layout
  // before storing, storing before the list is freed. A null level does the same at the end of the
  // description and makes no item.
  if (!level || v == 1 || v == 66 || v == 77) {
    cobofset_finish_record();
    if (first_item) cobofset_store_items();
    cobofset_free_items();
    if (!level) return 1;
  }
  auto *i = static_cast<DataItem *>(kp_getmem(sizeof(DataItem)));
  if (!i) return 0;
  // Zeroing matters: it gives null texts, which free_text and has_picture rely on, as well as
  // usage U_NONE and offset 0.
  memset(i, 0, sizeof *i);
  i->level = v;
  i->prev = last_item;
  if (last_item)
    last_item->next = i;
  else
    first_item = i;
  last_item = i;
  return 1;
}

int16_t cobofset_set_clause(KP_SYMBOL *token, int16_t clause) {
  DataItem *i = last_item;
  if (!i || !token || !token->text || reloading()) return 0;
  const char *text = token->text;
  switch (clause) {
    case CL_NAME:
      // A period in place of the name means an unnamed entry: its name stays null and it uses up
      // no sequence number.
      if (strcmp(text, ".") == 0) break;
      free_text(i->name);
      i->name = dup(text);
      i->inCopybook = cob.member_nesting ? 1 : 0;
      i->copybookReused = cobofset_copybook_reused;
      i->sequence = ++cobofset_sequence;
      i->fileDescription = cobolst1_current_file();
      i->sourceFile = cob.source;
      i->fileCode = cob.member_nesting ? cob.copybook_code : cob.main_code;
      break;
    case CL_PICTURE: {
      free_text(i->picture);
      i->picture = dup(text);
      size_t n = strlen(i->picture);
      // The period ending the entry can arrive attached to the PICTURE: "X(5)." is kept as "X(5)".
      // Left in, it would count as one more position.
      if (n && i->picture[n - 1] == '.') i->picture[n - 1] = '\0';
      break;
    }
    case CL_OCCURS: i->occurs = number(text); break;
    case CL_OCCURS_TO: i->occursTo = number(text); break;
    case CL_USAGE: cobofset_usage_code(i, text); break;
    case CL_ASCENDING: append_word(i->ascendingKeys, text, false); break;
    case CL_DESCENDING: append_word(i->descendingKeys, text, false); break;
    case CL_INDEXED: append_word(i->indexNames, text, true); break;
    case CL_DEPENDING: free_text(i->dependingOn); i->dependingOn = dup(text); break;
    case CL_RENAMES: free_text(i->renames); i->renames = dup(text); break;
    case CL_RENAMES_THRU: free_text(i->renamesThru); i->renamesThru = dup(text); break;
    case CL_REDEFINES: free_text(i->redefines); i->redefines = dup(text); break;
    case CL_SIGN_SEPARATE: i->signSeparate = 1; break;
    default: break;
  }
  return 0;
}

int16_t cobofset_set_statement(uint32_t construct) {
  if (last_item && construct && !last_item->statement && !reloading()) last_item->statement = construct;
  return 0;
}

int16_t cobofset_finish_record() {
  if (!first_item || reloading()) return 0;
  if (first_item->usage == U_NONE) first_item->usage = U_DISPLAY;
  inherit_usage();
  // Without the copybook's items the sums would be wrong, so lengths and offsets stay 0; usages
  // have been handed down by now.
  if (cobofset_missing_member) return 1;
  for (DataItem *i = last_item; i; i = i->prev) {
    int32_t n = has_picture(i) ? cobofset_picture_length(i->picture, i->usage == U_DISPLAY1) : 0;
    i->length = usage_length(i->usage, n, i->signSeparate);
    // An item such as COMP-1 or INDEX has a length without a PICTURE. The empty text makes
    // has_picture true, so the offset pass moves past it as an elementary item.
    if (!has_picture(i) && i->length > 0) i->picture = kp_strdup("");
  }
  // Going backwards, a group is reached only after its subordinates have been added to it, so its
  // own length is complete when it is added one level up. A redefinition shares its target's
  // storage and adds nothing.
  for (DataItem *i = last_item; i; i = i->prev) {
    if (i->redefines || i->level == 88) continue;
    // A variable table takes room for its maximum: OCCURS 1 TO 10 adds ten occurrences to the
    // group.
    int64_t times = i->occursTo ? i->occursTo : i->occurs ? i->occurs : 1;
    // The nearest earlier item of a lower level is the group holding i; the search stops there, as
    // that group passes the sum on itself.
    for (DataItem *g = i->prev; g; g = g->prev)
      if (g->level < i->level) {
        g->length = saturate(g->length + static_cast<int64_t>(i->length) * times);
        break;
      }
  }
  offset_pass();
  return 1;
}

int16_t cobofset_free_items() {
  while (first_item) {
    DataItem *n = first_item->next;
    free_item(first_item);
    first_item = n;
  }
  // With last_item null the next item starts a fresh list rather than being linked to freed
  // memory.
  last_item = nullptr;
  cobofset_missing_member = 0;
  return 1;
}

// Copies go into the list during the walk and sort behind the current entry, so the walk reaches
// them later. Nested tables rely on this: an outer table of 3 by 10 bytes with an inner one at 2
// puts inner tables at 12 and 22, which are expanded in their turn.
int16_t cobofset_expand_occurs(KP_OLIST *layout) {
  if (!layout) return 1;
  char key[32];
  for (KP_ONODE *n = kp_ofirst(layout); n; n = kp_onext(n)) {
    const LayoutEntry e = *static_cast<const LayoutEntry *>(n->data);
    if (e.occurs <= 1) continue;
    // E and the entries of its first occurrence: those that sort before E's first copy.
    cobofset_layout_key(key, saturate(static_cast<int64_t>(e.offset) + e.length), e.level, e.item);
    std::vector<LayoutEntry> group;
    // The group is gathered before anything is inserted, so copies never become part of what is
    // being copied.
    for (KP_ONODE *m = n; m && strcmp(m->key, key) < 0; m = kp_onext(m))
      group.push_back(*static_cast<const LayoutEntry *>(m->data));
    for (int32_t k = 1; k < e.occurs; ++k) {
      for (size_t g = 0; g < group.size(); ++g) {
        LayoutEntry c = group[g];
        c.offset = saturate(static_cast<int64_t>(c.offset) + static_cast<int64_t>(k) * e.length);
        // The copied table entry stands for a single occurrence. If it kept its count, it would be
        // expanded again when the walk reached it.
        if (g == 0) c.occurs = 0;
        cobofset_layout_key(key, c.offset, c.level, c.item);
        kp_oinsert(layout, key, &c, sizeof c);
      }
    }
  }
  return 1;
}
