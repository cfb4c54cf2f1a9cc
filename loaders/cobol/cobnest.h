// Shared steps of the division grammar actions: pushing and popping nested grammars, moving the
// stream back, and the calls into the data-side stores, each of which can be watched through a
// hook (tests).
#pragma once
#include <cstdint>

#include "runtime/kpparse.h"

namespace cobnest {

// Writes the stamp into the table loader's cell (rule -1): 1 when written.
int16_t write_stamp(void *cell, uint32_t stamp);
// Binds the terminal classes to the running grammar again; message 632 on failure.
void bind_again();
// Pushes a grammar into the current-parser cell (message 630 when it cannot be loaded) and, for
// the COBOL lexer, binds the terminals.
bool push(const char *grammar, KP_LEXFN lex, KP_ACTFN act);
// Pops the running grammar (message 631 when no outer one is left) and binds the terminals.
void pop(const char *grammar);
// The stream back to the mark, or to the start of the token read last, and that token out of the
// statement text. Guarded: not when the loop guard fires, nor at the end of the input.
void back_to_mark(KP_PIB *p, bool guarded);
void back_to_token(KP_PIB *p, bool guarded);
// Data entries are handed to the stores: not in a syntax-only run, except while copybook
// members are parsed again.
bool data_store_mode();

// Calls into the data-side stores.
int16_t new_item(KP_SYMBOL *level);
int16_t set_clause(KP_SYMBOL *token, int16_t clause);
int16_t fd_names(KP_SYMBOL *entry, int16_t operation);
int16_t file_description(KP_SYMBOL *name);
int16_t select_file(KP_SYMBOL *name);
int16_t clear_file();
int16_t mnemonic_name(KP_SYMBOL *name);
int16_t literal(KP_SYMBOL *token);
int16_t qualify(KP_SYMBOL *word, int16_t first);
int16_t set_qualified(KP_SYMBOL *entry);
int16_t reference(KP_SYMBOL *operand, int16_t role, int16_t operand_class);
int16_t plain_reference(KP_SYMBOL *operand, int16_t operand_class);

// Per-source reset of each action routine's flags (cobdivs_reset calls them all).
void envi_reset();
void data_reset();
void rept_reset();

}  // namespace cobnest

// Called before every data-side store call of the division actions with the entry point's name,
// its token (or null) and its number arguments (clause, operation, role and class; 0 when none).
// Null in normal runs.
using CobStoreHook = void (*)(const char *entry, KP_SYMBOL *token, int a, int b);
extern CobStoreHook cob_store_hook;
