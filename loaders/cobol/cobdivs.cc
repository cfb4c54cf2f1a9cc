// PROCEDURE DIVISION grammar actions: until the full routine lands, only what makes proc32 parse
// a division: its stamp, the pops, the header (FD names resolved, procedure flag), the lexer modes
// of NOTE, IF conditions and EXEC blocks, and the pushes of the EXEC grammars. No statement is
// stored.
#include "cob232lx.h"
#include "cobact.h"
#include "cobcics.h"
#include "cobdivs.h"
#include "cobnest.h"
#include "cobolst1.h"
#include "cobsql.h"
#include "proc32_stamp.h"
#include "repository/commonlx.h"
#include "repository/loader.h"

int16_t p_proc32_action(void *arg, int16_t rule) {
  if (rule == -1) return cobnest::write_stamp(arg, proc32_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  switch (rule) {
    case 1:
      cobolst1_store_statement();
      cobolst1_set_kind(K_NOTHING);
      break;
    case 2: case 3: case 16:
      p->errflag = 0;
      cob232lx_mode &= ~(LXM_SKIP | LXM_NOQUOTES | LXM_NOSEMI);
      cobnest::back_to_token(p, true);
      cobnest::pop("proc32");
      break;
    case 5:
      // The names of FD clauses are resolved now that the data division is complete.
      if (!syntax_only) cobnest::fd_names(cob_below(p, 3), 5);
      cob_copybook_data = 0;
      cob232lx_procedure = 1;
      p->errflag = 0;
      break;
    case 63:
      cob232lx_mode |= LXM_SKIP | LXM_NOQUOTES;
      break;
    case 64:
      cob232lx_mode &= ~(LXM_SKIP | LXM_NOQUOTES);
      cobnest::back_to_token(p, true);
      break;
    case 178:
      p->errflag = 0;
      cob232lx_mode |= LXM_NOSEMI;
      break;
    case 179:
      cob232lx_mode &= ~LXM_NOSEMI;
      break;
    case 201:
      cob232lx_mode |= LXM_EXEC;
      cob232lx_text_mark(loader_input, COMMONLX_TEXT_SAVE);
      break;
    case 203:
      cobnest::back_to_mark(p, false);
      if (cobnest::push("cics10", cob232lx_next_token, p_cics10_action)) cics_handle_label = 0;
      break;
    case 204:
      cobnest::back_to_mark(p, false);
      if (cobnest::push("sql", sqllx_next_token, p_sql_action)) {
        sqlst_begin_statement(loader_input ? loader_input->name : "");
        cobolst1_publish_position();
      }
      break;
    case 205:
      cob232lx_mode |= LXM_EXEC | LXM_SKIP | LXM_NOQUOTES;
      break;
    case 206:
      cob232lx_mode &= ~(LXM_EXEC | LXM_SKIP | LXM_NOQUOTES);
      break;
    default:
      break;
  }
  return 0;
}
