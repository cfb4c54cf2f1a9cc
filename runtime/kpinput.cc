// Source input streams: buffered reading, push-back, TAB expansion and nesting.
#include "kpinput.h"

#include <cstring>
#include <new>

#include "kpmem.h"
#include "kptoken.h"

namespace {

// Push-back entries with this value are TAB padding: they come back as blanks and are not
// counted in the offset.
constexpr int kTab = 9;
constexpr int kBlank = 32;

KP_INSTATE *good_state(KP_INPUT *in) {
  if (!in || !in->state || in->state->magic != KP_INMAGIC) return nullptr;
  return in->state;
}

// Blanks that a TAB standing in column c (counted from 1) becomes: the next character lands in
// the first of the columns 8, 12, 20, 28, ... that lies beyond the TAB.
int tab_width(int c) {
  if (c < 8) return 8 - c;
  if (c < 12) return 12 - c;
  return 20 + 8 * ((c - 12) / 8) - c;
}

}  // namespace

KP_INPUT *kp_open(KP_INPUT *outer, const char *name, uint16_t flag) {
  if (!name) return nullptr;
  KP_INSTATE *os = nullptr;
  if (outer) {
    os = good_state(outer);
    if (!os) return nullptr;
  }
  FILE *fp = fopen(name, "rb");
  if (!fp) return nullptr;

  auto *in = new (kp_getmem(sizeof(KP_INPUT))) KP_INPUT{};
  auto *st = new (kp_getmem(sizeof(KP_INSTATE))) KP_INSTATE{};
  st->magic = KP_INMAGIC;
  st->fp = fp;
  st->cursor = st->buf;
  st->flag = flag;
  in->name = kp_strdup(name);
  in->state = st;
  if (outer) {
    st->outer = outer;
    os->inner = in;
  }
  return in;
}

KP_INPUT *kp_close(KP_INPUT *in) {
  KP_INSTATE *st = good_state(in);
  if (!st) return nullptr;
  KP_INPUT *outer = st->outer;
  if (KP_INSTATE *os = good_state(outer)) os->inner = nullptr;
  // A stream still nested inside this one must not keep a link to the freed record.
  if (KP_INSTATE *is = good_state(st->inner)) is->outer = nullptr;
  fclose(st->fp);
  st->magic = 0;
  kp_freemem(st);
  if (in->name) kp_freemem(in->name);
  in->state = nullptr;
  kp_freemem(in);
  return outer;
}

int kp_getc(KP_INPUT *in) {
  KP_INSTATE *st = good_state(in);
  if (!st) return -2;
  int c;
  if (st->npush > 0) {
    c = st->push[--st->npush] & 0xFF;
    if (c == kTab) {
      in->curchar = kBlank;
      return kBlank;
    }
  } else {
    if (st->left == 0) {
      size_t got = fread(st->buf, 1, sizeof st->buf, st->fp);
      st->cursor = st->buf;
      st->left = static_cast<uint16_t>(got);
      if (got == 0) {
        in->curchar = -1;
        return -1;
      }
    }
    c = *st->cursor++;
    st->left--;
    if (c == kTab) {
      int pads = tab_width(in->column + 1) - 1;
      // The stack is empty here; a column far below 0 must still not overrun it.
      if (pads > KP_INPUSHMAX) pads = KP_INPUSHMAX;
      for (int i = 0; i < pads; i++) st->push[st->npush++] = kTab;
      c = kBlank;
    }
  }
  in->curchar = static_cast<int16_t>(c);
  in->offset++;
  return c;
}

int kp_ungetc(int value, KP_INPUT *in) {
  KP_INSTATE *st = good_state(in);
  if (!st || st->npush >= KP_INPUSHMAX) return -2;
  st->push[st->npush++] = static_cast<int16_t>(value);
  in->offset--;
  return value;
}

int kp_seek(KP_INPUT *in, const KP_INPOS *pos) {
  KP_INSTATE *st = good_state(in);
  if (!st || !pos) return 1;
  in->curchar = pos->curchar;
  in->column = static_cast<int16_t>(pos->column - 1);
  in->line = pos->line;
  in->offset = pos->offset - 1;
  st->cursor = st->buf;
  st->left = 0;
  st->npush = 0;
  return fseek(st->fp, static_cast<long>(pos->offset) - 1, SEEK_SET);
}

int32_t kp_tell(KP_INPUT *in) {
  if (!good_state(in)) return -1;
  return in->offset;
}
