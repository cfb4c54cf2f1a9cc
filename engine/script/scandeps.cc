// The dependency scanner: scan-list expansion, the recursive include scan of each source file,
// the include search and the preprocessor's symbol callbacks (scandeps.h).
#include "engine/script/scandeps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/base/eregex.h"
#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/namelist.h"
#include "engine/base/paths.h"
#include "engine/base/strmatch.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/make/rundrv.h"
#include "engine/script/directives.h"
#include "engine/script/ppexpr.h"
#include "engine/script/ppline.h"
#include "engine/script/symtab.h"
#include "platform/plat_file.h"

namespace {

constexpr int kClassHdr = 33;
constexpr int kClassSrc = 32;
constexpr int kTypeTempFile = 16;
constexpr int kTypeSource = 22;
constexpr int kTypeClass = 27;
constexpr int kTypeHdr = 36;
constexpr int kTypeSys = 37;
constexpr int kTypeBuild = 38;
constexpr int kTypePreprocess = 41;
constexpr int kTypeDefine = 42;
constexpr int kTypePpSymbol = 43;
constexpr int kYieldLines = 128;

// The context whose symbols the preprocessor's callbacks use while a source file is scanned.
GlobalSymTab *g_scan_ctx;
// Lines read by every scan of the library, for the periodic yield.
unsigned g_lines_read;

// One directory of the include chain: the file being read and, through parent, its includers.
struct IncludeDir {
  const IncludeDir *parent;
  std::string dir;
};

// A pattern list that applies to the file being read.
struct PatternNode {
  RegexChain *list;
  std::string second_ext;  // appended to found names without an extension; may be empty
  bool quoted;             // a .Hdr list (else .Sys)
};

struct Include {
  std::string name;
  std::string second_ext;
  bool quoted;
};

// State of the scan of one source file.
struct Scan {
  GlobalSymTab *ctx;
  PpState *pp;        // null without preprocessing
  NameList visited;   // files already read for this source (without preprocessing)
  VList *deps;
  std::string root_dir;  // directory of the source file
};

// The file-name part's text from its first ".", "" when it has none.
std::string ext_of(const std::string &name) {
  size_t base = rootloc(name.c_str());
  size_t dot = name.find('.', base);
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string base_of(const std::string &name) { return name.substr(rootloc(name.c_str())); }

std::string dir_of(const std::string &name) {
  char *d = path_of(name.c_str());
  std::string s = d != nullptr ? d : "";
  mem_free(d);
  return s;
}

std::string join(const std::string &dir, const std::string &name) {
  if (dir.empty() || (!name.empty() && name[0] == '/')) return name;
  char *j = path_join(dir.c_str(), name.c_str());
  std::string s = j != nullptr ? j : name;
  mem_free(j);
  return s;
}

// "." and ".." components resolved, the directory kept.
std::string canonical(const std::string &path) {
  std::string s = path;
  can_path(s.data());
  s.resize(std::strlen(s.c_str()));
  return s;
}

std::string absolute(const std::string &path) {
  char *f = full_path(path.c_str());
  std::string s = f != nullptr ? f : path;
  mem_free(f);
  return s;
}

bool is_file(const std::string &path) { return !path.empty() && plat_file_kind(path.c_str()) == 1; }

const char *class_name(int cls) { return FileClassName(cls); }

// Directories of the .SOURCE declaration that applies to name; null without one.
NameList source_paths(GlobalSymTab *ctx, const char *name) {
  Symbol *s = looksymext(ctx, name, kTypeSource);
  return s != nullptr ? static_cast<NameList>(s->value) : nullptr;
}

// The name along its .SOURCE paths: the first directory where it exists; without a declaration
// the name itself when it exists. "" when not found.
std::string find_along_paths(GlobalSymTab *ctx, const std::string &name) {
  if (name.empty()) return "";
  NameList dirs = name[0] == '/' ? nullptr : source_paths(ctx, name.c_str());
  if (dirs == nullptr) return is_file(name) ? name : "";
  char *cwd = curdir(0);
  std::string here = cwd != nullptr ? cwd : "";
  mem_free(cwd);
  for (NameListNode *d = dirs; d != nullptr; d = d->next) {
    // The current directory (as the built-in "$(_Cwd)" gives it) keeps the name as written.
    bool current = std::strcmp(d->text, ".") == 0 || d->text == here || d->text[0] == 0;
    std::string p = current ? name : join(d->text, name);
    if (is_file(p)) return p;
  }
  return "";
}

std::string find_include(GlobalSymTab *ctx, const std::string &name, const std::string &variant,
                         const IncludeDir *chain, bool quoted) {
  if (quoted) {
    for (const IncludeDir *d = chain; d != nullptr; d = d->parent) {
      std::string p = join(d->dir, name);
      if (is_file(p)) return p;
      if (!variant.empty() && is_file(p = join(d->dir, variant))) return p;
    }
  }
  std::string p = find_along_paths(ctx, name);
  if (p.empty() && !variant.empty()) p = find_along_paths(ctx, variant);
  return p;
}

// A rule ".GET" followed by the name's extension, with operation lines, makes the file.
bool ExtractScanFile(GlobalSymTab *ctx, const std::string &name) {
  std::string rule_name = ".GET" + ext_of(name);
  Symbol *rule = looksym(ctx, rule_name.c_str(), 10, nullptr);
  if (rule == nullptr || rule->value == nullptr) return false;
  if (vl_is_empty(&static_cast<RuleInfo *>(rule->value)->ops)) return false;
  _SHOWDEBUG(ctx, MSGCAT_GETS(1, 541, "Extracting \"%s\".\n"), name.c_str());
  NameList dirs = source_paths(ctx, name.c_str());
  std::string target = absolute(dirs != nullptr ? join(dirs->text, name) : name);
  TimeRecord tt{0, 0, nullptr};
  SpecialMacros sp{};
  sp.target = mem_strdup(target.c_str());
  MakeTargetByRule(ctx, rule, target.c_str(), &sp, &tt, 1);
  FreeSpecialMacros(&sp);
  mem_free(tt.name);
  _SHOWDEBUG(ctx, MSGCAT_GETS(1, 542, "Done extracting \"%s\".\n"), name.c_str());
  return true;
}

// Opens name (or its variant with the second extension); *found gets the path opened.
FILE *OpenScanFile(GlobalSymTab *ctx, const std::string &name, const std::string &second_ext,
                   const IncludeDir *chain, bool quoted, std::string *found, int *cls) {
  std::string variant;
  if (!second_ext.empty() && ext_of(name).empty())
    variant = name + (second_ext[0] == '.' ? "" : ".") + second_ext;
  std::string path = find_include(ctx, name, variant, chain, quoted);
  if (path.empty() && ExtractScanFile(ctx, name)) {
    path = find_include(ctx, name, variant, chain, quoted);
    if (!path.empty()) newsym(ctx, path.c_str(), kTypeTempFile);
  }
  FILE *f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (f != nullptr) {
    if (ctx->deps_path_mode == 2 && path[0] != '/') path = absolute(path);
    *found = path;
  } else {
    found->clear();
  }
  *cls = ScanFileClass(ctx, f != nullptr ? path.c_str() : name.c_str());
  if (f == nullptr)
    _SHOWERROR(ctx, MSGCAT_GETS(1, 328, "%s: warning, can't open %s file \"%s\".\n"),
               ctx->program_name, class_name(*cls), name.c_str());
  return f;
}

// The .Hdr lists (and with GS_SYSTEM the .Sys lists) for the file: the ones named by the file's
// name, else every one named by its extension, alone or followed by a second extension.
std::vector<PatternNode> PatternsFor(GlobalSymTab *ctx, const std::string &path) {
  std::vector<PatternNode> out;
  std::string base = base_of(path);
  std::string ext = ext_of(path);
  if (ext.empty()) ext = ".";
  std::vector<int> types{kTypeHdr};
  if (QUERYGLOBALSETTING(ctx, GS_SYSTEM)) types.push_back(kTypeSys);
  for (int pass = 0; pass < 2 && out.empty(); ++pass) {
    for (int type : types) {
      for (Symbol *s = nextlistsym(ctx, type, nullptr); s != nullptr;
           s = nextlistsym(ctx, type, s)) {
        std::string n = s->name;
        std::string second;
        if (pass == 0) {
          if (n != base) continue;
        } else {
          if (n.size() < ext.size() || strncasecmp(n.c_str(), ext.c_str(), ext.size()) != 0)
            continue;
          std::string rest = n.substr(ext.size());
          if (!rest.empty()) {
            if (rest[0] != '.' || rest.find('.', 1) != std::string::npos) continue;
            second = rest;
          }
        }
        out.push_back({static_cast<RegexChain *>(s->value), second, type == kTypeHdr});
      }
    }
  }
  return out;
}

// The next include of the file, false at its end.
bool NextInclude(Scan &sc, FILE *f, const std::vector<PatternNode> &nodes, Include *inc) {
  char line[SCAN_LINE_MAX + 1];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    size_t n = std::strlen(line);
    for (int k = 0; k < 2 && n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'); ++k)
      line[--n] = 0;
    if (++g_lines_read % kYieldLines == 0) BuildYield(sc.ctx);
    if (sc.pp != nullptr) PpProcessLine(sc.pp, line);
    if (line[0] == 0) continue;
    const PatternNode *hit = nullptr;
    for (int quoted = 1; quoted >= 0 && hit == nullptr; --quoted) {
      for (const PatternNode &node : nodes) {
        if (node.quoted != (quoted == 1)) continue;
        for (RegexChain *r = node.list; r != nullptr; r = r->next)
          if (regex_exec(line, r->prog) == 1) {
            hit = &node;
            break;
          }
        if (hit != nullptr) break;
      }
    }
    if (hit == nullptr || regex_mark1 == nullptr) continue;
    const char *end = regex_mark2 != nullptr ? regex_mark2 : line + n;
    std::string name;
    for (const char *p = regex_mark1; p < end; ++p)
      if (*p != ';') name.push_back(*p);
    if (regex_mark2 == nullptr) {
      // A name that runs to the end of the line is one word, without the period that ends a
      // statement ("COPY CUST." names CUST; a REPLACING phrase or an identification area after
      // it is no part of the name).
      name.resize(std::min(name.find_first_of(" \t"), name.size()));
      if (name.size() > 1 && name.back() == '.') name.pop_back();
    }
    if (name.empty()) continue;
    int cls = ScanFileClass(sc.ctx, name.c_str());
    if (cls != kClassSrc && cls != kClassHdr) continue;
    *inc = {name, hit->second_ext, hit->quoted};
    return true;
  }
  return false;
}

bool in_list(VList *l, const std::string &name) { return vl_find_string(name.c_str(), l, 0) != 0; }

// Scans one file; returns the path it was found under ("" when it could not be opened).
std::string ScanFile(Scan &sc, const IncludeDir *chain, bool quoted, const std::string &name,
                     const std::string &second_ext, int depth) {
  GlobalSymTab *ctx = sc.ctx;
  std::string path;
  int cls = 0;
  FILE *f = OpenScanFile(ctx, name, second_ext, chain, quoted, &path, &cls);
  if (f == nullptr) return "";
  bool go = (!QUERYGLOBALSETTING(ctx, GS_NONESTING) || depth == 0) &&
            (sc.pp != nullptr || !find_namelist(path.c_str(), sc.visited, 0));
  std::vector<PatternNode> nodes;
  if (go) {
    if (depth > 0) append_namelist(&sc.visited, path.c_str(), 0);
    nodes = PatternsFor(ctx, path);
    if (nodes.empty()) {
      _SHOWERROR(ctx,
                 MSGCAT_GETS(1, 329, "%s: warning, no regex expression found for %s file \"%s\".\n"),
                 ctx->program_name, class_name(cls), path.c_str());
      go = false;
    }
  }
  if (go) {
    _SHOWDEBUG(ctx, "%*s", 2 * depth, "");
    _SHOWDEBUG(ctx, MSGCAT_GETS(1, 543, "Reading %s file \"%s\".\n"), class_name(cls),
               path.c_str());
    IncludeDir here{chain, dir_of(path)};
    Include inc;
    while (NextInclude(sc, f, nodes, &inc)) {
      std::string found = ScanFile(sc, &here, inc.quoted, inc.name, inc.second_ext, depth + 1);
      std::string dep = ctx->deps_path_mode == 4
                            ? inc.name
                            : adjustPathPart(ctx, ctx->deps_path_mode, sc.root_dir,
                                             found.empty() ? inc.name : found);
      if (!in_list(sc.deps, dep))
        vl_append(sc.deps, static_cast<uint16_t>(dep.size() + 1), dep.c_str());
    }
  }
  std::fclose(f);
  return path;
}

// The preprocessor's symbols are the context's type-43 symbols.
void ScanPpDefine(const char *name, const char *value) {
  setsymstr(g_scan_ctx, name, value, kTypePpSymbol);
}

void ScanPpUndef(const char *name) {
  freesym(g_scan_ctx, looksym(g_scan_ctx, name, kTypePpSymbol, nullptr));
}

int ScanPpIsDefined(const char *name) {
  return looksym(g_scan_ctx, name, kTypePpSymbol, nullptr) != nullptr ? 1 : 0;
}

void ScanPpSpare() {}

int32_t ScanPpValue(const char *name) {
  Symbol *s = looksym(g_scan_ctx, name, kTypePpSymbol, nullptr);
  if (s == nullptr) {
    _SHOWDEBUG(g_scan_ctx,
               MSGCAT_GETS(1, 540, "%s:  warning - preprocessor symbol \"%s\" is not defined.\n"),
               g_scan_ctx->program_name, name);
    return 0;
  }
  if (bigset_member(ATTR_SWAPPED, &s->attrs)) loadsymvalue(g_scan_ctx, s);
  std::string value = s->value != nullptr ? static_cast<const char *>(s->value) : "";
  return PpEvalExpr(value.c_str());
}

void ScanSourceFile(GlobalSymTab *ctx, const std::string &source, bool preprocess, VList *deps) {
  Scan sc{ctx, nullptr, nullptr, deps, dir_of(source)};
  GlobalSymTab *outer = g_scan_ctx;
  g_scan_ctx = ctx;
  if (preprocess) {
    sc.pp = PpNewState();
    delsyms(ctx, kTypePpSymbol);
    HashIter it{};
    for (Symbol *s = nextsym(ctx, kTypeDefine, &it); s != nullptr; s = nextsym(ctx, kTypeDefine, &it))
      setsymstr(ctx, s->name, s->value != nullptr ? static_cast<const char *>(s->value) : "",
                kTypePpSymbol);
    PpInit(sc.pp, ScanPpDefine, ScanPpUndef, ScanPpIsDefined, ScanPpSpare, PpEvalExpr);
    PpSetExprCallbacks(ScanPpValue, ScanPpIsDefined);
  }
  ScanFile(sc, nullptr, false, source, "", 0);
  FREE_NAMELIST(&sc.visited);
  if (sc.pp != nullptr) {
    PpFreeState(sc.pp);
    delsyms(ctx, kTypePpSymbol);
  }
  g_scan_ctx = outer;
}

// The target of a source file: its name with the .Build extension of the file ("obj" without).
std::string TargetName(GlobalSymTab *ctx, const std::string &source) {
  std::string ext = "obj";
  Symbol *b = looksym(ctx, source.c_str(), kTypeBuild, nullptr);
  std::string e = ext_of(source);
  if (b == nullptr && !e.empty()) b = looksym(ctx, e.c_str(), kTypeBuild, nullptr);
  if (b != nullptr && b->value != nullptr) {
    const char *v = static_cast<const char *>(b->value);
    if (*v != 0) ext = v + 1;
  }
  size_t base = rootloc(source.c_str());
  size_t dot = source.find('.', base);
  return source.substr(0, dot) + "." + ext;
}

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void ComputeTarget(GlobalSymTab *ctx, const std::string &name, VList *result) {
  std::string source = canonical(name);
  std::string e = ext_of(source);
  bool preprocess = !e.empty() && looksym(ctx, e.c_str(), kTypePreprocess, nullptr) != nullptr;
  VList deps;
  vl_init(&ctx->vmfile, &deps);
  ScanSourceFile(ctx, source, preprocess, &deps);
  if (vl_is_empty(&deps)) return;
  std::string target = TargetName(ctx, source);
  std::vector<uint8_t> rec(SCAN_RECORD_HEADER + target.size() + 1, 0);
  put32(rec.data(), deps.first);
  put32(rec.data() + 4, deps.last);
  std::memcpy(rec.data() + SCAN_RECORD_HEADER, target.c_str(), target.size() + 1);
  vl_append(result, static_cast<uint16_t>(rec.size()), rec.data());
}

void ProcessScanFile(GlobalSymTab *ctx, const std::string &name, VList *result,
                     uint16_t *processed) {
  int cls = ScanFileClass(ctx, name.c_str());
  _SHOWDEBUG(ctx, MSGCAT_GETS(1, 545, "Processing %s file \"%s\".\n"), class_name(cls),
             name.c_str());
  if (cls == kClassSrc) {
    uint16_t macros = QUERYGLOBALSETTING(ctx, GS_DEBUG_MACROS);
    GLOBALSETTING(ctx, GS_DEBUG_MACROS, 0);
    ComputeTarget(ctx, name, result);
    GLOBALSETTING(ctx, GS_DEBUG_MACROS, macros);
    *processed = 1;
  }
  _SHOWDEBUG(ctx, MSGCAT_GETS(1, 546, "Done processing %s file \"%s\".\n"), class_name(cls),
             name.c_str());
}

// Splits a file name into its directory, base name and extension (after the first ".").
void split_name(const std::string &name, std::string *dir, std::string *base, std::string *ext) {
  size_t root = rootloc(name.c_str());
  *dir = root > 0 ? name.substr(0, root > 1 ? root - 1 : root) : "";
  std::string file = name.substr(root);
  size_t dot = file.find('.');
  *base = file.substr(0, dot);
  *ext = dot == std::string::npos ? "" : file.substr(dot + 1);
}

}  // namespace

int ScanFileClass(GlobalSymTab *ctx, const char *name) {
  Symbol *s = looksym(ctx, name, kTypeClass, nullptr);
  if (s == nullptr) {
    std::string e = ext_of(name);
    if (!e.empty()) s = looksym(ctx, e.c_str(), kTypeClass, nullptr);
  }
  if (s == nullptr) return kClassSrc;
  return static_cast<int>(reinterpret_cast<uintptr_t>(s->value));
}

std::string adjustPathPart(GlobalSymTab *ctx, int mode, const std::string &root_dir,
                           const std::string &path) {
  switch (mode) {
    // "." and ".." are resolved in modes 2 and 3 as well, so that one file has one name.
    case 1:
    case 2:
      return canonical(path);
    case 4:
      return path;
    case 3: {
      std::string p = canonical(path);
      std::string root = canonical(root_dir);
      size_t n = root.size();
      if (!root_dir.empty() && p.size() > n && std::strncmp(p.c_str(), root.c_str(), n) == 0 &&
          (p[n] == '/' || p[n] == '\\'))
        return p.substr(n + 1);
      return p;
    }
    default:
      _CRASH(ctx, 9, MSGCAT_GETS(1, 330, "Internal error:  adjustPathPart():  bad DepsPathMode %d"),
             mode);
      return path;
  }
}

int IsExcludedFile(GlobalSymTab *ctx, const char *pattern, const char *file) {
  std::string pd, pb, pe, fd, fb, fe;
  split_name(pattern, &pd, &pb, &pe);
  split_name(file, &fd, &fb, &fe);
  if (!wild_match(pe.c_str(), fe.c_str(), 0) || !wild_match(pb.c_str(), fb.c_str(), 0)) return 0;
  if (!pd.empty()) return absolute(pd) == absolute(fd.empty() ? "." : fd) ? 1 : 0;
  if (!fd.empty()) {
    for (NameListNode *d = source_paths(ctx, pattern); d != nullptr; d = d->next)
      if (fd == d->text) return 1;
    return 0;
  }
  return 1;
}

std::vector<std::string> ExpandScanList(GlobalSymTab *ctx, const char *expr) {
  std::vector<std::string> include, exclude, out;
  std::string e = expr != nullptr ? expr : "";
  for (size_t a = 0; a <= e.size();) {
    size_t b = e.find('+', a);
    if (b == std::string::npos) b = e.size();
    std::string w = e.substr(a, b - a);
    if (!w.empty()) (w[0] == '^' ? exclude : include).push_back(w[0] == '^' ? w.substr(1) : w);
    a = b + 1;
  }
  for (const std::string &w : include) {
    if (is_wild(w.c_str())) {
      std::vector<std::string> found;
      FileNameNode *list = expand(w.c_str(), 1);
      while (list != nullptr) {
        FileNameNode *next = list->next;
        found.emplace_back(list->name);
        mem_free(list);
        list = next;
      }
      std::sort(found.begin(), found.end());
      out.insert(out.end(), found.begin(), found.end());
    } else if (exists(w.c_str())) {
      out.push_back(w);
    }
  }
  std::vector<std::string> kept;
  for (std::string &name : out) {
    bool excluded = false;
    for (const std::string &x : exclude)
      if (IsExcludedFile(ctx, x.c_str(), name.c_str())) excluded = true;
    if (excluded) continue;
    kept.push_back(ctx->deps_path_mode == 2 ? absolute(name) : name);
  }
  return kept;
}

int ScanResultRecord(VList *result, VListNode *node, VList *deps, std::string *target) {
  if (node->data == nullptr || node->len < SCAN_RECORD_HEADER) return 0;
  const auto *d = static_cast<const uint8_t *>(node->data);
  deps->vf = result->vf;
  deps->first = get32(d);
  deps->last = get32(d + 4);
  target->assign(reinterpret_cast<const char *>(d + SCAN_RECORD_HEADER));
  return 1;
}

extern "C" {

void DLLINITVLIST(VmFile *vf, VList *list) { vl_init(vf, list); }

void PROCESS_EXPR(GlobalSymTab *ctx, const char *expr, VList *result, uint16_t *processed,
                  uint16_t *called) {
  std::vector<std::string> files = ExpandScanList(ctx, expr);
  if (files.empty() && expr != nullptr) files.emplace_back(expr);
  for (const std::string &f : files) ProcessScanFile(ctx, f, result, processed);
  *called = 1;
}

}  // extern "C"
