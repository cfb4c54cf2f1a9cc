// Ordered key lists: sorted doubly linked key/data lists with a current key.
#include "kplist.h"

#include <cstring>
#include <new>

#include "kpmem.h"
#include "kpmsg.h"
#include "kptoken.h"
#include "kptrace.h"

namespace {

// Message numbers of the refusals and the consistency check.
constexpr int16_t kMsgBadArgs = 165;
constexpr int16_t kMsgUnsorted = 166;
constexpr int16_t kMsgLastWithoutFirst = 167;
constexpr int16_t kMsgFirstHasPrev = 168;
constexpr int16_t kMsgLastHasNext = 169;

void unsorted(int where) { kp_msg(nullptr, 0, kMsgUnsorted, 3, where); }

void *copy_data(const void *data, uint16_t size) {
  void *d = kp_getmem(size);
  if (d && data) memcpy(d, data, size);
  return d;
}

void free_node(KP_ONODE *n) {
  kp_freemem(n->key);
  if (n->data) kp_freemem(n->data);
  kp_freemem(n);
}

void set_current(KP_OLIST *list, char *copy) {
  if (list->current) kp_freemem(list->current);
  list->current = copy;
}

}  // namespace

KP_OLIST *kp_ocreate(uint16_t sorted) {
  void *p = kp_getmem(sizeof(KP_OLIST));
  if (!p) return nullptr;
  auto *list = new (p) KP_OLIST{};
  list->sorted = sorted;
  return list;
}

KP_ONODE *kp_oinsert(KP_OLIST *list, const char *key, const void *data, uint16_t size) {
  if (!list || !key || !*key) {
    kp_msg(nullptr, 0, kMsgBadArgs, 7, 34);
    return nullptr;
  }
  if (!list->sorted) {
    unsorted(93);
    return nullptr;
  }
  KP_ONODE *after = list->last;
  while (after) {
    int c = strcmp(key, after->key);
    if (c == 0) {
      if (after->data) kp_freemem(after->data);
      after->data = copy_data(data, size);
      return after;
    }
    if (c > 0) break;
    after = after->prev;
  }
  auto *n = new (kp_getmem(sizeof(KP_ONODE))) KP_ONODE{};
  n->key = kp_strdup(key);
  n->data = copy_data(data, size);
  if (after) {
    n->prev = after;
    n->next = after->next;
    if (after->next) after->next->prev = n;
    else list->last = n;
    after->next = n;
  } else {
    n->next = list->first;
    if (list->first) list->first->prev = n;
    else list->last = n;
    list->first = n;
  }
  return n;
}

KP_ONODE *kp_ofind(KP_OLIST *list, const char *key) {
  if (!list || !key) return nullptr;
  if (!list->sorted) {
    unsorted(131);
    return list->first;
  }
  for (KP_ONODE *n = list->first; n; n = n->next) {
    int c = strcmp(n->key, key);
    if (c == 0) return n;
    if (c > 0) break;
  }
  return nullptr;
}

int kp_otrim(KP_OLIST *list, const char *key) {
  if (!list || !key) return 0;
  if (!list->sorted) {
    unsorted(185);
  } else {
    KP_ONODE *n = list->first;
    while (n && strcmp(n->key, key) <= 0) {
      KP_ONODE *next = n->next;
      free_node(n);
      n = next;
    }
    list->first = n;
    if (n) n->prev = nullptr;
    else list->last = nullptr;
  }
  set_current(list, kp_strdup(key));
  return 1;
}

int kp_oiscurrent(KP_OLIST *list, const char *key) {
  return list && list->current && key && strcmp(list->current, key) == 0 ? 1 : 0;
}

int kp_odelrange(KP_OLIST *list, const char *from, const char *to) {
  if (!list) return 0;
  if (!from && list->first) from = list->first->key;
  if (!to && list->last) to = list->last->key;
  if (!from || !to) return 0;
  if (!list->sorted) {
    unsorted(399);
  } else {
    if (strcmp(from, to) > 0) return 0;
    // Taken before the range goes: from may be the key of an entry that is removed.
    char *copy = kp_strdup(from);
    KP_ONODE *before = nullptr;
    KP_ONODE *n = list->first;
    while (n && strcmp(n->key, copy) < 0) {
      before = n;
      n = n->next;
    }
    while (n && strcmp(n->key, to) <= 0) {
      KP_ONODE *next = n->next;
      // to may be the key of the entry freed here; stop before reading it again.
      bool at_end = strcmp(n->key, to) == 0;
      free_node(n);
      n = next;
      if (at_end) break;
    }
    if (before) before->next = n;
    else list->first = n;
    if (n) n->prev = before;
    else list->last = before;
    set_current(list, copy);
    return 1;
  }
  set_current(list, kp_strdup(from));
  return 1;
}

int kp_odump(KP_OLIST *list) {
  if (!list) {
    serv_trace("order list is null\n");
    return 0;
  }
  if (!list->first) {
    if (list->last) {
      kp_msg(nullptr, 0, kMsgLastWithoutFirst, 3, list->last->key, 230);
      return 0;
    }
    serv_trace("empty order list\n");
    return 1;
  }
  serv_trace("===================\n");
  int i = 0;
  for (KP_ONODE *n = list->first; n; n = n->next)
    serv_trace("%d\tkey is \"%s\", data is \"%s\"\n", ++i, n->key, static_cast<const char *>(n->data));
  serv_trace("---------------\n");
  for (KP_ONODE *n = list->last; n; n = n->prev)
    serv_trace("%d\tkey is \"%s\", data is \"%s\"\n", i--, n->key, static_cast<const char *>(n->data));
  int ok = 1;
  if (list->first->prev) {
    kp_msg(nullptr, 0, kMsgFirstHasPrev, 3, list->first->prev->key, 249);
    ok = 0;
  }
  if (list->last && list->last->next) {
    kp_msg(nullptr, 0, kMsgLastHasNext, 3, list->last->next->key, 253);
    ok = 0;
  }
  return ok;
}

KP_ONODE *kp_ofirst(KP_OLIST *list) { return list ? list->first : nullptr; }
KP_ONODE *kp_olast(KP_OLIST *list) { return list ? list->last : nullptr; }
KP_ONODE *kp_onext(KP_ONODE *node) { return node ? node->next : nullptr; }
KP_ONODE *kp_oprev(KP_ONODE *node) { return node ? node->prev : nullptr; }

int kp_ofree(KP_OLIST **cell) {
  if (!cell || !*cell) return 0;
  KP_OLIST *list = *cell;
  for (KP_ONODE *n = list->first; n;) {
    KP_ONODE *next = n->next;
    free_node(n);
    n = next;
  }
  if (list->current) kp_freemem(list->current);
  kp_freemem(list);
  *cell = nullptr;
  return 1;
}
