#include "engine/base/vmlist.h"

#include <cstring>
#include <vector>

#include "engine/base/dbcs.h"
#include "engine/base/dllio.h"
#include "engine/base/getval.h"
#include "engine/base/mem.h"
#include "engine/base/mkserv.h"
#include "engine/base/msgcat.h"
#include "engine/base/taskenv.h"
#include "engine/base/vfile.h"
#include "platform/plat_rafile.h"

VmSwapParams vm_swap_params;

namespace {

bool first_call = true;
uint16_t busy_word;
uint8_t *read_buf;      // shared node-data buffer, one byte longer than read_buf_size
size_t read_buf_size;

constexpr uint16_t kRunMax = 0xFFFF;  // largest data length a node header can give

void put32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool usable(const VmFile *vf) { return vf != nullptr && vf->handle >= 0; }

// Reports the virtual file's last error with the swap file's name.
void report_last(VmFile *vf) { vm_report(vf, v_errno(), nullptr); }

// Writes len bytes at the current position: true when all were written.
bool write_all(VmFile *vf, const void *data, uint16_t len) {
  if (len == 0) return true;
  int32_t r = v_write(vf->handle, data, len);
  if (r == -1) report_last(vf);
  return r == len;
}

// Takes the node at span (avail bytes of the file from there) into the shared buffer: its data,
// or null when the node does not lie whole within the span or the buffer is too small.
void *node_from_span(const uint8_t *span, uint32_t avail, VListNode *node) {
  VListNode n{};
  vm_decode_header(span, &n);
  if (static_cast<uint32_t>(VMH_SIZE) + n.len > avail || read_buf == nullptr || read_buf_size < n.len)
    return nullptr;
  std::memcpy(read_buf, span + VMH_SIZE, n.len);
  read_buf[n.len] = 0;
  *node = n;
  node->data = read_buf;
  return read_buf;
}

// The cache-block span the last read_node took its node from: the file's bytes from pos on,
// avail of them (span null when it read otherwise). Valid until the next call of the file.
struct SpanSeen {
  const uint8_t *span = nullptr;
  uint32_t pos = 0;
  uint16_t avail = 0;
};

// Reads the node at pos into *node (zeroed first): its data, or null.
void *read_node(VmFile *vf, uint32_t pos, VListNode *node, SpanSeen *seen = nullptr) {
  std::memset(node, 0, sizeof *node);
  if (seen != nullptr) seen->span = nullptr;
  if (!usable(vf)) return nullptr;
  // Most nodes lie within one cache block: header and data are taken from it in one call.
  uint8_t *span = nullptr;
  uint16_t avail = 0;
  int got = v_span_at(vf->handle, pos, VMH_SIZE, 0, &span, &avail);
  if (got < 0) {
    report_last(vf);
    return nullptr;
  }
  if (got > 0) {
    if (void *data = node_from_span(span, avail, node)) {
      if (seen != nullptr) *seen = SpanSeen{span, pos, avail};
      return data;
    }
  }
  // A node that does not lie whole within the file reads short: no node.
  uint8_t head[VMH_SIZE];
  int32_t r = v_read_at(vf->handle, pos, head, VMH_SIZE);
  if (r == -1) report_last(vf);
  if (r != static_cast<int32_t>(VMH_SIZE)) return nullptr;
  VListNode n{};
  vm_decode_header(head, &n);
  if (read_buf == nullptr || read_buf_size < n.len) {
    mem_free_null(&read_buf);
    read_buf_size = 0;
    read_buf = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(n.len) + 1));
    if (read_buf == nullptr) return nullptr;
    read_buf_size = n.len;
  }
  if (n.len > 0) {
    r = v_read(vf->handle, read_buf, n.len);
    if (r == -1) report_last(vf);
    if (r != n.len) return nullptr;
  }
  read_buf[n.len] = 0;
  *node = n;
  node->data = read_buf;
  return read_buf;
}

// Reads only the header of the node at pos into *node (zeroed first, no data): false when there
// is no node there, as read_node would find.
bool read_header(VmFile *vf, uint32_t pos, VListNode *node) {
  std::memset(node, 0, sizeof *node);
  if (!usable(vf)) return false;
  // A node whose data end within the header's block lies within the file.
  uint8_t *span = nullptr;
  uint16_t avail = 0;
  int got = v_span_at(vf->handle, pos, VMH_SIZE, 0, &span, &avail);
  if (got < 0) {
    report_last(vf);
    return false;
  }
  if (got > 0) {
    VListNode n{};
    vm_decode_header(span, &n);
    if (static_cast<uint32_t>(VMH_SIZE) + n.len > avail) {
      int32_t size = v_size(vf->handle);
      if (size < 0 || static_cast<uint64_t>(pos) + VMH_SIZE + n.len > static_cast<uint64_t>(size))
        return false;
    }
    *node = n;
    return true;
  }
  uint8_t head[VMH_SIZE];
  int32_t r = v_read_at(vf->handle, pos, head, VMH_SIZE);
  if (r == -1) report_last(vf);
  if (r != static_cast<int32_t>(VMH_SIZE)) return false;
  VListNode n{};
  vm_decode_header(head, &n);
  int32_t size = v_size(vf->handle);
  if (size < 0 || static_cast<uint64_t>(pos) + VMH_SIZE + n.len > static_cast<uint64_t>(size)) return false;
  *node = n;
  return true;
}

// Reads the free-space record at pos: true with its header and its area when there is one.
// A record of the usual length is read in one go.
bool read_free(VmFile *vf, uint32_t pos, VListNode *rec, uint32_t *area, uint32_t *size) {
  std::memset(rec, 0, sizeof *rec);
  if (!usable(vf)) return false;
  uint8_t buf[VMH_SIZE + VMF_DATA];
  int32_t r = v_read_at(vf->handle, pos, buf, sizeof buf);
  if (r == -1) {
    report_last(vf);
    return false;
  }
  if (r == static_cast<int32_t>(sizeof buf)) {
    VListNode n{};
    vm_decode_header(buf, &n);
    if (n.len == VMF_DATA) {
      vm_decode_free(buf + VMH_SIZE, area, size);
      *rec = n;
      return true;
    }
  }
  void *data = read_node(vf, pos, rec);
  if (data == nullptr || rec->len < VMF_DATA) return false;
  vm_decode_free(static_cast<const uint8_t *>(data), area, size);
  return true;
}

// Writes len bytes at pos: true when all were written.
bool write_at(VmFile *vf, uint32_t pos, const void *data, uint16_t len) {
  int32_t r = v_write_at(vf->handle, pos, data, len);
  if (r == -1) report_last(vf);
  return r == len;
}

// Writes the node's header at its own position.
bool write_header(VmFile *vf, const VListNode &node) {
  if (!usable(vf)) return false;
  uint8_t head[VMH_SIZE];
  vm_encode_header(head, node);
  return write_at(vf, node.self, head, VMH_SIZE);
}

// A new last node's header: after prev (0: none), at self, with no next.
VListNode last_node(uint32_t prev, uint32_t self, uint32_t value, uint16_t len) {
  VListNode node{};
  node.prev = prev;
  node.self = self;
  node.value = value;
  node.len = len;
  return node;
}

// Writes the node's header and its len bytes of data at its own position.
bool write_node(VmFile *vf, const VListNode &node, const void *data) {
  if (node.len > kRunMax - VMH_SIZE) return write_header(vf, node) && write_all(vf, data, node.len);
  if (!usable(vf)) return false;
  uint8_t small[VMH_SIZE + 512];
  std::vector<uint8_t> large;
  uint8_t *buf = small;
  if (node.len > 512) {
    large.resize(VMH_SIZE + node.len);
    buf = large.data();
  }
  vm_encode_header(buf, node);
  if (node.len > 0) std::memcpy(buf + VMH_SIZE, data, node.len);
  return write_at(vf, node.self, buf, static_cast<uint16_t>(VMH_SIZE + node.len));
}

// Finds room for a node of len data bytes: its position, or 0 when none could be had. With reuse
// the room is for a free-space record and may lie in a given-back area.
uint32_t find_room(VmFile *vf, uint16_t len, bool reuse) {
  if (!usable(vf)) return 0;
  const uint32_t need = static_cast<uint32_t>(len) + VMH_SIZE;
  if (!reuse) {
    // The room comes from the end record, the first of the free list: it is read and moved on
    // in place when it lies in one cache block (it always does after the file's first node).
    uint8_t *span = nullptr;
    uint16_t avail = 0;
    int got = v_span_at(vf->handle, vf->free_first, VMH_SIZE + VMF_DATA, 1, &span, &avail);
    if (got < 0) {
      report_last(vf);
      return 0;
    }
    if (got > 0) {
      // Only the record's length, its own position and its data are asked.
      const uint16_t rec_len = static_cast<uint16_t>(span[VMH_LEN] | span[VMH_LEN + 1] << 8);
      uint32_t area = 0, size = 0;
      vm_decode_free(span + VMH_SIZE, &area, &size);
      if (rec_len == VMF_DATA && size == VM_END_SIZE && get32(span + VMH_SELF) == vf->free_first) {
        vm_encode_free(span + VMH_SIZE, area + need, size);
        return area;
      }
    }
  }
  uint32_t pos = vf->free_first;
  // Given-back areas only shrink and new ones are appended, so an area once too small for a
  // free-space record stays so: the search for one starts past them (at the hint), which keeps
  // giving back a long list linear instead of quadratic.
  bool hinted = false;
  if (reuse && vf->free_hint != 0) {
    pos = vf->free_hint;
    reuse = false;
    hinted = true;
  }
  bool advancing = hinted || reuse;  // the hint may move while the areas met are too small
  VListNode rec{};
  uint32_t area = 0, size = 0;
  bool header_there = false;  // the record's header is in the file as it will be written
  for (;;) {
    if (read_free(vf, pos, &rec, &area, &size)) {
      header_there = rec.self == pos;
    } else if (pos == 0 && v_size(vf->handle) == 0) {
      rec = VListNode{};  // a new swap file: the end record it is about to get
      rec.len = VMF_DATA;
      area = VM_FIRST_NODE;
      size = VM_END_SIZE;
      header_there = false;
    } else {
      return 0;
    }
    if (reuse) {
      reuse = false;
      if (rec.next != 0) {
        pos = rec.next;
        continue;
      }
      advancing = false;  // no given-back area yet
    }
    if (size == VM_END_SIZE || size >= need) break;
    if (advancing) vf->free_hint = rec.next != 0 ? rec.next : pos;
    pos = rec.next;
  }
  const uint32_t room = area;
  area += need;
  if (size != VM_END_SIZE) size -= need;
  if (advancing && size != VM_END_SIZE) vf->free_hint = rec.self;
  uint8_t free_data[VMF_DATA];
  vm_encode_free(free_data, area, size);
  if (header_there) {
    if (!write_at(vf, rec.self + static_cast<uint32_t>(VMH_SIZE), free_data, VMF_DATA)) return 0;
  } else if (!write_header(vf, rec) || !write_all(vf, free_data, VMF_DATA)) {
    return 0;
  }
  return room;
}

// Links a node of len data bytes at room, which find_room gave for it, behind the list's last
// node and writes it there.
[[gnu::always_inline]] inline int place(VmFile *vf, VList *l, uint32_t room, uint32_t value, uint16_t len,
                                        const void *data) {
  // find_room changes only free-space records, so the list's last node is linked after it,
  // in place within its cache block when it lies in one.
  VListNode last{};
  bool have_last = false;
  const uint64_t reach = static_cast<uint64_t>(room) + VMH_SIZE + len;
  int got = 0;
  if (l->last != 0 && room >= static_cast<uint64_t>(l->last) + VMH_SIZE && reach - l->last <= kRunMax) {
    // The usual append: the last node and the room behind it lie in one cache block, where the
    // node is linked and the new one written in one step.
    uint8_t *span = nullptr;
    uint32_t size = 0;
    got = v_span_grow(vf->handle, l->last, static_cast<uint16_t>(reach - l->last), VMH_SIZE, &span, &size);
    if (got < 0) report_last(vf);  // as a failed read of the node: it is not linked, the node written
    if (got > 0) {
      // Only the last node's next field changes: it is written in place, the rest stays.
      const uint16_t last_len = static_cast<uint16_t>(span[VMH_LEN] | span[VMH_LEN + 1] << 8);
      have_last = static_cast<uint64_t>(l->last) + VMH_SIZE + last_len <= size;
      if (have_last) put32(span + VMH_NEXT, room);
      const VListNode node = last_node(have_last ? get32(span + VMH_SELF) : 0, room, value, len);
      uint8_t *at = span + (room - l->last);
      vm_encode_header(at, node);
      if (len > 0) std::memcpy(at + VMH_SIZE, data, len);
      l->last = room;
      if (l->first == 0) l->first = room;
      return 0;
    }
  }
  if (l->last == 0 && reach - room <= kRunMax) {
    // The first node of the list: written in its cache block when it lies in one, as a write
    // there would.
    uint8_t *span = nullptr;
    uint32_t size = 0;
    if (v_span_grow(vf->handle, room, static_cast<uint16_t>(reach - room), 0, &span, &size) > 0) {
      vm_encode_header(span, last_node(0, room, value, len));
      if (len > 0) std::memcpy(span + VMH_SIZE, data, len);
      l->last = room;
      if (l->first == 0) l->first = room;
      return 0;
    }
  }
  if (l->last != 0 && got == 0) {
    uint8_t *span = nullptr;
    uint16_t avail = 0;
    got = v_span_at(vf->handle, l->last, VMH_SIZE, 1, &span, &avail);
    if (got < 0) {
      report_last(vf);  // as a failed read of the node: it is not linked
    } else if (got > 0) {
      vm_decode_header(span, &last);
      const uint64_t end = static_cast<uint64_t>(l->last) + VMH_SIZE + last.len;
      have_last = static_cast<uint32_t>(VMH_SIZE) + last.len <= avail ||
                  end <= static_cast<uint64_t>(v_size(vf->handle));
      if (have_last) {
        last.next = room;
        vm_encode_header(span, last);
      }
    } else if (read_header(vf, l->last, &last)) {
      have_last = true;
      last.next = room;
      if (!write_header(vf, last)) return 1;
    }
  }
  const VListNode node = last_node(have_last ? last.self : 0, room, value, len);
  l->last = room;
  if (l->first == 0) l->first = room;
  return write_node(vf, node, data) ? 0 : 1;
}

// Appends a node to an ordinary list (l) or, with l null, a free-space record to the free list.
int append(VmFile *vf, VList *l, uint32_t value, uint16_t len, const void *data) {
  if (!usable(vf)) return 1;
  if (l != nullptr) {
    uint32_t room = find_room(vf, len, false);
    if (room == 0) return 1;
    return place(vf, l, room, value, len, data);
  }
  // The free list's last record may be the one find_room changes: it is read first.
  VListNode last{};
  bool have_last = read_header(vf, vf->free_last, &last);
  uint32_t room = find_room(vf, len, true);
  if (room == 0) return 1;
  if (have_last) {
    last.next = room;
    if (!write_header(vf, last)) return 1;
  }
  const VListNode node = last_node(have_last ? last.self : 0, room, value, len);
  vf->free_last = room;
  return write_node(vf, node, data) ? 0 : 1;
}

// Appends n nodes to the list as n appends of them would, with the room of all of them taken
// from the end record at once when it is the usual one (in one cache block), and all of them
// linked and written in one step when they and the list's last node lie in one block.
int append_run(VmFile *vf, VList *l, uint32_t value, size_t n, const uint16_t *lens,
               const void *const *data) {
  if (!usable(vf)) return 1;
  uint64_t total = 0;
  for (size_t i = 0; i < n; i++) total += VMH_SIZE + lens[i];
  uint8_t *span = nullptr;
  uint16_t avail = 0;
  uint32_t area = 0, size = 0;
  bool usual = false;
  if (n > 1 && v_span_at(vf->handle, vf->free_first, VMH_SIZE + VMF_DATA, 1, &span, &avail) > 0) {
    VListNode rec{};
    vm_decode_header(span, &rec);
    vm_decode_free(span + VMH_SIZE, &area, &size);
    usual = rec.len == VMF_DATA && size == VM_END_SIZE && rec.self == vf->free_first &&
            area != 0 && area + total <= UINT32_MAX;
  }
  int failed = 0;
  if (!usual) {
    for (size_t i = 0; i < n; i++) failed |= append(vf, l, value, lens[i], data[i]);
    return failed;
  }
  vm_encode_free(span + VMH_SIZE, static_cast<uint32_t>(area + total), size);
  const uint32_t start = l->last != 0 ? l->last : area;
  const uint64_t reach = area + total;
  if ((l->last == 0 || area >= static_cast<uint64_t>(l->last) + VMH_SIZE) && reach - start <= kRunMax) {
    uint8_t *run = nullptr;
    uint32_t file_size = 0;
    const uint16_t within = l->last != 0 ? VMH_SIZE : 0;
    if (v_span_grow(vf->handle, start, static_cast<uint16_t>(reach - start), within, &run, &file_size) > 0) {
      uint32_t prev = 0;
      if (l->last != 0) {
        VListNode last{};
        vm_decode_header(run, &last);
        if (static_cast<uint64_t>(l->last) + VMH_SIZE + last.len <= file_size) {
          last.next = area;
          vm_encode_header(run, last);
          prev = last.self;
        }
      }
      uint32_t room = area;
      for (size_t i = 0; i < n; i++) {
        VListNode node{};
        node.prev = prev;
        node.self = room;
        node.next = i + 1 < n ? room + VMH_SIZE + lens[i] : 0;
        node.value = value;
        node.len = lens[i];
        uint8_t *at = run + (room - start);
        vm_encode_header(at, node);
        if (lens[i] > 0) std::memcpy(at + VMH_SIZE, data[i], lens[i]);
        prev = room;
        room += VMH_SIZE + lens[i];
      }
      if (l->first == 0) l->first = area;
      l->last = prev;
      return 0;
    }
  }
  uint32_t room = area;
  for (size_t i = 0; i < n; i++) {
    failed |= place(vf, l, room, value, lens[i], data[i]);
    room += VMH_SIZE + lens[i];
  }
  return failed;
}

// Gives the room of the node at pos back as one free-space record.
void give_back(VmFile *vf, uint32_t pos) {
  VListNode node;
  if (!read_header(vf, pos, &node)) return;
  uint8_t rec[VMF_DATA];
  vm_encode_free(rec, pos, static_cast<uint32_t>(node.len) + VMH_SIZE);
  append(vf, nullptr, 0, VMF_DATA, rec);
}

}  // namespace

void vm_encode_header(uint8_t out[VMH_SIZE], const VListNode &node) {
  put32(out + VMH_PREV, node.prev);
  put32(out + VMH_SELF, node.self);
  put32(out + VMH_NEXT, node.next);
  put32(out + VMH_VALUE, node.value);
  out[VMH_LEN] = static_cast<uint8_t>(node.len);
  out[VMH_LEN + 1] = static_cast<uint8_t>(node.len >> 8);
}

void vm_decode_header(const uint8_t in[VMH_SIZE], VListNode *node) {
  node->prev = get32(in + VMH_PREV);
  node->self = get32(in + VMH_SELF);
  node->next = get32(in + VMH_NEXT);
  node->value = get32(in + VMH_VALUE);
  node->len = static_cast<uint16_t>(in[VMH_LEN] | in[VMH_LEN + 1] << 8);
}

void vm_encode_free(uint8_t out[VMF_DATA], uint32_t pos, uint32_t size) {
  put32(out + VMF_POS, pos);
  put32(out + VMF_SIZE, size);
}

void vm_decode_free(const uint8_t in[VMF_DATA], uint32_t *pos, uint32_t *size) {
  *pos = get32(in + VMF_POS);
  *size = get32(in + VMF_SIZE);
}

int vm_open(const char *pattern, VmFile *vf, VmErrorFn callback) {
  vf->callback = callback;
  vf->handle = -1;
  vf->free_first = vf->free_last = 0xFFFFFFFFu;
  vf->free_hint = 0;
  vf->discarding = false;
  vf->name = nullptr;
  if (first_call) {
    first_call = false;
    vm_swap_params = {1024, 5, 90};
    struct {
      const char *name;
      uint16_t *field;
    } vars[] = {{"VMTEST_MINBLKS", &vm_swap_params.minblks},
                {"VMTEST_MAXBLKS", &vm_swap_params.maxblks},
                {"VMTEST_BLKSIZE", &vm_swap_params.blksize}};
    for (auto &v : vars) {
      const char *value = dll_getenv(v.name);
      if (value != nullptr) *v.field = static_cast<uint16_t>(getval_dec(&value));
    }
    if (v_init(vm_swap_params.blksize, vm_swap_params.minblks, vm_swap_params.maxblks) != 0 &&
        v_errno() != VE_REINIT) {
      vm_report(vf, v_errno(), pattern);
      return -1;
    }
  }
  int16_t h = v_mkfile(pattern, V_BINARY | V_CREAT | V_RDWR);
  if (h < 0) {
    vm_report(vf, v_errno(), pattern);
    return 1;
  }
  vf->handle = h;
  vf->free_first = vf->free_last = 0;
  vf->free_hint = 0;
  vf->name = mem_strdup(v_name(h));
  return 0;
}

void vm_close(VmFile *vf) {
  bool failed = false;
  if (vf->handle >= 0) {
    if (v_release(16384) == -1) failed = true;
    int16_t code = v_errno();
    if (v_close(vf->handle) != 0) {
      failed = true;
      code = v_errno();
    }
    if (failed) {
      // Reported once the swap file is gone, as the callback does not return.
      vf->handle = -1;
      vf->discarding = false;
      if (vf->name != nullptr) plat_ra_remove(vf->name);
      vf->free_first = vf->free_last = 0xFFFFFFFFu;
      mem_free_null(&read_buf);
      read_buf_size = 0;
      char *name = vf->name;
      vf->name = nullptr;
      char kept[1024] = {};
      if (name != nullptr) std::strncpy(kept, name, sizeof kept - 1);
      mem_free(name);
      vm_report(vf, code, kept);
      return;
    }
  }
  vf->handle = -1;
  vf->discarding = false;
  if (vf->name != nullptr) plat_ra_remove(vf->name);
  vf->free_first = vf->free_last = 0xFFFFFFFFu;
  mem_free_null(&vf->name);
  mem_free_null(&read_buf);
  read_buf_size = 0;
}

int vm_flush(VmFile *vf) {
  if (vf->handle < 0) return -1;
  if (vf->name == nullptr) vf->name = mem_strdup(v_name(vf->handle));
  v_release(16384);
  int r = v_close(vf->handle);
  vf->handle = -1;
  return r;
}

void vm_reopen(VmFile *vf) {
  int16_t h = vf->name == nullptr ? -1 : v_open(vf->name, V_BINARY | V_RDWR);
  vf->handle = h;
  if (h < 0) vm_report(vf, v_errno(), nullptr);
}

void vm_report(VmFile *vf, int16_t code, const char *name) {
  if (vf == nullptr || vf->callback == nullptr) return;
  // The callback ends the build and does not return: nothing allocated is left behind it.
  char text[512] = {};
  char *t = vm_errtext(code);
  if (t != nullptr) std::strncpy(text, t, sizeof text - 1);
  mem_free(t);
  vf->callback(code, name != nullptr ? name : vf->name, text);
}

uint16_t vm_set_busy(uint16_t value) {
  uint16_t prev = busy_word;
  busy_word = value;
  return prev;
}

void vl_init(VmFile *vf, VList *l) {
  l->vf = vf;
  l->first = 0;
  l->last = 0;
}

int vl_append(VList *l, uint16_t len, const void *data) { return vl_append_value(l, 0, len, data); }

int vl_append_run(VList *l, uint32_t value, size_t n, const uint16_t *lens, const void *const *data) {
  if (l == nullptr) return 1;
  if (n == 0) return 0;
  return append_run(l->vf, l, value, n, lens, data);
}

int vl_append_value(VList *l, uint32_t value, uint16_t len, const void *data) {
  if (l == nullptr) return 1;
  return append(l->vf, l, value, len, data);
}

int vl_insert_before(VList *l, VListNode *at, uint16_t len, const void *data) {
  if (l == nullptr || !usable(l->vf)) return 1;
  VmFile *vf = l->vf;
  uint32_t room = find_room(vf, len, false);
  if (room == 0) return 1;
  VListNode node{};
  node.prev = at->prev;
  node.self = room;
  node.next = at->self;
  node.len = len;
  at->prev = room;
  if (node.prev != 0) {
    VListNode before;
    if (!read_header(vf, node.prev, &before)) return 1;
    before.next = room;
    if (!write_header(vf, before)) return 1;
  }
  if (at->self != 0 && !write_header(vf, *at)) return 1;
  if (l->first == at->self) l->first = room;
  if (l->last == 0) l->last = room;
  return write_node(vf, node, data) ? 0 : 1;
}

int vl_insert_first(VList *l, uint16_t len, const void *data) {
  VListNode first;
  vl_first(l, &first);
  return vl_insert_before(l, &first, len, data);
}

void vl_delete(VList *l, VListNode *node) {
  if (l == nullptr || !usable(l->vf) || node->self == 0) return;
  VmFile *vf = l->vf;
  VListNode other;
  if (node->prev != 0) {
    if (read_header(vf, node->prev, &other)) {
      other.next = node->next;
      write_header(vf, other);
    }
  } else {
    l->first = node->next;
  }
  if (node->next != 0) {
    if (read_header(vf, node->next, &other)) {
      other.prev = node->prev;
      write_header(vf, other);
    }
  } else {
    l->last = node->prev;
  }
  give_back(vf, node->self);
}

int vl_rewrite(VList *l, VListNode *node, const void *data) {
  if (l == nullptr || !usable(l->vf) || node->self == 0) return 1;
  if (data == nullptr) return write_header(l->vf, *node) ? 0 : 1;
  return write_node(l->vf, *node, data) ? 0 : 1;
}

void *vl_first(VList *l, VListNode *node) {
  if (vl_is_empty(l)) {
    std::memset(node, 0, sizeof *node);
    return nullptr;
  }
  return read_node(l->vf, l->first, node);
}

void *vl_last(VList *l, VListNode *node) {
  if (vl_is_empty(l)) {
    std::memset(node, 0, sizeof *node);
    return nullptr;
  }
  return read_node(l->vf, l->last, node);
}

void *vl_next(VList *l, VListNode *node) {
  uint32_t next = node->next;
  if (vl_is_empty(l) || next == 0) {
    std::memset(node, 0, sizeof *node);
    return nullptr;
  }
  return read_node(l->vf, next, node);
}

void *vl_prev(VList *l, VListNode *node) {
  uint32_t prev = node->prev;
  if (vl_is_empty(l) || prev == 0) {
    std::memset(node, 0, sizeof *node);
    return nullptr;
  }
  return read_node(l->vf, prev, node);
}

void vl_each(VList *l, VlEachFn fn, void *arg) {
  if (vl_is_empty(l)) return;
  SpanSeen seen;
  VListNode node{};
  for (uint32_t pos = l->first; pos != 0; pos = node.next) {
    // A node behind the last one read within the same span is taken from there: nothing has
    // used the file since, so the span still holds the file's bytes.
    void *data = nullptr;
    if (seen.span != nullptr && pos > seen.pos && pos - seen.pos < seen.avail &&
        seen.avail - (pos - seen.pos) >= VMH_SIZE)
      data = node_from_span(seen.span + (pos - seen.pos), seen.avail - (pos - seen.pos), &node);
    if (data == nullptr) data = read_node(l->vf, pos, &node, &seen);
    if (data == nullptr) return;
    fn(arg, data, node);
  }
}

int vl_find_string(const char *text, VList *l, int fold) {
  VListNode node;
  for (void *d = vl_first(l, &node); d != nullptr; d = vl_next(l, &node)) {
    const char *s = static_cast<const char *>(d);  // always NUL-terminated in the buffer
    if (fold ? mb_stricmp(text, s) == 0 : std::strcmp(text, s) == 0) return 1;
  }
  return 0;
}

void vl_concat(VList *target, VList *source) {
  if (vl_is_empty(source)) {
    source->first = source->last = 0;
    source->vf = nullptr;
    return;
  }
  if (target->first != 0 && usable(target->vf)) {
    VmFile *vf = target->vf;
    VListNode tail, head;
    if (read_header(vf, target->last, &tail)) {
      tail.next = source->first;
      write_header(vf, tail);
    }
    if (read_header(vf, source->first, &head)) {
      head.prev = target->last;
      write_header(vf, head);
    }
    target->last = source->last;
  } else {
    target->vf = source->vf;
    target->first = source->first;
    target->last = source->last;
  }
  source->first = source->last = 0;
  source->vf = nullptr;
}

void vl_free(VList *l) {
  if (l == nullptr) return;
  if (!vl_is_empty(l) && !(l->vf != nullptr && l->vf->discarding)) {
    VmFile *vf = l->vf;
    uint32_t pos = l->first;
    while (pos != 0) {
      VListNode head;
      if (!read_header(vf, pos, &head)) break;
      // A run: nodes that follow each other in the list and lie back to back in the file, as
      // long as the covering data length fits a header's 16-bit field.
      uint32_t total = VMH_SIZE + head.len;
      uint32_t end = head.self + total;
      uint32_t next = head.next;
      while (next != 0 && next == end) {
        VListNode n;
        if (!read_header(vf, next, &n)) break;
        uint32_t grown = total + VMH_SIZE + n.len;
        if (grown - VMH_SIZE > kRunMax) break;
        total = grown;
        end = n.self + VMH_SIZE + n.len;
        next = n.next;
      }
      if (total - VMH_SIZE != head.len) {
        head.len = static_cast<uint16_t>(total - VMH_SIZE);
        write_header(vf, head);
      }
      give_back(vf, head.self);
      pos = next;
    }
  }
  l->first = 0;
  l->last = 0;
}


void vm_build_error(int16_t, const char *name, const char *text) {
  // The name and the text are data: they go through "%s", never as a format.
  const char *head = MSGCAT_GETS(1, 713, "Virtual File");
  if (name != nullptr)
    dll_printf("%s %s:  %s\n", head, name, text != nullptr ? text : "");
  else
    dll_printf("%s:  %s\n", head, text != nullptr ? text : "");
  ExitCurrentBuild(9);
}

void vm_reset_library() {
  first_call = true;
  busy_word = 0;
  mem_free_null(&read_buf);
  read_buf_size = 0;
}
