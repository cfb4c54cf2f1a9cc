// tevcob (see tevcob.h).
#include "tevcob.h"

#include "cob232lx.h"
#include "cobact.h"
#include "cobdivs.h"
#include "cobolst1.h"
#include "cobproc.h"
#include "repository/commonlx.h"
#include "repository/commonml.h"
#include "repository/loader.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"
#include "runtime/kptrace.h"

namespace {

// Runs a COBOL load: tevcob_main turns the arguments into a file list and passes the lexer, the
// grammar actions and the file-start callback to the loader framework. The callback resets the
// per-source state, then opens the source's program unless the run is syntax-only.
constexpr int16_t kMsgLoading = 10;

}  // namespace

int16_t cob232ml_file_start(const char *name) {
  // A parse that stopped before its end left its repository open.
  cobolst1_abandon_source();
  cob232lx_file_start();
  cobdivs_reset();
  kp_maxsev = 0;
  cob_end_pending = 1;
  cob_copybook = 1;
  cob_copybook_data = 0;
  cobproc_reset();
  kp_msg(nullptr, 0, kMsgLoading, 0, "COBOL", name);
  // Returning 0 skips this source; the run goes on with the next.
  if (!syntax_only && !cobolst1_program_start("COBOL")) return 0;
  kp_seterrfn(commonlx_report_syntax);
  cob232lx_bind_terminals(loader_parser);
  return 1;
}

int tevcob_main(int argc, char **argv) {
  int result = 1;
  if (FileListSpec *spec = commonml_parse_options(argc, argv)) {
    // The run's sources share one open repository.
    cobolst1_keep_repository(true);
    result = commonml_load_files(COMMONML_LOAD, spec, argv, cob232ml_file_start, cob232lx_next_token,
                                 p_cob232_action);
    kp_freemem(spec);
  }
  cobolst1_abandon();
  cobolst1_keep_repository(false);
  cob232lx_release();
  // Cleared so that another call in the same process starts without an owner.
  kp_freemem(owner);
  owner = nullptr;
  return result;
}
