// Share modes of open files. DOS opened a file deny-read-write (no other open may use it),
// deny-write (other opens may only read) or deny-none; the Linux form is a non-blocking flock on
// the open file: exclusive for deny-read-write, shared for deny-write and deny-none, so a shared
// open fails while another holds the file deny-read-write and the other way round.
#pragma once

enum { PLAT_DENY_NONE = 0, PLAT_DENY_RW = 1, PLAT_DENY_WRITE = 2 };

// Applies the share mode to an open descriptor: 0, or -1 when it conflicts with another open.
int plat_share(int fd, int mode);
