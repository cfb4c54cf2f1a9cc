// Swap file and virtual lists: a build context's scratch file (a virtual file, vfile.h) in which
// linked lists live node by node on disk and are read into memory one node at a time.
//
// File layout (little-endian; positions are byte offsets; encoded and decoded only by
// vm_encode_header / vm_decode_header and vm_encode_free / vm_decode_free):
//   node:  VMH_PREV u32, VMH_SELF u32, VMH_NEXT u32, VMH_VALUE u32, VMH_LEN u16, then the data
//   position 0: the end record, a node of the free list whose 8 data bytes are the end of the
//     used part (u32) and 0xFFFFFFFF; the first node of a new file lies at 26
//   free-space records: free-list nodes whose 8 data bytes are the position and size (headers
//     included) of a given-back area; a used-up area keeps its record with size 0
// In the callers' lists position 0 means none.
//
// Node data returned by a read live in one library-wide buffer (followed by a NUL byte, so they
// can always be read as a text): valid until the next node read anywhere and until any swap file
// is closed.
//
// Failures of the virtual file are reported through the VmFile's error callback (vm_report),
// which ends the build; without one the operation returns its failure result.
//
// Signatures:
//   int  vm_open(const char *pattern, VmFile *vf, VmErrorFn callback)   0 created, 1 not created,
//                                                                       -1 cache set-up failed
//   void vm_close(VmFile *vf)
//   int  vm_flush(VmFile *vf)                      result of v_close
//   void vm_reopen(VmFile *vf)
//   void vm_report(VmFile *vf, int16_t code, const char *name)
//   uint16_t vm_set_busy(uint16_t value)           previous value
//   void vl_init(VmFile *vf, VList *l)
//   int  vl_append(VList *l, uint16_t len, const void *data)            0 written
//   int  vl_append_value(VList *l, uint32_t value, uint16_t len, const void *data)
//   int  vl_append_run(VList *l, uint32_t value, size_t n, const uint16_t *lens,
//                      const void *const *data)   n nodes, as n vl_append_value calls leave the
//                                                 file; 0 all written
//   int  vl_insert_before(VList *l, VListNode *at, uint16_t len, const void *data)
//   int  vl_insert_first(VList *l, uint16_t len, const void *data)
//   void vl_delete(VList *l, VListNode *node)
//   int  vl_rewrite(VList *l, VListNode *node, const void *data)        0 written
//   void *vl_first(VList *l, VListNode *node), *vl_last, *vl_next, *vl_prev   data or null
//   void vl_each(VList *l, VlEachFn fn, void *arg)   fn(arg, data, node) for each node from the
//                                                 first, as vl_first and vl_next read them; fn
//                                                 must not use any swap file
//   int  vl_is_empty(const VList *l)
//   int  vl_find_string(const char *text, VList *l, int fold)           1 found
//   void vl_concat(VList *target, VList *source)
//   void vl_free(VList *l)
//   void vl_set_value(VListNode *node, uint32_t value); uint32_t vl_get_value(const VListNode *node)
//   void vm_build_error(int16_t code, const char *name, const char *text)   the build's callback
#ifndef TEV_ENGINE_BASE_VMLIST_H
#define TEV_ENGINE_BASE_VMLIST_H

#include <cstddef>
#include <cstdint>

// Node header fields: offsets and the header's size.
constexpr size_t VMH_PREV = 0;
constexpr size_t VMH_SELF = 4;
constexpr size_t VMH_NEXT = 8;
constexpr size_t VMH_VALUE = 12;
constexpr size_t VMH_LEN = 16;
constexpr size_t VMH_SIZE = 18;
// Data of a free-list record: area position (or the used end), area size (-1 for the end record).
constexpr size_t VMF_POS = 0;
constexpr size_t VMF_SIZE = 4;
constexpr size_t VMF_DATA = 8;
constexpr uint32_t VM_END_SIZE = 0xFFFFFFFFu;
constexpr uint32_t VM_FIRST_NODE = VMH_SIZE + VMF_DATA;  // 26

// Error callback: error code, file name or null, error text. The build context's callback does
// not return.
typedef void (*VmErrorFn)(int16_t code, const char *name, const char *text);

struct VmFile {
  int16_t handle;        // virtual-file handle, -1 when not created or closed
  uint32_t free_first;   // always 0 (the end record); -1 when closed or not created
  uint32_t free_last;    // -1 when closed or not created
  VmErrorFn callback;
  char *name;            // the actual name (mem_alloc'ed), or null
  uint32_t free_hint;    // in memory only: no free-space record before this one can hold another
                         // free-space record (0: search from the first given-back area)
  bool discarding;       // in memory only: the file is about to be closed and removed, so a list
                         // freed now is emptied without giving its room back
};

struct VList {
  VmFile *vf;
  uint32_t first;  // 0 when empty
  uint32_t last;   // 0 when empty
};

struct VListNode {
  uint32_t prev;
  uint32_t self;
  uint32_t next;
  uint32_t value;
  uint16_t len;
  void *data;  // into the shared read buffer
};

// Header encoding: fills out[0..17] from the node / reads the node's header fields from in.
void vm_encode_header(uint8_t out[VMH_SIZE], const VListNode &node);
void vm_decode_header(const uint8_t in[VMH_SIZE], VListNode *node);
void vm_encode_free(uint8_t out[VMF_DATA], uint32_t pos, uint32_t size);
void vm_decode_free(const uint8_t in[VMF_DATA], uint32_t *pos, uint32_t *size);

int vm_open(const char *pattern, VmFile *vf, VmErrorFn callback);
void vm_close(VmFile *vf);
int vm_flush(VmFile *vf);
void vm_reopen(VmFile *vf);
void vm_report(VmFile *vf, int16_t code, const char *name);
uint16_t vm_set_busy(uint16_t value);

void vl_init(VmFile *vf, VList *l);
int vl_append(VList *l, uint16_t len, const void *data);
int vl_append_value(VList *l, uint32_t value, uint16_t len, const void *data);
int vl_append_run(VList *l, uint32_t value, size_t n, const uint16_t *lens, const void *const *data);
int vl_insert_before(VList *l, VListNode *at, uint16_t len, const void *data);
int vl_insert_first(VList *l, uint16_t len, const void *data);
void vl_delete(VList *l, VListNode *node);
int vl_rewrite(VList *l, VListNode *node, const void *data);
void *vl_first(VList *l, VListNode *node);
void *vl_last(VList *l, VListNode *node);
void *vl_next(VList *l, VListNode *node);
void *vl_prev(VList *l, VListNode *node);
// A node of vl_each: its data (in the shared read buffer) and its header.
typedef void (*VlEachFn)(void *arg, void *data, const VListNode &node);
void vl_each(VList *l, VlEachFn fn, void *arg);
// Inline: the walk asks it of every rule's lists.
inline int vl_is_empty(const VList *l) {
  return l == nullptr || l->vf == nullptr || l->vf->handle == -1 || l->first == 0 ? 1 : 0;
}
int vl_find_string(const char *text, VList *l, int fold);
void vl_concat(VList *target, VList *source);
void vl_free(VList *l);
inline void vl_set_value(VListNode *node, uint32_t value) { node->value = value; }
inline uint32_t vl_get_value(const VListNode *node) { return node->value; }

// Swap parameters (library-wide), set by the first vm_open of a library load.
struct VmSwapParams {
  uint16_t blksize;
  uint16_t minblks;
  uint16_t maxblks;
};
extern VmSwapParams vm_swap_params;

// The build context's error callback (the one its set-up hands to vm_open): prints "Virtual File"
// (catalog set 1, message 713), a blank and the name when one is given, ":  " and the text, into
// the output window, and ends the current build with exit code 9. It returns only when the
// calling task runs no build.
void vm_build_error(int16_t code, const char *name, const char *text);

// Test hook: as after the library was loaded (first-call flag set, buffer freed, busy word 0).
void vm_reset_library();

#endif
