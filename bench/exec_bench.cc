// DOS-box round trips: 1,000 exchanges with the executor qarnwxec over each transport (the message
// file and the shared clipboard), once with an internal command of the executor (the protocol
// alone) and once with a shell command (the protocol and a started /bin/sh), beside starting the
// same shell directly. Per command: mean wall time, and the CPU time of the engine and of the
// executor with its commands. The waits block in the kernel, so the CPU time stays well below the
// wall time.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/base/mem.h"
#include "engine/make/globsym.h"
#include "engine/make/outwin.h"
#include "engine/make/runcmd.h"
#include "engine/script/macros.h"
#include "engine/script/symtab.h"
#include "platform/plat_proc.h"
#include "platform/plat_spawn.h"

namespace fs = std::filesystem;

namespace {

int kTrips = 1000;

double cpu_ms(int who) {
  struct rusage ru;
  getrusage(who, &ru);
  return ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 +
         ru.ru_stime.tv_usec / 1e3;
}

struct Figures {
  double wall_ms, engine_ms, executor_ms;
};

Figures session(const std::string &bin, int transport, const char *command, int shell) {
  GlobalSymTab *ctx = nullptr;
  ALLOCATESYMTAB(&ctx);
  INITSYM(ctx);
  PUTMACRO(ctx, "_Exe", mem_strdup((bin + "/build.exe").c_str()), 7);
  ctx->transport = static_cast<uint16_t>(transport);
  uint16_t st = 0;
  RunCommand(ctx, "%setenv WARM=1", 0, &st, 1, 0, 1);  // the executor is started outside the count
  double e0 = cpu_ms(RUSAGE_SELF), c0 = cpu_ms(RUSAGE_CHILDREN);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kTrips; ++i) RunCommand(ctx, command, shell, &st, 1, 0, shell ? 0 : 1);
  double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  double e1 = cpu_ms(RUSAGE_SELF);
  RunCommand(ctx, "%abort", 0, &st, 1, 0, 1);  // the executor's CPU time counts once it has ended
  double c1 = cpu_ms(RUSAGE_CHILDREN);
  mem_free_null(reinterpret_cast<void **>(&ctx->dosbox_tag));
  FreeSymTab(ctx);
  return {wall / kTrips, (e1 - e0) / kTrips, (c1 - c0) / kTrips};
}

Figures direct() {
  double c0 = cpu_ms(RUSAGE_CHILDREN), e0 = cpu_ms(RUSAGE_SELF);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kTrips; ++i) {
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 0"),
                    nullptr};
    PlatChild child;
    if (plat_spawn("/bin/sh", argv, nullptr, &child) != 0) break;
    plat_child_wait(&child, -1, nullptr);
    plat_child_release(&child);
  }
  double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return {wall / kTrips, (cpu_ms(RUSAGE_SELF) - e0) / kTrips, (cpu_ms(RUSAGE_CHILDREN) - c0) / kTrips};
}

void row(const char *what, const Figures &f, const Figures *peer) {
  std::printf("%-36s %10.3f %10.3f %10.3f", what, f.wall_ms, f.engine_ms, f.executor_ms);
  if (peer != nullptr && peer->wall_ms > 0) std::printf(" %8.2f", f.wall_ms / peer->wall_ms);
  std::printf("\n");
}

}  // namespace

int main() {
  if (const char *n = getenv("EXEC_BENCH_TRIPS")) kTrips = atoi(n);
  char exe[4096];
  if (plat_exepath(exe, sizeof exe) < 0) return 1;
  std::string bin = fs::path(exe).parent_path().string();
  char tmpl[] = "/tmp/exec_benchXXXXXX";
  std::string dir = mkdtemp(tmpl);
  fs::create_directory(dir + "/rt");
  setenv("XDG_RUNTIME_DIR", (dir + "/rt").c_str(), 1);
  setenv("TMP", dir.c_str(), 1);
  fs::current_path(dir);
  outwin_set_interactive(0);

  std::printf("%d round trips per row; per command, in milliseconds\n", kTrips);
  std::printf("%-36s %10s %10s %10s %8s\n", "", "wall", "engine CPU", "exec CPU", "ratio");
  Figures peer = direct();
  row("sh -c 'exit 0' started directly", peer, nullptr);
  for (int transport : {1, 0}) {
    const char *name = transport == 1 ? "message file" : "clipboard";
    std::string a = std::string(name) + ": %setenv (protocol only)";
    std::string b = std::string(name) + ": sh -c 'exit 0'";
    row(a.c_str(), session(bin, transport, "%setenv X=1", 0), &peer);
    row(b.c_str(), session(bin, transport, "exit 0", 1), &peer);
  }
  std::printf("(ratio: wall time over starting the shell directly)\n");
  fs::current_path("/");
  fs::remove_all(dir);
  return 0;
}
