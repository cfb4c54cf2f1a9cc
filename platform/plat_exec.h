// Programs: what Linux can execute.
#pragma once

// 1 when path names a regular file with an execute bit (an ELF program or a #! script), else 0.
int plat_is_program(const char *path);
