// Token records and entry lists.
//
// KP_SYMBOL is the record a lexer makes for one token (code, text, source position); the parser
// keeps them on its value stack and the loaders chain them into symbol lists through next/prev.
// Link-cell lists are the general form of the same links: an entry's back link holds the address
// of the cell that points to the entry (a head cell or the preceding entry's next field).
#pragma once
#include <cstdint>

struct KP_SYMBOL {
  KP_SYMBOL *next;  // following entry; null at the end
  KP_SYMBOL *prev;  // preceding entry; null for the first
  int16_t code;     // token code
  int16_t code2;    // second code (lexers store the token code here too)
  void *link;       // for the loader's own use
  char *text;       // zone copy of the token text, owned by the record
  int32_t line;     // source line
  int16_t column;   // source column
};

// A zeroed record from zone memory.
KP_SYMBOL *kp_newsym();
// Zone copy of a NUL-terminated text (text must not be null).
char *kp_strdup(const char *text);
// Replaces p's text by a zone copy of text (freeing the old one); returns the copy.
char *kp_settext(KP_SYMBOL *p, const char *text);

// Symbol lists; a null argument makes each do nothing.
void kp_sinsert(KP_SYMBOL *p, KP_SYMBOL *q);  // p directly before q
void kp_sappend(KP_SYMBOL *p, KP_SYMBOL *q);  // p directly after q
void kp_sunlink(KP_SYMBOL *p);                // neighbours bypass p; p's own links stay
void kp_freesym(KP_SYMBOL *p);                // unlink, then free text and record
KP_SYMBOL *kp_copysym(KP_SYMBOL *to, const KP_SYMBOL *from);
void *kp_setlink(KP_SYMBOL *p, void *pointer);
// Cuts first..last out of its list and frees every entry of the stretch; returns 0.
int kp_delete_syntax(KP_SYMBOL *first, KP_SYMBOL *last);

// Link-cell lists. An entry is given with the address of its own next field; the back link is the
// pointer-sized word right after it. Each returns 1, or 0 with nothing done for a null argument.
int kp_linsert(void *e, void **enext, void *before);
int kp_lappend(void *e, void **enext, void **cell);
int kp_lunlink(void *e, void **enext);
