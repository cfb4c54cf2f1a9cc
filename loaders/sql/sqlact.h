// The grammar actions that the DB2 loader's SQL statements and the COBOL loader's EXEC SQL
// blocks share: statement kinds, qualified names, table, column and object operands, and the
// sub-select grammar's rules. Each loader keeps its block frame, its store and its own way of
// pushing the sub-select parser.
//
//   SqlActions                 the loader's side: storing (statements are stored), the column
//                              reference store, the sub-select push, and the two correlation names
//   int16_t sqlact_statement(a, p, rule)   runs a shared rule of the statement grammar; 1 when the
//        rule is one of them
//   int16_t sqlact_subselect(a, p, rule)   runs a rule of the sub-select grammar
//   KP_SYMBOL *sqlact_below(p, k)   the value k places below the top of the rule being reduced
//   void sqlact_back_up()      back to the start of the token read last, so that it is read again
//   void sqlact_pop_subselect(p)   back to the outer parser (631 when there is none)
#ifndef TEV_LOADERS_SQL_SQLACT_H
#define TEV_LOADERS_SQL_SQLACT_H

#include <cstdint>

#include "recdb/recdb.h"
#include "runtime/kpparse.h"
#include "runtime/kptoken.h"

struct SqlActions {
  bool (*storing)();
  int16_t (*column_reference)(DB_TYPE *role, KP_SYMBOL *token);
  void (*push_subselect)(KP_PIB *p);
  KP_SYMBOL *main_correlation;  // a table reference's correlation name, one for each grammar;
  KP_SYMBOL *sub_correlation;   // cleared where a reference starts
};

int16_t sqlact_statement(SqlActions *a, KP_PIB *p, int16_t rule);
int16_t sqlact_subselect(SqlActions *a, KP_PIB *p, int16_t rule);
KP_SYMBOL *sqlact_below(KP_PIB *p, int k);
void sqlact_back_up();
void sqlact_pop_subselect(KP_PIB *p);

#endif
