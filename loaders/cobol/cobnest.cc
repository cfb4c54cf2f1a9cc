// Shared steps of the division grammar actions (see cobnest.h).
#include "cobnest.h"

#include <string>

#include "cob232lx.h"
#include "cobdivs.h"
#include "cobfiles.h"
#include "coblayout.h"
#include "cobnames.h"
#include "cobolst1.h"
#include "repository/commonlx.h"
#include "repository/loader.h"
#include "runtime/kpmsg.h"

// Gives the grammar actions their way to switch parsers, step the input back and reach the
// data-side stores. push and pop swap loader_parser for an inner or outer parser and then rebind
// the terminals, since the binding belongs to the grammar that is running. The back_to functions
// move loader_input and then untake the token, so stream and statement text stay in step. The
// store wrappers call the hook first and then hand on the same arguments and the store's own
// result.
CobStoreHook cob_store_hook = nullptr;

namespace cobnest {

namespace {
enum : int16_t { kMsgNoGrammar = 630, kMsgNoOuter = 631, kMsgNoBind = 632 };

void watch(const char *entry, KP_SYMBOL *token, int a, int b = 0) {
  if (cob_store_hook) cob_store_hook(entry, token, a, b);
}

// A missing parser or token counts as not at the end, so a guarded step then depends on the loop
// guard alone.
bool at_end(KP_PIB *p) { return p && p->lval && p->lval->code == -1; }
}  // namespace

int16_t write_stamp(void *cell, uint32_t stamp) {
  auto *c = static_cast<uint32_t *>(cell);
  // A cell that is already non-zero keeps its first stamp, and the caller gets 0, as for a null
  // cell.
  if (!c || *c) return 0;
  *c = stamp;
  return 1;
}

void bind_again() {
  if (cob232lx_bind_terminals(loader_parser) != 0) kp_msg(nullptr, 0, kMsgNoBind, 10, "cob232");
}

bool push(const char *grammar, KP_LEXFN lex, KP_ACTFN act) {
  KP_PIB *inner = kp_pushparser(loader_parser, grammar, lex, act);
  if (!inner) {
    std::string table = std::string(kp_pdfdir ? kp_pdfdir : "") + "p_" + grammar + ".pdf";
    kp_msg(nullptr, 0, kMsgNoGrammar, 10, grammar, table);
    // loader_parser still holds the outer grammar here, so a caller that gets false must not call
    // pop.
    return false;
  }
  loader_parser = inner;
  if (lex == cob232lx_next_token) bind_again();
  return true;
}

void pop(const char *grammar) {
  KP_PIB *outer = kp_popparser(loader_parser);
  // The cell is set before the null test, so after message 631 loader_parser is null.
  loader_parser = outer;
  if (!outer) {
    kp_msg(nullptr, 0, kMsgNoOuter, 10, grammar);
    return;
  }
  bind_again();
}

void back_to_mark(KP_PIB *p, bool guarded) {
  // at_end is asked first: at the end of the input the loop guard is not called at all.
  if (guarded && (at_end(p) || commonlx_loop_guard(loader_input))) return;
  cob232lx_text_mark(loader_input, COMMONLX_TEXT_RESTORE);
  cob232lx_untake_token();
}

void back_to_token(KP_PIB *p, bool guarded) {
  if (guarded && (at_end(p) || commonlx_loop_guard(loader_input))) return;
  cob232lx_back_to_token(loader_input);
  cob232lx_untake_token();
}

bool data_store_mode() { return !syntax_only || cob.reparse_mode; }

int16_t new_item(KP_SYMBOL *level) {
  watch("new_item", level, 0);
  return cobofset_new_item(level);
}
int16_t set_clause(KP_SYMBOL *token, int16_t clause) {
  watch("set_clause", token, clause);
  return cobofset_set_clause(token, clause);
}
int16_t fd_names(KP_SYMBOL *entry, int16_t operation) {
  watch("fd_names", entry, operation);
  return cobolst2_fd_names(entry, operation);
}
int16_t file_description(KP_SYMBOL *name) {
  watch("file_description", name, 0);
  return cobolst1_file_description(name);
}
int16_t select_file(KP_SYMBOL *name) {
  watch("select_file", name, 0);
  return cobolst1_select_file(name);
}
int16_t clear_file() {
  watch("clear_file", nullptr, 0);
  return cobolst1_clear_file();
}
int16_t mnemonic_name(KP_SYMBOL *name) {
  watch("mnemonic_name", name, 0);
  return cobolst1_mnemonic_name(name);
}
int16_t literal(KP_SYMBOL *token) {
  watch("literal", token, 0);
  return cobolst1_literal(token);
}
int16_t qualify(KP_SYMBOL *word, int16_t first) {
  watch("qualify", word, first);
  return cobolst1_qualify(word, first);
}
int16_t set_qualified(KP_SYMBOL *entry) {
  watch("set_qualified", entry, 0);
  return cobolst1_set_qualified(entry);
}
int16_t reference(KP_SYMBOL *operand, int16_t role, int16_t operand_class) {
  watch("reference", operand, role, operand_class);
  return cobolst2_reference(operand, role, operand_class);
}
int16_t plain_reference(KP_SYMBOL *operand, int16_t operand_class) {
  watch("plain_reference", operand, operand_class);
  return cobolst2_plain_reference(operand, operand_class);
}

}  // namespace cobnest

void cobdivs_reset() {
  cobnest::envi_reset();
  cobnest::data_reset();
  cobnest::rept_reset();
}
