// tevdb2 (see tevdb2.h).
#include "tevdb2.h"

#include "db2act.h"
#include "db2st.h"
#include "loaders/sql/sqllx.h"
#include "repository/commonml.h"
#include "repository/loader.h"
#include "runtime/kpmem.h"

int tevdb2_main(int argc, char **argv) {
  int result = 1;
  sqllx_free_form = 1;
  sqllx_cut72 = 1;
  db2st_bind();
  if (FileListSpec *spec = commonml_parse_options(argc, argv)) {
    result = commonml_load_files(COMMONML_LOAD, spec, argv, db2st_file_start, sqllx_next_token, p_db2_action);
    kp_freemem(spec);
  }
  // A parse that stopped before its end left its repository open.
  db2st_abandon();
  sqllx_release_tokens();
  kp_freemem(owner);
  owner = nullptr;
  return result;
}
