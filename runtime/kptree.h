// String-keyed balanced trees of the workbench runtime library.
//
// A sorted map from NUL-terminated keys to data pointers: an AVL tree whose nodes are also
// threaded into a doubly linked list in key order, so that walks in either direction need no
// stack. Keys compare as the C string comparison (unsigned bytes, case-sensitive). Equal keys
// are allowed on request and then follow the equal keys already present.
//
// The module keeps its own error state instead of printing: every operation clears the last
// code and message when it starts; a failure records a code and a message and adds one to the
// error count.
#pragma once
#include <cstdint>

struct KP_TNODE {
  char *key;
  void *data;       // the caller's data, may be none
  KP_TNODE *left;   // smaller keys
  KP_TNODE *right;  // greater keys, and equal keys inserted later
  int8_t balance;   // -1 left higher, 0 even, +1 right higher
  uint8_t owns;     // 1 when key and data are the node's own copies (kp_tstore)
  uint8_t joined;   // with owns: node and copies are one heap block (kp_tstore)
  KP_TNODE *next;   // following node in key order
  KP_TNODE *prior;  // preceding node in key order
};

// A tree handle: a zone cell that holds the root node pointer (none for an empty tree).
using KP_TREE = KP_TNODE **;

// kp_tfind_cond modes.
enum : int16_t {
  KP_TEQ = 0,  // equal
  KP_TGE = 1,  // smallest key >= the given key
  KP_TGT = 2,  // smallest key > the given key
  KP_TLE = 3,  // largest key <= the given key
  KP_TLT = 4,  // largest key < the given key
};

KP_TREE kp_tinit();
KP_TNODE *kp_tstore(KP_TREE tree, const char *key, const void *data, uint16_t size,
                    int16_t allow_dups);
KP_TNODE *kp_tinsert(KP_TREE tree, const char *key, void *data);
KP_TNODE *kp_tinsert_dup(KP_TREE tree, const char *key, void *data);
KP_TNODE *kp_tfind(KP_TREE tree, const char *key);
KP_TNODE *kp_tfind_cond(KP_TREE tree, const char *key, int16_t mode);
KP_TNODE *kp_tfirst(KP_TREE tree);
KP_TNODE *kp_tlast(KP_TREE tree);
KP_TNODE *kp_tnext(KP_TNODE *node);
KP_TNODE *kp_tprior(KP_TNODE *node);
int32_t kp_tcount(KP_TREE tree);
int kp_tdestroy(KP_TREE tree);
int kp_tdelete(KP_TREE tree, KP_TNODE *node);
// The node whose child the node is, found by key descent from the root; none for the root or
// a node that is not in the tree.
KP_TNODE *kp_tparent(KP_TREE tree, KP_TNODE *node);

const char *kp_terrmsg();
int32_t kp_terrcount();
int16_t kp_terrcode();
void kp_terrclear();

// A zero-filled block from the C run-time heap, counted in a running byte total.
void *kp_tgetmem(int size);
void kp_tfreemem(void *block);
