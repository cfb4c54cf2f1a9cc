// Ordered key lists of the workbench runtime library.
//
// KP_OLIST is a sorted, doubly linked list of key and data pairs with a current key. Keys are
// unique and ascend in unsigned byte order (the C string comparison); callers write numbers as
// zero-padded texts so that byte order is numeric order. Insertion searches from the end of the
// list, so appending in ascending order costs one compare; lookups and trims search from the
// start. The list owns every node, key copy, data copy and the current key (zone memory).
// Refusals are reported as numbered messages (kpmsg.h).
#pragma once
#include <cstdint>

struct KP_ONODE {
  KP_ONODE *prev;  // next lower key, null for the first
  KP_ONODE *next;  // next higher key, null for the last
  char *key;       // zone copy of the key
  void *data;      // zone block with a copy of the caller's data
};

struct KP_OLIST {
  KP_ONODE *first;  // lowest key, null when empty
  KP_ONODE *last;   // highest key, null when empty
  uint16_t sorted;  // set at creation; the ordering operations refuse lists without it
  char *current;    // zone copy of the current key, or null
};

KP_OLIST *kp_ocreate(uint16_t sorted);
// The node holding key; a present key gets a fresh copy of the data. Null on refusal.
KP_ONODE *kp_oinsert(KP_OLIST *list, const char *key, const void *data, uint16_t size);
KP_ONODE *kp_ofind(KP_OLIST *list, const char *key);
// Frees every entry whose key is not greater than key and makes key current. 1; 0 for no list.
int kp_otrim(KP_OLIST *list, const char *key);
int kp_oiscurrent(KP_OLIST *list, const char *key);
// Removes the entries from..to inclusive (null bounds: the first and the last key) and makes
// from current. 1 when done; 0 for no list, an empty list without bounds, or from after to.
int kp_odelrange(KP_OLIST *list, const char *from, const char *to);
// Consistency check with a listing to the silent trace. 1 for a consistent or empty list.
int kp_odump(KP_OLIST *list);
KP_ONODE *kp_ofirst(KP_OLIST *list);
KP_ONODE *kp_olast(KP_OLIST *list);
KP_ONODE *kp_onext(KP_ONODE *node);
KP_ONODE *kp_oprev(KP_ONODE *node);
// Frees the list in the cell and clears the cell. 1; 0 when the cell holds none.
int kp_ofree(KP_OLIST **cell);
