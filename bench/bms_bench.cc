// tevbms and tevcic on generated sources: 100 mapsets x 5 maps x 40 fields into a repository
// that holds 200 COBOL data areas sent to the first 200 maps (each matches its map), and a program
// control table of 5,000 entries. Load times and statements per second.
//   bms_bench [mapsets] [pct entries]
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "recdb/dbrecord.h"
#include "recdb/dbrel.h"
#include "repository/access.h"
#include "repository/velt.h"

namespace {

// Writes BMS and program control table sources to a temporary directory, creates a repository
// there, puts COBOL data areas in it through the record interface, and then times the loaders as
// child processes. The sources, the stored areas and the closing lookups are tied together by
// map_name and mapset_name, so a change of numbering has to reach all three. The order matters:
// the areas go in after the repository exists and before tevbms loads the maps that are to be
// linked to them. The last pass reopens the repository and counts the links.
constexpr int kMaps = 5, kFields = 40, kBuffers = 200, kLength = 5;

// The time includes starting the shell and the program. The cd makes relative source and log names
// fall in dir. Gives the command's exit code, or -1 when it did not exit normally.
int timed(const std::string &dir, const std::string &cmd, double *seconds) {
  std::string full = "cd " + dir + " && " + cmd;
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(full.c_str());
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string map_name(int i) {
  char b[16];
  snprintf(b, sizeof b, "M%05d", i);
  return b;
}

std::string mapset_name(int i) {
  char b[16];
  snprintf(b, sizeof b, "S%04d", i);
  return b;
}

// The SEND MAP constructs and their FROM areas: a 01 record whose items start where the map's
// fields' data do.
bool store_buffers(const std::string &repo, int count) {
  RepoSession *s = access_open(repo.c_str());
  if (!s) return false;
  DB_HANDLE *db = s->construct;
  const auto &m = ConstructModel;
  for (int b = 0; b < count; ++b) {
    // Maps are numbered on through the mapsets, five to each: map 7 is M00007 in mapset 7 / 5 = 1,
    // S0001, as main writes them.
    int map = b, mapset = b / kMaps;
    std::string tag = std::to_string(b);
    uint32_t send = db_store(db, m.Construct, ("SEND " + tag).c_str(), nullptr, 0);
    uint32_t umap = db_store(db, m.UnqualifiedBMSMap, map_name(map).c_str(), nullptr, 0);
    // Five maps share a mapset, so its record is looked up first and stored only for the first of
    // them.
    uint32_t uset = db_find(db, m.UnqualifiedBMSMapset, mapset_name(mapset).c_str(), nullptr, 0);
    if (!uset) uset = db_store(db, m.UnqualifiedBMSMapset, mapset_name(mapset).c_str(), nullptr, 0);
    db_relate(db, m.sends, send, umap);
    db_relate(db, m.references, send, uset);
    uint8_t data[28] = {};
    // With 40 fields of 5 + 3 bytes the area is 12 + 320 = 332 bytes, stored low byte first: 332
    // is 0x014C, so data[2] is 0x4C and data[3] is 1.
    int total = 12 + kFields * (kLength + 3);
    data[2] = static_cast<uint8_t>(total & 0xFF);
    data[3] = static_cast<uint8_t>(total >> 8);
    data[8] = 1;
    uint32_t root = db_store(db, m.DataField, ("AREA" + tag + " P 1").c_str(), data, 28);
    db_relate(db, m.references, send, root);
    for (int f = 0; f < kFields; ++f) {
      // Each field takes 8 bytes, its data the last 5 of them. Items start at 15, 23 and so on up
      // to 327, and the last ends at 332, the area's length.
      int offset = 15 + f * (kLength + 3);
      uint8_t d[28] = {};
      d[0] = static_cast<uint8_t>(offset & 0xFF);
      d[1] = static_cast<uint8_t>(offset >> 8);
      d[2] = kLength;
      d[8] = 2;
      uint32_t item = db_store(db, m.DataField, ("F" + std::to_string(f) + "I" + tag + " P 1").c_str(), d, 28);
      db_relate(db, m.hasMember, root, item);
    }
  }
  // The session ends here, before main starts the loaders on the same repository.
  access_close(s);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const int mapsets = argc > 1 ? atoi(argv[1]) : 100;
  const int entries = argc > 2 ? atoi(argv[2]) : 5000;
  char tmpl[] = "/tmp/bms_benchXXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("bms_bench");
    return 1;
  }
  const std::string dir = tmpl;
  long statements = 0;
  {
    // The block closes both streams at its end, so the files are complete before another process
    // reads them.
    std::ofstream src(dir + "/MAPS.BMS");
    for (int s = 0; s < mapsets; ++s) {
      src << mapset_name(s) << "    DFHMSD TYPE=MAP,MODE=INOUT,LANG=COBOL\n";
      for (int m = 0; m < kMaps; ++m) {
        src << map_name(s * kMaps + m) << "   DFHMDI SIZE=(24,80)\n";
        for (int f = 0; f < kFields; ++f) {
          char line[96];
          // The name is padded to eight columns and a blank follows, which puts DFHMDF in column
          // 10. The modulo keeps the row within the map's 24.
          snprintf(line, sizeof line, "F%-7d DFHMDF POS=(%d,%d),LENGTH=%d,ATTRB=(ASKIP,NORM)\n", f, f % 24 + 1, 1,
                   kLength);
          src << line;
        }
        // One DFHMDI and 40 DFHMDF make 41 a map; with a DFHMSD for each mapset and the two
        // closing lines, the default run has 100 x 206 + 2 = 20,602.
        statements += 1 + kFields;
      }
      statements += 1;
    }
    src << "         DFHMSD TYPE=FINAL\n         END\n";
    statements += 2;
    std::ofstream pct(dir + "/PCT.ASM");
    pct << "         DFHPCT TYPE=INITIAL\n";
    for (int e = 0; e < entries; ++e) {
      char line[96];
      snprintf(line, sizeof line, "         DFHPCT TYPE=ENTRY,TRANSID=T%04d,PROGRAM=P%04d\n", e, e % 1000);
      pct << line;
    }
    pct << "         DFHPCT TYPE=FINAL\n         END\n";
  }
  const std::string bin = TEV_BIN_DIR;
  double create_s = 0, bms_s = 0, cic_s = 0, syntax_s = 0;
  int rc_create = timed(dir, "TEVCRTDB_PASSWORD=bench " + bin + "/tevcrtdb -USER admin -REPOS " + dir +
                                 "/rep > crt.log 2>&1",
                        &create_s);
  // No more areas than maps: 10 mapsets give 50 maps and so 50 areas, not 200.
  int buffers = kBuffers < mapsets * kMaps ? kBuffers : mapsets * kMaps;
  bool stored = rc_create == 0 && store_buffers(dir + "/rep", buffers);
  int rc_syntax = timed(dir, bin + "/tevbms -SYNTAX MAPS.BMS > syntax.log 2>&1", &syntax_s);
  // Without a filled repository the load is skipped; its code is then -1 and its time stays 0,
  // which the report prints as a rate of 0.
  int rc_bms = stored ? timed(dir, "ZTR=" + dir + "/rep " + bin + "/tevbms -TYPE BMS MAPS.BMS > bms.log 2>&1", &bms_s)
                      : -1;
  int rc_cic = stored ? timed(dir, "ZTR=" + dir + "/rep " + bin + "/tevcic -TYPE CICS PCT.ASM > cic.log 2>&1", &cic_s)
                      : -1;
  size_t linked = 0;
  if (RepoSession *s = access_open((dir + "/rep").c_str())) {
    for (int b = 0; b < buffers; ++b) {
      // The key is map, mapset and a 1, as in "M00007 S0001 1".
      std::string key = map_name(b) + " " + mapset_name(b / kMaps) + " 1";
      uint32_t map = db_find(s->construct, ConstructModel.BMSMap, key.c_str(), nullptr, 0);
      if (uint32_t *l = map ? db_findrel(s->construct, ConstructModel.hasSymbolicBuffer, map) : nullptr) {
        // The result is a list ended by 0, so a first entry of 0 means no link. A map counts once
        // however many areas it has, and the list is freed either way.
        if (*l) ++linked;
        db_freeresult(l);
      }
    }
    access_close(s);
  }
  printf("bms_bench: %d mapsets x %d maps x %d fields (%ld statements), %d candidate buffers; %d PCT entries\n",
         mapsets, kMaps, kFields, statements, buffers, entries);
  printf("  tevbms -SYNTAX   %8.3f s  %10.0f statements/second  (exit code %d)\n", syntax_s,
         syntax_s > 0 ? statements / syntax_s : 0.0, rc_syntax);
  printf("  tevbms load      %8.3f s  %10.0f statements/second  (exit code %d; maps linked: %zu)\n", bms_s,
         bms_s > 0 ? statements / bms_s : 0.0, rc_bms, linked);
  printf("  tevcic load      %8.3f s  %10.0f entries/second     (exit code %d)\n", cic_s,
         cic_s > 0 ? entries / cic_s : 0.0, rc_cic);
  std::filesystem::remove_all(dir);
  // A failed creation or store shows here too, through the -1 of the skipped loads.
  return rc_bms == 0 && rc_cic == 0 && rc_syntax == 0 ? 0 : 1;
}
