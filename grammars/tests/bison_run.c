/* Test helper: a bison-generated parser of a test grammar, run over token lines.
 *
 *   bison_run --names       prints "code name" for every token code the parser knows
 *   bison_run FILE          parses each line of FILE (token codes separated by spaces) and prints
 *                           "ret nerrs first_error_at nrules rule... | rules_at_read..."
 *
 * The grammar's actions "{ N }" were turned into "{ tev_rule(N); }" before bison ran. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { TEV_MAX = 100000 };
static int tev_toks[TEV_MAX], tev_ntok, tev_pos;
static int tev_rules[TEV_MAX], tev_nrules;
static int tev_at_read[TEV_MAX], tev_nread;
static int tev_nerrs, tev_first_error_at;

int yylex(void);
void yyerror(const char *msg);

static void tev_rule(int n) {
  if (tev_nrules < TEV_MAX) tev_rules[tev_nrules++] = n;
}

#include TEV_TAB_C

int yylex(void) {
  if (tev_nread < TEV_MAX) tev_at_read[tev_nread++] = tev_nrules;
  return tev_pos < tev_ntok ? tev_toks[tev_pos++] : (tev_pos++, 0);
}

void yyerror(const char *msg) {
  (void)msg;
  if (tev_nerrs++ == 0) tev_first_error_at = tev_pos;
}

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--names") == 0) {
    for (int c = 0; c <= YYMAXUTOK; c++)
      if (YYTRANSLATE(c) != YYSYMBOL_YYUNDEF) printf("%d %s\n", c, yytname[YYTRANSLATE(c)]);
    return 0;
  }
  if (argc != 2) return 2;
  FILE *f = fopen(argv[1], "r");
  if (!f) return 2;
  static char line[1 << 20];
  while (fgets(line, sizeof line, f)) {
    tev_ntok = tev_pos = tev_nrules = tev_nread = tev_nerrs = 0;
    tev_first_error_at = -1;
    for (char *p = strtok(line, " \n"); p; p = strtok(NULL, " \n"))
      if (tev_ntok < TEV_MAX) tev_toks[tev_ntok++] = atoi(p);
    int ret = yyparse();
    printf("%d %d %d %d", ret, tev_nerrs, tev_first_error_at, tev_nrules);
    for (int i = 0; i < tev_nrules; i++) printf(" %d", tev_rules[i]);
    printf(" |");
    for (int i = 0; i < tev_nread; i++) printf(" %d", tev_at_read[i]);
    printf("\n");
  }
  fclose(f);
  return 0;
}
