// The dependency scanner's command line (scanargs.h).
#include "engine/script/scanargs.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/base/globalset.h"
#include "engine/base/mem.h"
#include "engine/base/msgcat.h"
#include "engine/base/paths.h"
#include "engine/make/mkexit.h"
#include "engine/make/mkpass.h"
#include "engine/make/output.h"
#include "engine/script/macros.h"
#include "engine/script/readmf.h"
#include "engine/script/symtab.h"
#include "platform/plat_file.h"

namespace {

// Symbol type of the entries that -NoPreprocess (code 57) walks and frees.
constexpr int kTypePreprocess = 41;
constexpr int kTypeDefine = 42;

// Several rows may share one code: 30 is reached through "DirectErrors", "Redirect", "xe" and "x".
// The row with a null name ends the search.
struct ScanOption {
  int code;
  const char *name;
};

// Long names first: the first row whose name starts the option text wins.
const ScanOption kOptions[] = {
    {13, "?"},          {5, "Close"},          {50, "Config"},        {6, "Debug"},
    {52, "Define"},     {53, "DirAbs"},        {29, "DirectAll"},     {30, "DirectErrors"},
    {31, "DirectOutput"}, {54, "DirInc"},      {55, "DirRel"},        {51, "DepSources"},
    {13, "Help"},       {15, "Include"},       {7, "NoDebug"},        {24, "NoLogo"},
    {56, "NoNesting"},  {57, "NoPreprocess"},  {58, "Output"},        {27, "Quiet"},
    {30, "Redirect"},   {32, "Reject"},        {34, "ShowRules"},     {59, "System"},
    {50, "c"},          {53, "da"},            {54, "di"},            {55, "dr"},
    {58, "f"},          {13, "h"},             {56, "n"},             {51, "p"},
    {27, "q"},          {32, "r"},             {59, "s"},             {29, "xe+o"},
    {30, "xe"},         {29, "xo+e"},          {31, "xo"},            {30, "x"},
    {-1, nullptr},
};

// Long spellings for display. The table of options is separate and also holds the short forms and
// "Redirect", so a new option has to be entered in both places.
const char *const kHelpBox[] = {
    "┌─────────────────────────────────────────────────────────────────────────────┐\n",
    "│ QUORIX COMMAND-LINE OPTIONS                                                 │\n",
    "│ quorix [macro_name=value...] [flag [argument]...] [scan_list...]            │\n",
    "├──────────────────────────────────────┬──────────────────────────────────────┤\n",
    "│ -Close                               │ -NoDebug                             │\n",
    "│ -Config [filename]                   │ -NoLogo                              │\n",
    "│ -Debug                               │ -NoNesting                           │\n",
    "│ -Define macro_name[=value]           │ -NoPreprocess                        │\n",
    "│ -DepSources                          │ -Output [build_script]               │\n",
    "│ -DirAbs                              │ -Quiet                               │\n",
    "│ -DirectAll filename | -              │ -Reject                              │\n",
    "│ -DirectErrors filename | -           │ -ShowRules                           │\n",
    "│ -DirectOutput filename | -           │ -System                              │\n",
    "│ -DirInc          -DirRel             │ -Help                                │\n",
    "│ -Include filename                    │ scan_list: name[+name...][+^name...] │\n",
    "└──────────────────────────────────────┴──────────────────────────────────────┘\n",
    nullptr,
};

void set(GlobalSymTab *ctx, int n, int on = 1) { cmdline_globalsetting(ctx, n, on); }

// The usage text for an unknown option, and the end of the run with exit code 1.
[[noreturn]] void unknown_flag(GlobalSymTab *ctx, const char *text) {
  // The usage text is printed once per run, guarded by GS_USAGE_SHOWN, but the exit below happens
  // either way.
  SIGNON(ctx);
  if (!QUERYGLOBALSETTING(ctx, GS_USAGE_SHOWN)) {
    GLOBALSETTING(ctx, GS_USAGE_SHOWN, 1);
    ShowAlways(ctx, MSGCAT_GETS(1, 190, "%s:  Unknown flag \"-%s\"\n"), ctx->program_name, text);
    ShowAlways(ctx, "%s",
               MSGCAT_GETS(1, 518, "Usage:  quorix [macro=string...] [flag [argument]...] [scan_list]\n"));
  }
  MK_EXIT(ctx, 1);
}

// An argument word: not an option, an argument file or a macro definition ("-" alone is one).
bool is_argument_word(const std::string &w) {
  // Tested first because the next line refuses a leading '-'. This lets "-DirectAll -" take "-" as
  // its argument.
  if (w == "-") return true;
  return !w.empty() && w[0] != '-' && w[0] != '@' && w.find('=') == std::string::npos;
}

// Takes the front word if it can be an argument. Otherwise the queue and *out stay as they were,
// so in "-Config -Quiet" the second word is still read as an option. The word is handed over as
// typed, without the macro expansion done in the main loop.
bool next_argument(ScanArgs *args, std::string *out) {
  if (args->words.empty() || !is_argument_word(args->words.front())) return false;
  *out = args->words.front();
  args->words.pop_front();
  return true;
}

// The words of an argument file go in front of the words still to be read.
void push_argument_file(GlobalSymTab *ctx, ScanArgs *args, const std::string &name) {
  FILE *f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) {
    _CRASH(ctx, 5, MSGCAT_GETS(1, 231, "filespec must follow \"-%s\" flag"), "@");
    return;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  // Lines are separated like words.
  for (char &c : text)
    if (c == '\n' || c == '\r') c = ' ';
  char **argv = nullptr;
  uint16_t count = bld_argv(text.c_str(), &argv);
  // Pushed from last to first so the file's order survives: for "a b c" the pushes are c, b, a,
  // and a is read next. A word "@other" among them is opened in turn when it reaches the front.
  for (uint16_t i = count; i > 0; --i) args->words.push_front(argv[i - 1]);
  mem_free(argv);
}

// The first name in list order that exists in the current directory wins. Null means there is
// none. The result points to a literal and must not be freed.
const char *default_build_script() {
  for (const char *name : {"script.bld", "script", "makefile", "makefile.mak"})
    if (plat_file_kind(name) == 1) return name;
  return nullptr;
}

// Replaces an owned string, so when an option is repeated the last one counts.
void set_name(char **field, const std::string &value) {
  mem_free(*field);
  *field = mem_strdup(value.c_str());
}

// Takes an unsigned char because isalnum is undefined for negative values, and bytes from 0x80 up
// let non-ASCII names through. '^' and '+' are not accepted as a first character, though they may
// follow inside a scan list.
bool file_name_start(unsigned char c) {
  return std::isalnum(c) || c == '.' || c == '/' || c == '\\' || c == '_' || c == '$' ||
         c == '~' || c == '-' || c == '#' || c == '!' || c == '&' || c == '{' || c == '}' ||
         c == '\'' || c == '%' || c == '`' || c >= 0x80;
}

}  // namespace

// Matches a table name as a case-insensitive prefix and leaves text after it for the caller to
// judge. "xe+o" gives 29 with length 4, while "fout.mk" gives 58 with length 1. Empty or unmatched
// text gives -1, length 0 and a null name.
int FindScanOption(const char *text, uint16_t *length, const char **name) {
  for (const ScanOption *o = kOptions; o->name != nullptr; ++o) {
    size_t n = std::strlen(o->name);
    if (strncasecmp(text, o->name, n) == 0) {
      if (length != nullptr) *length = static_cast<uint16_t>(n);
      if (name != nullptr) *name = o->name;
      return o->code;
    }
  }
  if (length != nullptr) *length = 0;
  if (name != nullptr) *name = nullptr;
  return -1;
}

void ShowScannerHelp(GlobalSymTab *ctx) {
  for (const char *const *l = kHelpBox; *l != nullptr; ++l) ShowAlways(ctx, "%s", *l);
}

void DefineScanSymbol(GlobalSymTab *ctx, ScanArgs *args, const char *option) {
  const std::string *w = args->words.empty() ? nullptr : &args->words.front();
  // The code below dereferences w, so this relies on _CRASH not returning.
  if (w == nullptr || w->empty() || (*w)[0] == '-' || (*w)[0] == '@')
    _CRASH(ctx, 5, MSGCAT_GETS(1, 321, "-%s flag requires MACRO[=value] argument"), option);
  // Copied before the pop, which destroys the string w points to.
  std::string word = *w;
  args->words.pop_front();
  // The first '=' splits: "A=b=c" defines A as "b=c", and a plain "A" gets an empty value.
  size_t eq = word.find('=');
  std::string name = word.substr(0, eq);
  std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
  setsymstr(ctx, name.c_str(), value.c_str(), kTypeDefine);
}

void HandleQuorixOption(GlobalSymTab *ctx, ScanArgs *args, int code, uint16_t matched,
                        const char *option, const char *text) {
  // Text may be attached only to "-c" and "-f", as in "-cmy.cfg". After any other name, leftover
  // text makes the flag unknown: "-quietly" matches "Quiet" and is refused for its "ly".
  bool one_letter = code == 50 || code == 58 ? std::strlen(option) == 1 : false;
  if (code < 0 || (!one_letter && text[matched] != 0)) unknown_flag(ctx, text);
  std::string arg;
  switch (code) {
    case 5: set(ctx, GS_CLOSE); break;
    case 6:
      set(ctx, GS_DEBUG);
      // Treats the debug settings as one unbroken number range, so a setting inserted between
      // these two would be switched by -Debug and -NoDebug too.
      for (int n = GS_DEBUG_DECISIONS; n <= GS_DEBUG_SLAVE; ++n) set(ctx, n);
      break;
    case 7:
      set(ctx, GS_NODEBUG);
      for (int n = GS_DEBUG_DECISIONS; n <= GS_DEBUG_SLAVE; ++n) set(ctx, n, 0);
      break;
    case 13:
      SIGNON(ctx);
      ShowScannerHelp(ctx);
      // Must not return, or control would fall into the options that need an argument.
      MK_EXIT(ctx, 0);
    case 15:
    case 29:
    case 30:
    case 31:
      if (!next_argument(args, &arg))
        _CRASH(ctx, 5, MSGCAT_GETS(1, 577, "The \"-%s\" flag must be followed with a directory"),
               option);
      // Works like "@name": the words of the file are read before the rest of the command line.
      if (code == 15) push_argument_file(ctx, args, arg);
      if (code == 29 || code == 31) RedirectOutput(ctx, arg.c_str());
      if (code == 29 || code == 30) RedirectErrors(ctx, arg.c_str());
      break;
    case 24: set(ctx, GS_SIGNON, 0); break;
    case 27: set(ctx, GS_QUIET); break;
    case 32:
      set(ctx, GS_NO_BUILTINS);
      set(ctx, GS_NO_INIFILE);
      break;
    case 34:
      SIGNON(ctx);
      ListBuiltinRules(ctx);
      MK_EXIT(ctx, 0);
    case 50:
    case 58: {
      // "-c name" leaves name in the queue as an ordinary word, while "-Config name" takes it. The
      // result of next_argument is ignored because the name is optional here, and arg then stays
      // empty.
      if (one_letter) arg = text + matched;
      else next_argument(args, &arg);
      if (code == 50) {
        set_name(&ctx->scan_config, arg);
      } else {
        if (arg.empty()) {
          const char *def = default_build_script();
          if (def == nullptr)
            _CRASH(ctx, 5, "%s",
                   MSGCAT_GETS(1, 322, "Unable to obtain default build script for -Output"));
          arg = def;
        }
        set_name(&ctx->scan_output, arg);
      }
      break;
    }
    case 51: set(ctx, GS_DEPSOURCES); break;
    case 52: DefineScanSymbol(ctx, args, option); break;
    // These three options write the same field, so the last one given decides.
    case 53: ctx->deps_path_mode = 2; break;
    case 54: ctx->deps_path_mode = 4; break;
    case 55: ctx->deps_path_mode = 3; break;
    case 56: set(ctx, GS_NONESTING); break;
    case 57: {
      // Names are copied first because freeing a symbol during the walk would disturb the
      // iterator, and s->name may go with its symbol. Symbols defined after this option are kept.
      std::vector<std::string> names;
      HashIter it{};
      for (Symbol *s = nextsym(ctx, kTypePreprocess, &it); s != nullptr;
           s = nextsym(ctx, kTypePreprocess, &it))
        names.emplace_back(s->name);
      for (const std::string &n : names)
        freesym(ctx, looksym(ctx, n.c_str(), kTypePreprocess, nullptr));
      break;
    }
    case 59: set(ctx, GS_SYSTEM); break;
    default: unknown_flag(ctx, text);
  }
}

// Runs the words as a queue, from which options take arguments and to whose front argument files
// add words. Returns the scan list, owned by the caller, or null when no file name was given.
NameList PROCESSQUORIXARGUMENTS(uint16_t argc, char **argv, GlobalSymTab *ctx, int pass) {
  ScanArgs args;
  args.pass = pass;
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr) args.words.emplace_back(argv[i]);
  NameList list = nullptr;
  // An option that ends the run leaves through the exit path: the list goes with it.
  struct Guard {
    NameList *list;
    ~Guard() {
      if (list != nullptr) FREE_NAMELIST(list);
    }
  } guard{&list};
  while (!args.words.empty()) {
    std::string raw = args.words.front();
    args.words.pop_front();
    // Carets stay: "^name" in a scan list excludes a file.
    std::string w = expand_string(ctx, raw, 1, nullptr);
    // A word that expands to nothing is dropped, so the tests of w[0] below see a real character.
    if (w.empty()) continue;
    if (w[0] == '@') {
      if (w.size() == 1)
        _CRASH(ctx, 5, MSGCAT_GETS(1, 231, "filespec must follow \"-%s\" flag"), "@");
      push_argument_file(ctx, &args, w.substr(1));
    } else if (w[0] == '-') {
      const char *text = w.c_str() + 1;
      uint16_t matched = 0;
      const char *name = nullptr;
      int code = FindScanOption(text, &matched, &name);
      // With no match the typed text stands in for the name, and code -1 then ends in the unknown
      // flag message.
      HandleQuorixOption(ctx, &args, code, matched, name != nullptr ? name : text, text);
    } else if (w.find('=') != std::string::npos) {
      // Reached after the '@' and '-' tests, so "-x=y" is treated as an option and not as a macro.
      size_t eq = w.find('=');
      PUTMACRO(ctx, w.substr(0, eq).c_str(), mem_strdup(w.c_str() + eq + 1), 6);
    } else if (file_name_start(static_cast<unsigned char>(w[0]))) {
      append_namelist(&list, w.c_str(), 0);
    } else if (pass != 1) {
      // Pass 1 drops such words silently; the other passes warn.
      _SHOWERROR(ctx, MSGCAT_GETS(1, 317, "%s: warning, \"%s\" ignored.\n"), ctx->program_name,
                 w.c_str());
    }
  }
  // Disarms the guard, whose destructor would otherwise free the list being returned.
  guard.list = nullptr;
  return list;
}
