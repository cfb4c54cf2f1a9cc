// Record database B-tree indexes: node format, descent, key counts, insertion, deletion,
// duplicate keys, key-order walks and pattern matches.
//
// An indexed entity type keeps its keys in a counted B+-tree of index pages. A node is one
// page (the frame of dbformat.h, next_page = 1 for a leaf, 2 for an inner node); an entry is
// one slot of it, entries packed from offset 24 in key order, slot 0 the smallest key.
//
//   leaf entry, one record (slot > 0):     0 u32 record dbkey   4 u32 count (1)   8 key NUL
//   leaf entry, duplicate chain (slot < 0): 0 u16 r (>= 2)      2 u32 count (1)   6 key NUL,
//                                           then r u32 record dbkeys in the order added
//   leaf trailer: u32 next leaf in key order (0 for the last), right behind the last entry;
//                 a new leaf has none (free_offset 24), an emptied leaf keeps it at 24
//   inner entry:  0 u32 child dbkey   4 u32 key count of the child   8 separator NUL
//   inner trailer: u32 rightmost child, u32 its key count
//
// The child of an inner entry holds the keys below its separator and not below the previous
// one; a key equal to a separator lies right of it. A key count is the number of leaf entries
// below (a duplicate chain counts once). The root's dbkey is kept at offset 16 of the data of
// the type's dictionary record. Keys compare as unsigned bytes.
//
// Operations that change several nodes build every change in memory first and write the
// nodes only when the whole change is known to fit, so a failure leaves the tree as it was.
#pragma once
#include <cstddef>
#include <cstdint>

#include "dbhandle.h"

// ---- node layout ---------------------------------------------------------------------------
constexpr size_t BT_DBKEY = 0;    // single entry: record dbkey; inner entry: child dbkey
constexpr size_t BT_COUNT = 4;    // single and inner entry: key count
constexpr size_t BT_KEY = 8;      // single and inner entry: key
constexpr size_t BT_DUPN = 0;     // chain: number of records
constexpr size_t BT_DUPCOUNT = 2; // chain: key count
constexpr size_t BT_DUPKEY = 6;   // chain: key, then the record dbkeys
constexpr size_t BT_LEAF_TRAILER = 4;
constexpr size_t BT_INNER_TRAILER = 8;
constexpr size_t DICT_INDEX_ROOT = 16;   // in the data of an entity type's dictionary record
constexpr size_t DICT_INDEX_COUNT = 20;

// One inner node passed on the way down, newest first.
struct BtreePathEntry {
  uint32_t node;
  uint16_t position;
  uint16_t equal;      // left through a separator equal to the key
  uint16_t direction;  // 0: the entry's own child; 1: the child right of the entry
  BtreePathEntry *older;
};

// The cursor's copy of its leaf. An insertion in place that puts the key into the leaf or
// shifts an entry out of it leaves only what the copy is made from (lazy): the copy is made when
// node is first read, or before any node page is written or the files are closed, and holds
// what a copy made at once held (its free gap aside, which nothing reads).
struct BtreeCursorNode {
  uint8_t *p = nullptr;
  bool lazy = false;
  uint8_t *get() const;
  operator uint8_t *() const { return get(); }
  BtreeCursorNode &operator=(uint8_t *x) {
    p = x;
    lazy = false;
    return *this;
  }
};

// The result of the last db_btsearch or db_btinsert: the leaf reached (a copy as read, or as
// the insertion left it when the key was put into it), the position in it and its dbkey. node
// is null when the last search reached no leaf.
struct BtreeCursor {
  BtreeCursorNode node;
  uint16_t position = 0;
  uint32_t dbkey = 0;
};
extern BtreeCursor db_btcursor;
// Makes the cursor's copy of its leaf now when it is still to be made (see BtreeCursorNode).
uint8_t *bt_cursorload();
inline uint8_t *BtreeCursorNode::get() const { return lazy ? bt_cursorload() : p; }
inline void bt_cursorsettle() {
  if (db_btcursor.node.lazy) bt_cursorload();
}

// ---- structure and insertion ---------------------------------------------------------------
int db_btinsert(DB_HANDLE *h, DB_TYPE *type, uint32_t dbkey, const char *key);
void db_btsearch(DB_HANDLE *h, uint32_t root, const char *key, const char *op, int16_t unused);
int db_btnewroot(DB_HANDLE *h, DB_TYPE *type, uint32_t dict, int mode);
void db_setroot(DB_HANDLE *h, uint32_t dict, uint32_t root);
uint32_t db_getroot(DB_HANDLE *h, uint32_t dict);
int32_t db_count(DB_HANDLE *h, const uint8_t *node);
uint32_t db_btchild(const uint8_t *node, uint32_t node_dbkey, uint16_t position,
                    uint16_t direction, uint16_t equal);
int db_btpathpush(uint32_t node, uint16_t position, uint16_t direction, uint16_t equal);
BtreePathEntry *db_btpathpop();
void db_btpathfree();
int db_btpathcount(DB_HANDLE *h, BtreePathEntry *entry, int up);
int db_btchildcount(DB_HANDLE *h, BtreePathEntry *entry, int up);
void db_btspace(uint8_t *node, uint16_t length, int remove);
int db_btputkey(DB_HANDLE *h, uint8_t *node, uint32_t node_dbkey, const char *key,
                uint32_t dbkey, uint16_t position);
int db_btleftfull(DB_HANDLE *h, uint32_t leaf, BtreePathEntry *parent);
int db_btshift(DB_HANDLE *h, uint32_t dict, uint32_t leaf, const char *key, uint32_t dbkey,
               uint16_t position, BtreePathEntry *parent);
int db_btsplit(DB_HANDLE *h, const char *key, uint32_t dict, uint32_t node, uint32_t left,
               uint32_t left_count, uint32_t right, uint32_t right_count);
int db_btaddsep(DB_HANDLE *h, uint32_t dict, uint32_t left, uint32_t left_count, uint32_t right,
                uint32_t right_count, char *separator);

// The largest key an index takes at the handle's page size: every entry must leave room for
// a second one of its size in a node, so that a split always gives two halves that fit.
size_t db_btmaxkey(DB_HANDLE *h);

// ---- deletion, duplicates and counts -------------------------------------------------------
int db_btdelete(DB_HANDLE *h, DB_TYPE *type, const char *key);
// Removes one record's dbkey from its key's entry: a chain loses only that dbkey (a chain of
// two becomes a single entry), a single entry of that record goes whole. 1, or 0 with 10 when
// the key or the record is not in the index.
int db_btdeleterec(DB_HANDLE *h, DB_TYPE *type, const char *key, uint32_t dbkey);
int db_btremove(DB_HANDLE *h, uint8_t *node, uint16_t position);
void db_btsetkey(uint8_t *node, uint32_t page_size, uint8_t *old_key, const char *new_key,
                 uint16_t position);
int db_btadddup(DB_HANDLE *h, uint32_t dict, uint32_t dbkey);
int db_btdupput(DB_HANDLE *h, uint8_t *leaf, uint32_t leaf_dbkey, uint32_t dbkey,
                uint16_t position);
int db_btdupsplit(DB_HANDLE *h, uint8_t *leaf, uint32_t dict, uint32_t leaf_dbkey,
                  uint32_t dbkey, uint16_t position);
int db_idxcheck(DB_HANDLE *h, DB_TYPE *type);
int db_btfind(DB_HANDLE *h, uint32_t root, const char *key, const char *op, int16_t unused);
// Repair of a tree whose node became empty: the child on the path entry's side goes from its
// parent with one separator; a parent left without entries is merged with a sibling or
// borrows an entry from it. Every node changed gets fresh key counts. 1, or 0 with a code.
int db_btunderflow(DB_HANDLE *h, BtreePathEntry *entry, uint32_t dict, uint32_t next_leaf);
int db_btmerge(DB_HANDLE *h, uint32_t dict, uint32_t node, BtreePathEntry *parent);
int db_btborrow(DB_HANDLE *h, uint32_t dict, uint32_t node, uint32_t sibling,
                BtreePathEntry *parent, int left);

// ---- key-order walks -----------------------------------------------------------------------
// Result lists are zero-terminated dbkey arrays from db_resultalloc (free with db_freeresult).
uint32_t *db_findidx(DB_HANDLE *h, const char *type_name);
uint32_t *db_findmatch(DB_HANDLE *h, const char *type_name, const char *pattern,
                       int16_t case_flag);
uint32_t db_idxfirst(DB_HANDLE *h, DB_TYPE *type);
uint32_t db_idxlast(DB_HANDLE *h, DB_TYPE *type);
uint32_t db_idxnext(DB_HANDLE *h, DB_TYPE *type, const char *key);
uint32_t db_idxprior(DB_HANDLE *h, DB_TYPE *type, const char *key);
uint32_t db_idxcount(DB_HANDLE *h, DB_TYPE *type);
uint32_t *db_idxrange(DB_HANDLE *h, DB_TYPE *type, int32_t first, int32_t count);
