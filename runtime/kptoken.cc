// Token records, zone string copies, symbol lists and link-cell lists.
#include "kptoken.h"

#include <cstring>

#include "kpmem.h"
#include "kptrace.h"

KP_SYMBOL *kp_newsym() { return static_cast<KP_SYMBOL *>(kp_getmem(sizeof(KP_SYMBOL))); }

char *kp_strdup(const char *text) {
  size_t n = strlen(text) + 1;
  // A text too long for one zone object ends the program as any oversized request does,
  // instead of wrapping the 16-bit request size.
  if (n > MAX_USER_SIZE) kp_toobig(static_cast<uint32_t>(n > UINT32_MAX ? UINT32_MAX : n), MAX_USER_SIZE);
  auto *copy = static_cast<char *>(kp_getmem(static_cast<uint16_t>(n)));
  memcpy(copy, text, n);
  return copy;
}

char *kp_settext(KP_SYMBOL *p, const char *text) {
  if (p->text) kp_freemem(p->text);
  p->text = kp_strdup(text);
  return p->text;
}

void kp_sinsert(KP_SYMBOL *p, KP_SYMBOL *q) {
  if (!p || !q) return;
  p->prev = q->prev;
  p->next = q;
  if (p->prev) p->prev->next = p;
  q->prev = p;
}

void kp_sappend(KP_SYMBOL *p, KP_SYMBOL *q) {
  if (!p || !q) return;
  p->prev = q;
  p->next = q->next;
  if (p->next) p->next->prev = p;
  q->next = p;
}

void kp_sunlink(KP_SYMBOL *p) {
  if (!p) return;
  if (p->prev) p->prev->next = p->next;
  if (p->next) p->next->prev = p->prev;
}

static void free_entry(KP_SYMBOL *p) {
  if (p->text) kp_freemem(p->text);
  kp_freemem(p);
}

void kp_freesym(KP_SYMBOL *p) {
  if (!p) return;
  kp_sunlink(p);
  free_entry(p);
}

KP_SYMBOL *kp_copysym(KP_SYMBOL *to, const KP_SYMBOL *from) {
  if (!to || !from) return to;
  *to = *from;
  return to;
}

void *kp_setlink(KP_SYMBOL *p, void *pointer) {
  if (!p) return pointer;
  p->link = pointer;
  return pointer;
}

int kp_delete_syntax(KP_SYMBOL *first, KP_SYMBOL *last) {
  if (!first || !last) return 0;
  if (first->prev) first->prev->next = last->next;
  if (last->next) last->next->prev = first->prev;
  KP_SYMBOL *p = first;
  for (;;) {
    if (p == last) {
      free_entry(p);
      return 0;
    }
    KP_SYMBOL *q = p->next;
    if (!q) {
      // The chain ended before last was met: the stretch is freed up to here.
      free_entry(p);
      return 0;
    }
    if (q->prev != p) kp_abort("kp_delete_syntax out of sync");
    free_entry(p);
    p = q;
  }
}

// Link-cell entries: the back link is the pointer-sized word right after the entry's next field,
// and every entry of one list has its next field at the same offset.
namespace {

void **back_of(void **next) { return next + 1; }

void **next_of(void *entry, ptrdiff_t offset) {
  return reinterpret_cast<void **>(static_cast<char *>(entry) + offset);
}

}  // namespace

int kp_linsert(void *e, void **enext, void *before) {
  if (!e || !enext || !before) return 0;
  ptrdiff_t off = reinterpret_cast<char *>(enext) - static_cast<char *>(e);
  void **bnext = next_of(before, off);
  void **cell = static_cast<void **>(*back_of(bnext));
  *back_of(enext) = cell;
  if (cell) *cell = e;
  *back_of(bnext) = enext;
  *enext = before;
  return 1;
}

int kp_lappend(void *e, void **enext, void **cell) {
  if (!e || !enext || !cell) return 0;
  ptrdiff_t off = reinterpret_cast<char *>(enext) - static_cast<char *>(e);
  *back_of(enext) = cell;
  *enext = *cell;
  if (*cell) *back_of(next_of(*cell, off)) = enext;
  *cell = e;
  return 1;
}

int kp_lunlink(void *e, void **enext) {
  if (!e || !enext) return 0;
  ptrdiff_t off = reinterpret_cast<char *>(enext) - static_cast<char *>(e);
  void **cell = static_cast<void **>(*back_of(enext));
  if (cell) *cell = *enext;
  if (*enext) *back_of(next_of(*enext, off)) = cell;
  return 1;
}
