// Version-control archive reader: the time of one revision (the newest, a revision number, a
// version label or a promotion group) of a working file's archive.
//
// Archive layout as read here (numbers big-endian, 32-bit values high word first):
//   0      25  signature: 0xE1 (or 0xE2), 0x00, 0x16, 0x15, "Kelmaris VCS logfile", NUL
//   end-9   9  trailer: u8 type, u32, u32 d; the revision area starts at trailer + d
//   records, newest first from area - 9: u8 type (2 or 3), u32 back offset (to the next older
//   record, relative), u32 items offset (relative to the record)
//   items: u8 type, length value, data; a length value is u16, or with its top bit set
//   (u16 & 0x7FFF) * 65536 + u16. "B" revision (length-prefixed encoded number), "C" u32 time,
//   "S" version label and "^" promotion group (u8 n, n bytes of name with its NUL, encoded
//   revision), "@" end of the items. An encoded revision is a length byte (2 per component) and
//   each component as u16: "1.2" is 04 00 01 00 02.
//
//   int GetRevisionTime(ctx, archive, revision text, uint32_t *out)   0 found, else non-zero (0)
//       revision text: a letter and a value: "r" number or label, "v" label, "g" group; an empty
//       value or "-" is the newest revision
#ifndef TEV_ENGINE_MAKE_VCSARC_H
#define TEV_ENGINE_MAKE_VCSARC_H

#include <cstdint>

#include "engine/make/globsym.h"

int GetRevisionTime(GlobalSymTab *ctx, const char *archive, const char *revision, uint32_t *out);

#endif
