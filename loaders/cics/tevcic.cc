// tevcic (see tevcic.h).
#include "tevcic.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "loaders/asm/asmblelx.h"
#include "loaders/bms/bms10st.h"
#include "loaders/sql/sqlst.h"
#include "repository/commonlx.h"
#include "repository/commonml.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/velt.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kpparse.h"
#include "tevcic_stamp.h"

namespace {

// Turns the grammar rules recognised in a CICS table source into repository records and relations.
// For each file, cicsst_file_start clears the state and stores the table record; after that
// p_cics_action is called with rule numbers, takes tokens from the parser stack and hands them to
// the cicsst functions. Record numbers needed by later rules wait in tb. Relations belonging to
// the statement itself are queued with bms10st_add_pending until the rule that ends the statement
// stores its construct. In a syntax run, or without a database, the storing calls are skipped.
constexpr int16_t kMsgNoDatabase = 1;
constexpr int16_t kMsgStore = 2;
constexpr int16_t kMsgRelate = 4;
constexpr int16_t kMsgNoTransaction = 92;
constexpr int16_t kSiteFct = 2951;

// State of the file being read; a record number of 0 means none yet. The parts have different
// lifetimes: table lasts for the file, transaction is cleared at each statement start, program at
// each DFHPCT, and ddname and dataset at each DFHFCT.
struct Table {
  uint32_t table = 0;
  uint32_t ddname = 0, dataset = 0;
  uint32_t transaction = 0, program = 0;
  std::string program_name;
  std::string dataset_name;
  char kind[20] = "UNKNOWN";
  int32_t start_line = 0;
  int16_t start_column = 0;
};
Table tb;

const char *type_name(DB_TYPE *t) { return t ? t->name : ""; }

std::string text_of(KP_SYMBOL *t) { return t && t->text ? t->text : ""; }

// Guards the storing functions. Once severity 10 is reached they return early and add no further
// messages.
bool ready(DB_HANDLE *db) {
  if (kp_maxsev == 10) return false;
  if (!db) {
    kp_msg(nullptr, 0, kMsgNoDatabase, 10);
    return false;
  }
  return true;
}

std::string key_of(DB_HANDLE *db, uint32_t rec) {
  char key[256] = {};
  if (rec) db_read(db, rec, key, nullptr, 0);
  return key;
}

// Reports a failed relation with the types and keys of both records and then returns normally, so
// the caller goes on with the rest of the statement.
void relate(DB_HANDLE *db, DB_TYPE *rel, uint32_t a, DB_TYPE *ta, uint32_t b, DB_TYPE *tb_) {
  if (db_relate(db, rel, a, b) == 1) return;
  kp_msg(nullptr, 0, kMsgRelate, 7, type_name(ta), key_of(db, a).c_str(), type_name(tb_), key_of(db, b).c_str(),
         type_name(rel));
}

// Returns the symbol k places below the top of the parser stack, where 0 is the last symbol of the
// rule. With three symbols on the right side, k may be 0 to 2; anything outside gives null, so
// callers never read symbols of another rule.
KP_SYMBOL *below(KP_PIB *p, int k) {
  if (!p->vtop || k < 0 || p->rule < 0 || p->rule >= p->nr2 || k >= p->r2[p->rule]) return nullptr;
  return p->vtop[-k];
}

bool storing() { return !syntax_only && asm_source.db; }

// Label token of the current statement, set by rule 9 before the operation is read. It points to a
// parser symbol that is not owned here, so it is cleared when the statement ends.
KP_SYMBOL *statement_label = nullptr;

// The start of a statement whose operation is the token; a label read before it is the start.
void start(KP_PIB *p, KP_SYMBOL *operation, bool labelled, const char *kind) {
  // For a labelled statement rule 9 has already recorded the start; taking it again here would cut
  // the label off the construct.
  if (!labelled) {
    statement_label = nullptr;
    if (storing()) {
      bms10st_take_start(p);
      bms10st_token_start(operation);
    }
  }
  cicsst_statement_start(statement_label ? statement_label : operation, kind);
}

// Answers the stamp request made with rule -1. The cell is filled only while it is still zero; a
// null or already filled cell gives 0.
int16_t write_stamp(void *cell, uint32_t stamp) {
  auto *c = static_cast<uint32_t *>(cell);
  if (!c || *c) return 0;
  *c = stamp;
  return 1;
}

}  // namespace

uint32_t cicsst_table(DB_HANDLE *db, const char *base_name) {
  if (!ready(db)) return 0;
  const auto &m = ConstructModel;
  std::string key = base_name ? base_name : "";
  // The name ends at the first dot, so FCT01.ASM becomes FCT01; a name without a dot is kept
  // whole.
  key = key.substr(0, key.find('.'));
  uint32_t rec = db_store(db, m.CICSTable, key.c_str(), nullptr, 0);
  if (!rec) {
    kp_msg(nullptr, 0, kMsgStore, 7, key.c_str(), type_name(m.CICSTable));
    return 0;
  }
  relate(db, m.contains, asm_source.source, m.SourceFile, rec, m.CICSTable);
  return rec;
}

// Remembers the position for message 92 and forgets the previous transaction, so an entry without
// TRANSID cannot inherit one. A null token leaves the old position in place.
int16_t cicsst_statement_start(KP_SYMBOL *token, const char *kind) {
  snprintf(tb.kind, sizeof tb.kind, "%s", kind ? kind : "UNKNOWN");
  if (token) {
    tb.start_line = token->line;
    tb.start_column = token->column;
  }
  tb.transaction = 0;
  return 0;
}

// Handles a file entry in steps: 0 clears, 1 stores the DD name, 2 and 3 collect the data set
// name, 4 stores it. PROD, CUST and KSDS arrive one by one and are joined with dots to
// PROD.CUST.KSDS.
int16_t cicsst_fct(DB_HANDLE *db, KP_SYMBOL *token, int16_t step) {
  if (!ready(db)) return 0;
  const auto &m = ConstructModel;
  switch (step) {
    case 0:
      tb.dataset_name.clear();
      tb.dataset = tb.ddname = 0;
      return 1;
    case 1: {
      if (!token) return 0;
      std::string name = text_of(token);
      tb.ddname = commonst_store_or_find_checked(db, m.FCTDDName, name.c_str(), nullptr, 0, 7, kSiteFct);
      if (!tb.ddname) return 0;
      bms10st_add_pending(tb.ddname, m.defines);
      if (tb.table) commonst_relate_checked(db, m.defines, tb.table, tb.ddname, 7, kSiteFct);
      // The operands may come in either order. Whichever of steps 1 and 4 runs second finds the
      // other record present and makes the relation.
      if (tb.dataset) commonst_relate_checked(db, m.references, tb.ddname, tb.dataset, 7, kSiteFct);
      return 1;
    }
    case 2:
      if (!token) return 0;
      tb.dataset_name = text_of(token);
      return 1;
    case 3:
      if (!token) return 0;
      tb.dataset_name += "." + text_of(token);
      return 1;
    case 4:
      if (!tb.dataset_name.empty())
        tb.dataset = commonst_find_or_store_checked(db, m.Dataset, tb.dataset_name.c_str(), nullptr, 0, 7, kSiteFct);
      if (tb.ddname && tb.dataset) commonst_relate_checked(db, m.references, tb.ddname, tb.dataset, 7, kSiteFct);
      if (tb.dataset) bms10st_add_pending(tb.dataset, m.references);
      return 1;
    default:
      return 1;
  }
}

uint32_t cicsst_transaction(DB_HANDLE *db, KP_SYMBOL *token) {
  if (!ready(db) || !token) return 0;
  const auto &m = ConstructModel;
  std::string name = text_of(token);
  uint32_t rec = db_store(db, m.CICSTransaction, name.c_str(), nullptr, 0);
  // A store that returns 0 may just mean that the transaction exists already, so it is looked up
  // before an error is reported.
  if (!rec) rec = db_find(db, m.CICSTransaction, name.c_str(), nullptr, 0);
  if (!rec) {
    kp_msg(nullptr, 0, kMsgStore, 7, name.c_str(), type_name(m.CICSTransaction));
    return 0;
  }
  tb.transaction = rec;
  bms10st_add_pending(rec, m.defines);
  if (tb.table) relate(db, m.defines, tb.table, m.CICSTable, rec, m.CICSTransaction);
  return rec;
}

uint32_t cicsst_program(DB_HANDLE *db, KP_SYMBOL *token) {
  if (!ready(db) || !token) return 0;
  const auto &m = ConstructModel;
  std::string name = text_of(token);
  uint32_t rec = commonst_find_or_store_missing(db, m.UnqualifiedProgram, name.c_str(), nullptr, 0);
  if (rec) {
    tb.program = rec;
    tb.program_name = name;
    // isInvokedBy leads away from the program, so the statement, which is the invoking side, needs
    // the inverse.
    bms10st_add_pending(rec, m.isInvokedBy->inverse);
  }
  return rec;
}

uint32_t cicsst_mapset(DB_HANDLE *db, KP_SYMBOL *token) {
  if (!ready(db) || !token) return 0;
  const auto &m = ConstructModel;
  std::string name = text_of(token);
  uint32_t rec = commonst_find_or_store_missing(db, m.UnqualifiedBMSMapset, name.c_str(), nullptr, 0);
  if (rec) {
    bms10st_add_pending(rec, m.references);
    if (tb.table) relate(db, m.references, tb.table, m.CICSTable, rec, m.UnqualifiedBMSMapset);
  }
  return rec;
}

// Closes a DFHPCT entry. With transaction and program it relates the two; T003 without a program
// gives message 4; PROGB without a transaction gives message 92 and an unresolved invocation. It
// relies on both values belonging to this entry alone.
int16_t cicsst_end_pct_entry(DB_HANDLE *db) {
  if (!ready(db)) return 0;
  const auto &m = ConstructModel;
  if (tb.transaction) {
    if (tb.program) {
      relate(db, m.isInvokedBy, tb.program, m.UnqualifiedProgram, tb.transaction, m.CICSTransaction);
    } else {
      // An entry without a program: nothing to relate, reported once.
      kp_msg(nullptr, 0, kMsgRelate, 7, type_name(m.UnqualifiedProgram), "", type_name(m.CICSTransaction),
             key_of(db, tb.transaction).c_str(), type_name(m.isInvokedBy));
    }
    return 0;
  }
  kp_msg(nullptr, 0, kMsgNoTransaction, 7, tb.program_name.c_str(), asm_source.name,
         static_cast<long>(tb.start_line), tb.start_column);
  if (tb.program)
    commonst_relate_unresolved(db, m.UnqualifiedProgram, tb.program, tb.program_name.c_str(), m.isInvokedBy->inverse);
  return 0;
}

// Runs at each DFHPCT start. Without it, the program of an earlier entry would be tied to a later
// transaction that names none.
int16_t cicsst_clear_pct() {
  tb.transaction = tb.program = 0;
  tb.program_name.clear();
  return 0;
}

int16_t cicsst_file_start(const char *name) {
  if (!asmst_file_start(name, "CICS TABLE")) return 0;
  bms10st_reset();
  // The reset must come before the table record is stored below, or it would wipe the new record
  // number.
  tb = Table{};
  statement_label = nullptr;
  if (asm_source.db) {
    std::string upper = name;
    for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // The path is cut after the last backslash, else the last slash, else the last colon:
    // src/fct01.asm gives FCT01.ASM.
    size_t at = upper.find_last_of('\\');
    if (at == std::string::npos) at = upper.find_last_of('/');
    if (at == std::string::npos) at = upper.find_last_of(':');
    std::string base = at == std::string::npos ? upper : upper.substr(at + 1);
    tb.table = cicsst_table(asm_source.db, base.substr(0, 19).c_str());
  }
  return 1;
}

int16_t p_cics_action(void *arg, int16_t rule) {
  if (rule == -1) return write_stamp(arg, tevcic_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  DB_HANDLE *db = asm_source.db;
  bool store = storing();
  switch (rule) {
    case 1:
      if (store) asmst_end_of_source(db, loader_input);
      break;
    case 4:
      if (store)
        bms10st_end_statement(db, p, tb.kind, asm_source.constructs, asm_source.lines);
      else
        commonlx_text_restart(nullptr, p);
      commonlx_drop_syntax(below(p, 0));
      // A statement that starts no table entry is of no kind until its start says so.
      snprintf(tb.kind, sizeof tb.kind, "UNKNOWN");
      statement_label = nullptr;
      break;
    case 6:
      if (store) {
        sqlst_mark_token(p);
        // Stored as UNKNOWN whatever kind the statement had begun with.
        bms10st_end_statement(db, p, "UNKNOWN", asm_source.constructs, asm_source.lines);
      } else {
        commonlx_text_restart(nullptr, p);
      }
      snprintf(tb.kind, sizeof tb.kind, "UNKNOWN");
      statement_label = nullptr;
      break;
    case 7:
      if (store) sqlst_mark_end(p);
      break;
    case 9:
      statement_label = below(p, 0);
      if (store) {
        bms10st_take_start(p);
        bms10st_token_start(statement_label);
      }
      break;
    case 10:
    case 11:
      // In each such pair of rules the higher number is the labelled form, and that is what the
      // comparison passes on.
      start(p, below(p, 0), rule == 11, "DFHFCT");
      if (store) cicsst_fct(db, nullptr, 0);
      break;
    case 12:
      if (store) cicsst_fct(db, below(p, 0), 1);
      break;
    case 13:
      if (store) cicsst_fct(db, below(p, 0), 2);
      break;
    case 15:
      if (store) cicsst_fct(db, below(p, 0), 3);
      break;
    case 14:
      if (store) cicsst_fct(db, nullptr, 4);
      break;
    case 20:
    case 21:
      start(p, below(p, 0), rule == 21, "DFHPPT");
      break;
    case 30:
    case 31:
      start(p, below(p, 0), rule == 31, "DFHPCT");
      cicsst_clear_pct();
      break;
    case 32:
    case 33:
      if (store) cicsst_end_pct_entry(db);
      break;
    case 34:
    case 37:
      if (store) cicsst_transaction(db, below(p, 0));
      break;
    case 35:
      if (store) cicsst_program(db, below(p, 0));
      break;
    case 36:
      if (store) cicsst_mapset(db, below(p, 0));
      break;
    case 40:
    case 41:
      start(p, below(p, 0), rule == 41, "UNKNOWN");
      break;
    default:
      // Each other operand ends error recovery.
      if (rule > 100 && rule < 200) p->errflag = 0;
      break;
  }
  return 0;
}

int tevcic_main(int argc, char **argv) { return bms10st_run_loader(argc, argv, cicsst_file_start, p_cics_action); }
