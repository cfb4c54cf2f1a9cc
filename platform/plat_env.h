// Environment blocks: the process environment as a DOS-style block, strings each ended by NUL
// and one empty string at the end.
#ifndef TEV_PLATFORM_PLAT_ENV_H
#define TEV_PLATFORM_PLAT_ENV_H

// The calling task's environment block. The block stays valid until the next call.
const char *plat_env_block();

// Test hook: while a block is set (in the same form, ending with an empty string), it is
// returned instead of the process environment. Null returns to the process environment.
void plat_env_set_hook(const char *block);

#endif
