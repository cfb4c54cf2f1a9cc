/* BMS map sources: DFHMSD, DFHMDI and DFHMDF macros, PRINT, END and other statements, each
   ended by the lexer's endline. The mark before a statement's endline gives its end position. */
%token ident number quoted_string label endline
%token DFHMSD "DFHMSD" DFHMDI "DFHMDI" DFHMDF "DFHMDF" PRINT "PRINT" END "END"
%token TYPE "TYPE" EXTATT "EXTATT" SIZE "SIZE" LENGTH "LENGTH" INITIAL "INITIAL" XINIT "XINIT" POS "POS"
%%
source: stmts                                   { 1 }
      ;
stmts: %empty                                   { 2 }
     | stmts stmt                               { 3 }
     ;
stmt: print_stmt
    | end_stmt
    | other_stmt
    | mapset_stmt
    | map_stmt
    | field_stmt
    | endline                                   { 4 }
    | error endline                             { 5 }
    ;
lab: label                                      { 10 }
   ;
print_start: PRINT                              { 11 }
           | lab PRINT                          { 12 }
           ;
print_stmt: print_start words endline           { 13 }
          ;
end_start: END                                  { 14 }
         | lab END                              { 15 }
         ;
end_stmt: end_start words endline               { 16 }
        ;
other_start: ident                              { 17 }
           | lab ident                          { 18 }
           ;
other_stmt: other_start words endline           { 19 }
          ;
words: %empty                                   { 20 }
     | words word                               { 21 }
     ;
word: atom | '=' | '(' | ')' | '*' | TYPE | EXTATT | SIZE | LENGTH | INITIAL | XINIT | POS
    ;
atom: ident | number | quoted_string
    ;
value: atom
     | '(' atoms ')'
     ;
atoms: atom
     | atoms atom
     ;
mark: %empty                                    { 22 }
    ;

/* DFHMSD */
msd_start: DFHMSD                               { 30 }
         | lab DFHMSD                           { 31 }
         ;
mapset: msd_start msd_ops mark                  { 32 }
      ;
mapset_stmt: mapset endline                     { 33 }
           ;
msd_ops: %empty
       | msd_ops msd_op
       ;
msd_op: TYPE '=' atom                           { 34 }
      | EXTATT '=' atom                         { 35 }
      | msd_name '=' value                      { 36 }
      | msd_name                                { 37 }
      ;
msd_name: ident | SIZE | LENGTH | INITIAL | XINIT | POS
        ;

/* DFHMDI */
mdi_start: DFHMDI                               { 40 }
         | lab DFHMDI                           { 41 }
         ;
map: mdi_start mdi_ops mark                     { 42 }
   ;
map_stmt: map endline                           { 43 }
        ;
mdi_ops: %empty
       | mdi_ops mdi_op
       ;
mdi_op: SIZE '=' '(' number number ')'          { 44 }
      | EXTATT '=' atom                         { 45 }
      | mdi_name '=' value                      { 46 }
      | mdi_name                                { 47 }
      ;
mdi_name: ident | TYPE | LENGTH | INITIAL | XINIT | POS
        ;

/* DFHMDF */
mdf_start: DFHMDF                               { 50 }
         | lab DFHMDF                           { 51 }
         ;
field: mdf_start mdf_ops mark                   { 52 }
     ;
field_stmt: field endline                       { 53 }
          ;
mdf_ops: %empty
       | mdf_ops mdf_op
       ;
mdf_op: LENGTH '=' number                       { 54 }
      | INITIAL '=' quoted_string               { 55 }
      | xinit_start '=' xinit_digits            { 56 }
      | xinit_start '=' '(' hexes ')'           { 57 }
      | POS '=' '(' number number ')'           { 58 }
      | POS '=' number                          { 59 }
      | mdf_name '=' value                      { 60 }
      | mdf_name                                { 61 }
      ;
mdf_name: ident | TYPE | EXTATT | SIZE
        ;
xinit_start: XINIT                              { 62 }
           ;
/* A value split by blanks goes on with numbers only: an ident would start the next operand. */
xinit_digits: hex
            | xinit_digits hex_number
            ;
hex_number: number                              { 64 }
          ;
hexes: hex
     | hexes hex
     ;
hex: atom                                       { 63 }
   ;
