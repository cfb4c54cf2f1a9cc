// Ordered key lists: sorted doubly linked key/data lists with a current key.
#include "kplist.h"

#include <cstdint>
#include <cstdlib>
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

// A node is one heap block with its data copy and its key copy: the node, the data right after
// it, then the key. The block's size is a multiple of 16, so that the data are aligned for any
// type. Data that replace a node's data later are a zone object of their own. (Nodes come and
// go with every statement and line; the heap serves them faster than the zones' area search.)
constexpr size_t kNodeAlign = 16;

void *inline_data(KP_ONODE *n) { return reinterpret_cast<char *>(n) + sizeof(KP_ONODE); }

KP_ONODE *new_node(const char *key, const void *data, uint16_t size) {
  size_t key_size = strlen(key) + 1;
  size_t total = (sizeof(KP_ONODE) + size + key_size + kNodeAlign - 1) / kNodeAlign * kNodeAlign;
  if (total > MAX_USER_SIZE) kp_toobig(static_cast<uint32_t>(total > UINT32_MAX ? UINT32_MAX : total), MAX_USER_SIZE);
  void *block = calloc(1, total);
  if (!block) kp_nomem(static_cast<uint16_t>(total));
  auto *n = new (block) KP_ONODE{};
  char *key_copy = static_cast<char *>(inline_data(n)) + size;
  memcpy(key_copy, key, key_size);
  n->key = key_copy;
  // No data: the data pointer stays null (a zone request of 0 bytes gives none).
  if (size == 0) {
    n->data = copy_data(data, size);
  } else {
    n->data = inline_data(n);
    if (data) memcpy(n->data, data, size);
  }
  return n;
}

void free_data(KP_ONODE *n) {
  if (n->data && n->data != inline_data(n)) kp_freemem(n->data);
  n->data = nullptr;
}

void free_node(KP_ONODE *n) {
  free_data(n);
  free(n);
}

void set_current(KP_OLIST *list, char *copy) {
  if (list->current) kp_freemem(list->current);
  list->current = copy;
}

// Makes a copy of key the current key; the room of the current key is reused when key fits it.
void copy_current(KP_OLIST *list, const char *key) {
  if (key == list->current) return;
  size_t n = strlen(key);
  if (list->current && strlen(list->current) >= n) {
    memmove(list->current, key, n + 1);
    return;
  }
  set_current(list, kp_strdup(key));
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
      free_data(after);
      after->data = copy_data(data, size);
      return after;
    }
    if (c > 0) break;
    after = after->prev;
  }
  KP_ONODE *n = new_node(key, data, size);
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
  copy_current(list, key);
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
