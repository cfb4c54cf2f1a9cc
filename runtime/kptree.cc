// String-keyed AVL trees threaded in key order.
//
// Insertion follows one root-to-leaf path without recursion: only the nodes below the deepest
// node of the path whose balance is not 0 change their balance, and a rotation, if any, happens
// at that node. Rotations are chosen by key comparison and leave the key-order threads alone.
// Deletion keeps the tree a correct search tree but does not rebalance it.
#include "kptree.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kpmem.h"
#include "kptoken.h"
#include "platform/plat_heap.h"

namespace {

constexpr int16_t kDuplicate = 1;
constexpr int16_t kStructure = 3;
constexpr int16_t kNotFound = 4;
constexpr int16_t kBadArg = 5;
constexpr int16_t kNoTree = 6;
constexpr int16_t kNoMemory = 7;
constexpr int16_t kBadRotation = 8;
constexpr int16_t kNextOfNull = 9;
constexpr int16_t kPriorOfNull = 10;
constexpr int16_t kEmpty = 11;
constexpr int16_t kNoNext = 12;
constexpr int16_t kNoPrior = 13;

constexpr const char *kNoTreeText = "Tree not initialized";
constexpr const char *kBadKeyText = "Invalid argument for key";
constexpr const char *kEmptyText = "No records in tree";

// Diagnostic switch: when on, a rotation that lacks the child it needs is recorded as an error.
constexpr bool kCheckRotations = false;

struct ErrorState {
  int16_t code;
  int32_t count;
  char msg[256];
};
ErrorState g_err;

long g_heap_used;  // bytes handed out by kp_tgetmem and not yet freed

void clear_last() {
  g_err.code = 0;
  g_err.msg[0] = '\0';
}

__attribute__((format(printf, 2, 3))) void record(int16_t code, const char *fmt, ...) {
  g_err.code = code;
  g_err.count++;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(g_err.msg, sizeof g_err.msg, fmt, ap);
  va_end(ap);
}

// The checks the entry points share; each records its error and returns false when it fails.
bool have_tree(KP_TREE tree) {
  if (tree) return true;
  record(kNoTree, "%s", kNoTreeText);
  return false;
}

bool good_key(const char *key) {
  if (key && *key) return true;
  record(kBadArg, "%s", kBadKeyText);
  return false;
}

bool have_nodes(KP_TREE tree) {
  if (*tree) return true;
  record(kEmpty, "%s", kEmptyText);
  return false;
}

KP_TNODE *leftmost(KP_TNODE *n) {
  while (n->left) n = n->left;
  return n;
}

KP_TNODE *rightmost(KP_TNODE *n) {
  while (n->right) n = n->right;
  return n;
}

// Rotations work on the cell that holds the subtree's root (the handle or a parent's link).
void rright(KP_TNODE **cell) {
  KP_TNODE *n = *cell;
  KP_TNODE *l = n ? n->left : nullptr;
  if (!l) {
    if (kCheckRotations) record(kBadRotation, "rright called with invalid arguments");
    return;
  }
  n->left = l->right;
  l->right = n;
  *cell = l;
}

void rleft(KP_TNODE **cell) {
  KP_TNODE *n = *cell;
  KP_TNODE *r = n ? n->right : nullptr;
  if (!r) {
    if (kCheckRotations) record(kBadRotation, "rleft called with invalid arguments");
    return;
  }
  n->right = r->left;
  r->left = n;
  *cell = r;
}

// Balances after a double rotation, from the new subtree root's former balance.
void reset2bal(KP_TNODE *root) {
  if (!root || !root->left || !root->right) {
    if (kCheckRotations) record(kBadRotation, "reset2bal called with invalid arguments");
    return;
  }
  KP_TNODE *l = root->left, *r = root->right;
  l->balance = root->balance == 1 ? -1 : 0;
  r->balance = root->balance == -1 ? 1 : 0;
  if (!l->left && !l->right) l->balance = 0;
  if (!r->left && !r->right) r->balance = 0;
  root->balance = 0;
}

// made: a node already allocated with its copies (kp_tstore), or null for a new node.
KP_TNODE *insert(KP_TREE tree, char *key, void *data, bool dups, uint8_t owns, KP_TNODE *made = nullptr) {
  KP_TNODE **cell = tree;
  KP_TNODE **scell = tree;  // the deepest node on the path whose balance is not 0
  KP_TNODE *parent = nullptr;
  bool went_left = false;
  while (*cell) {
    KP_TNODE *n = *cell;
    int c = strcmp(key, n->key);
    if (c == 0 && !dups) {
      record(kDuplicate, "Cannot insert duplicate %s", key);
      return nullptr;
    }
    if (n->balance != 0) scell = cell;
    parent = n;
    went_left = c < 0;
    cell = went_left ? &n->left : &n->right;
  }

  auto *node = made ? made : new (kp_getmem(sizeof(KP_TNODE))) KP_TNODE{};
  node->key = key;
  node->data = data;
  node->owns = owns;
  *cell = node;
  if (!parent) return node;

  if (went_left) {
    node->next = parent;
    node->prior = parent->prior;
    if (parent->prior) parent->prior->next = node;
    parent->prior = node;
  } else {
    node->prior = parent;
    node->next = parent->next;
    if (parent->next) parent->next->prior = node;
    parent->next = node;
  }

  // The nodes between s and the new node had balance 0 and lean towards it now.
  KP_TNODE *s = *scell;
  int sdir = strcmp(key, s->key) < 0 ? -1 : 1;
  for (KP_TNODE *p = sdir < 0 ? s->left : s->right; p != node;) {
    if (strcmp(key, p->key) < 0) {
      p->balance = -1;
      p = p->left;
    } else {
      p->balance = 1;
      p = p->right;
    }
  }

  if (s->balance == 0) {
    s->balance = static_cast<int8_t>(sdir);
  } else if (s->balance == -sdir) {
    s->balance = 0;
  } else if (sdir < 0) {
    KP_TNODE *child = s->left;
    if (strcmp(key, child->key) < 0) {
      rright(scell);
      s->balance = 0;
      child->balance = 0;
    } else {
      rleft(&s->left);
      rright(scell);
      reset2bal(*scell);
    }
  } else {
    KP_TNODE *child = s->right;
    if (strcmp(key, child->key) >= 0) {
      rleft(scell);
      s->balance = 0;
      child->balance = 0;
    } else {
      rright(&s->right);
      rleft(scell);
      reset2bal(*scell);
    }
  }
  return node;
}

bool same_key(const KP_TNODE *n, const char *key) { return n && strcmp(n->key, key) == 0; }

KP_TNODE *find(KP_TREE tree, const char *key, int mode) {
  KP_TNODE *n = *tree, *last = nullptr;
  bool went_right = false;
  while (n) {
    int c = strcmp(key, n->key);
    if (c == 0) break;
    last = n;
    went_right = c > 0;
    n = went_right ? n->right : n->left;
  }
  if (n) {
    switch (mode) {
      case KP_TEQ:
      case KP_TGE:
      case KP_TLE:
        while (same_key(n->prior, key)) n = n->prior;
        return n;
      case KP_TGT:
        while (same_key(n->next, key)) n = n->next;
        return n->next;
      case KP_TLT:
        while (same_key(n->prior, key)) n = n->prior;
        return n->prior;
      default:
        return nullptr;
    }
  }
  switch (mode) {
    case KP_TGE:
    case KP_TGT:
      return went_right ? last->next : last;
    case KP_TLE:
    case KP_TLT:
      return went_right ? last : last->prior;
    default:
      return nullptr;
  }
}

KP_TNODE *parent_below(KP_TNODE *p, const KP_TNODE *n) {
  while (p) {
    if (p->left == n || p->right == n) return p;
    int c = strcmp(n->key, p->key);
    if (c < 0) {
      p = p->left;
    } else if (c > 0) {
      p = p->right;
    } else {
      if (KP_TNODE *q = parent_below(p->right, n)) return q;
      p = p->left;
    }
  }
  return nullptr;
}

// Points the link that leads to n (its parent's child link, or the handle for the root) at repl.
bool relink(KP_TREE tree, KP_TNODE *parent, const KP_TNODE *n, KP_TNODE *repl) {
  if (!parent) {
    *tree = repl;
  } else if (parent->left == n) {
    parent->left = repl;
  } else if (parent->right == n) {
    parent->right = repl;
  } else {
    record(kStructure, "found parent did not have node as a child");
    return false;
  }
  return true;
}

void free_node(KP_TNODE *n) {
  if (n->joined) {
    free(n);
    return;
  }
  if (n->owns) {
    kp_freemem(n->key);
    if (n->data) kp_freemem(n->data);
  }
  kp_freemem(n);
}

struct HeapHeader {
  alignas(std::max_align_t) size_t size;
};

}  // namespace

KP_TREE kp_tinit() {
  clear_last();
  return new (kp_getmem(sizeof(KP_TNODE *))) KP_TNODE *{nullptr};
}

KP_TNODE *kp_tstore(KP_TREE tree, const char *key, const void *data, uint16_t size,
                    int16_t allow_dups) {
  clear_last();
  if (!have_tree(tree) || !good_key(key)) return nullptr;
  // One heap block: the node, the data copy at a 16-byte boundary after it, then the key copy
  // (the block's size a multiple of 16, so that the data are aligned for any type). Stored nodes
  // come and go with every statement; the heap serves them faster than the zones' area search.
  constexpr size_t kHead = (sizeof(KP_TNODE) + 15) / 16 * 16;
  const size_t key_size = strlen(key) + 1, data_size = data ? size : 0;
  const size_t total = (kHead + data_size + key_size + 15) / 16 * 16;
  // (Data of 0 bytes are refused below, as a zone request of 0 bytes is.)
  if ((!data || size > 0) && total <= MAX_USER_SIZE) {
    char *block = static_cast<char *>(calloc(1, total));
    if (!block) kp_nomem(static_cast<uint16_t>(total));
    auto *node = new (block) KP_TNODE{};
    node->joined = 1;
    void *d = nullptr;
    if (data) {
      d = block + kHead;
      memcpy(d, data, size);
    }
    char *k = block + kHead + data_size;
    memcpy(k, key, key_size);
    KP_TNODE *n = insert(tree, k, d, allow_dups != 0, 1, node);
    if (!n) free(block);
    return n;
  }
  char *k = kp_strdup(key);
  void *d = nullptr;
  if (data) {
    d = kp_getmem(size);
    if (!d) {
      kp_freemem(k);
      return nullptr;
    }
    memcpy(d, data, size);
  }
  KP_TNODE *n = insert(tree, k, d, allow_dups != 0, 1);
  if (!n) {
    kp_freemem(k);
    if (d) kp_freemem(d);
  }
  return n;
}

KP_TNODE *kp_tinsert(KP_TREE tree, const char *key, void *data) {
  clear_last();
  if (!have_tree(tree) || !good_key(key)) return nullptr;
  return insert(tree, const_cast<char *>(key), data, false, 0);
}

KP_TNODE *kp_tinsert_dup(KP_TREE tree, const char *key, void *data) {
  clear_last();
  if (!have_tree(tree) || !good_key(key)) return nullptr;
  return insert(tree, const_cast<char *>(key), data, true, 0);
}

KP_TNODE *kp_tfind(KP_TREE tree, const char *key) {
  clear_last();
  if (!have_tree(tree) || !good_key(key) || !have_nodes(tree)) return nullptr;
  KP_TNODE *n = find(tree, key, KP_TEQ);
  if (!n) record(kNotFound, "key '%s' not found", key);
  return n;
}

KP_TNODE *kp_tfind_cond(KP_TREE tree, const char *key, int16_t mode) {
  clear_last();
  if (!have_tree(tree) || !good_key(key) || !have_nodes(tree)) return nullptr;
  KP_TNODE *n = find(tree, key, mode);
  if (!n) record(kNotFound, "no record found to match criteria");
  return n;
}

KP_TNODE *kp_tfirst(KP_TREE tree) {
  clear_last();
  if (!have_tree(tree) || !have_nodes(tree)) return nullptr;
  return leftmost(*tree);
}

KP_TNODE *kp_tlast(KP_TREE tree) {
  clear_last();
  if (!have_tree(tree) || !have_nodes(tree)) return nullptr;
  return rightmost(*tree);
}

KP_TNODE *kp_tnext(KP_TNODE *node) {
  clear_last();
  if (!node) {
    record(kNextOfNull, "cannot find next of NULL node");
    return nullptr;
  }
  if (!node->next) record(kNoNext, "there is no next of key '%s'", node->key);
  return node->next;
}

KP_TNODE *kp_tprior(KP_TNODE *node) {
  clear_last();
  if (!node) {
    record(kPriorOfNull, "cannot find prior of NULL node");
    return nullptr;
  }
  if (!node->prior) record(kNoPrior, "there is no prior of key '%s'", node->key);
  return node->prior;
}

int32_t kp_tcount(KP_TREE tree) {
  clear_last();
  if (!have_tree(tree)) return 0;
  int32_t n = 0;
  for (KP_TNODE *p = *tree ? leftmost(*tree) : nullptr; p; p = p->next) n++;
  kp_terrclear();
  return n;
}

int kp_tdestroy(KP_TREE tree) {
  clear_last();
  if (!have_tree(tree)) return 0;
  KP_TNODE *p = *tree ? leftmost(*tree) : nullptr;
  while (p) {
    KP_TNODE *next = p->next;
    free_node(p);
    p = next;
  }
  kp_freemem(tree);
  return 0;
}

KP_TNODE *kp_tparent(KP_TREE tree, KP_TNODE *node) {
  if (!tree || !node || *tree == node) return nullptr;
  return parent_below(*tree, node);
}

int kp_tdelete(KP_TREE tree, KP_TNODE *node) {
  clear_last();
  if (!have_tree(tree)) return -1;
  if (!node) {
    record(kBadArg, "Invalid node argument");
    return -1;
  }
  KP_TNODE *parent = nullptr;
  if (*tree != node) {
    parent = kp_tparent(tree, node);
    if (!parent) {
      record(kStructure, "Could not find parent of %s", node->key);
      return -1;
    }
  }

  KP_TNODE *repl = nullptr;
  if (node->left && node->right) {
    KP_TNODE *pred = node->prior;
    if (!pred || !node->next) {
      record(kStructure, "Found node with both children but no prior/next");
      return -1;
    }
    if (pred->right) {
      record(kStructure, "prior of full node has a right child");
      return -1;
    }
    KP_TNODE *pparent = kp_tparent(tree, pred);
    if (!pparent) {
      record(kStructure, "Could not find parent of %s", pred->key);
      return -1;
    }
    if (parent && parent->left != node && parent->right != node) {
      record(kStructure, "found parent did not have node as a child");
      return -1;
    }
    if (!relink(tree, pparent, pred, pred->left)) return -1;
    pred->left = node->left;
    pred->right = node->right;
    repl = pred;
  } else {
    repl = node->left ? node->left : node->right;
  }
  if (!relink(tree, parent, node, repl)) return -1;

  if (node->prior) node->prior->next = node->next;
  if (node->next) node->next->prior = node->prior;
  free_node(node);
  return 0;
}

const char *kp_terrmsg() { return g_err.msg; }
int32_t kp_terrcount() { return g_err.count; }
int16_t kp_terrcode() { return g_err.code; }

void kp_terrclear() {
  g_err.code = 0;
  g_err.count = 0;
  g_err.msg[0] = '\0';
}

void *kp_tgetmem(int size) {
  clear_last();
  void *raw = size < 0 ? nullptr : plat_calloc(1, sizeof(HeapHeader) + static_cast<size_t>(size));
  if (!raw) {
    record(kNoMemory, "insufficient memory, used %ld bytes, requested %d", g_heap_used, size);
    return nullptr;
  }
  auto *h = static_cast<HeapHeader *>(raw);
  h->size = static_cast<size_t>(size);
  g_heap_used += size;
  return h + 1;
}

void kp_tfreemem(void *block) {
  clear_last();
  if (!block) return;
  HeapHeader *h = static_cast<HeapHeader *>(block) - 1;
  g_heap_used -= static_cast<long>(h->size);
  plat_free(h);
}
