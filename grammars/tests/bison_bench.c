/* Benchmark support: the bison-generated parser of the test grammar calc, run over a token array.
 * Its globals are renamed so that it links beside anything else; its actions add up the rule
 * numbers, as the engine's action routine in the benchmark does. */
#define yyparse gg_bench_yyparse
#define yylval gg_bench_yylval
#define yychar gg_bench_yychar
#define yynerrs gg_bench_yynerrs
#include <string.h>

static const int *bench_toks;
static int bench_ntok, bench_pos;
static long bench_sum;

static int yylex(void) { return bench_pos < bench_ntok ? bench_toks[bench_pos++] : 0; }
static void yyerror(const char *msg) { (void)msg; }
static void tev_rule(int n) { bench_sum += n; }

#include TEV_TAB_C

/* Parses the tokens (bison codes); returns yyparse's result and adds the rule numbers to *sum. */
int gg_bench_bison_parse(const int *toks, int n, long *sum) {
  bench_toks = toks;
  bench_ntok = n;
  bench_pos = 0;
  bench_sum = 0;
  int r = yyparse();
  *sum += bench_sum;
  return r;
}

/* The parser's code for a token named as bison names it (NAME, 'c' or "alias"), or -1. */
int gg_bench_bison_code(const char *name) {
  for (int c = 0; c <= YYMAXUTOK; c++)
    if (YYTRANSLATE(c) != YYSYMBOL_YYUNDEF && strcmp(yytname[YYTRANSLATE(c)], name) == 0) return c;
  return -1;
}
