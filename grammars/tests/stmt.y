/* A statement grammar with reserved words, in the style of a procedure division. */
%token K_PROGRAM_ID "PROGRAM-ID" K_PROCEDURE "PROCEDURE" K_DIVISION "DIVISION"
%token K_IF "IF" K_THEN "THEN" K_ELSE "ELSE" K_END_IF "END-IF"
%token K_MOVE "MOVE" K_TO "TO" K_ADD "ADD" K_GIVING "GIVING" K_PERFORM "PERFORM"
%token K_UNTIL "UNTIL" K_TIMES "TIMES" K_END_PERFORM "END-PERFORM" K_STOP "STOP" K_RUN "RUN"
%token K_DISPLAY "DISPLAY" K_AND "AND" K_OR "OR" K_NOT "NOT" K_EQUAL "EQUAL"
%token ident number quotationString
%expect 15
%%
program: "PROGRAM-ID" '.' ident '.' procedure                 { 1 }
       ;
procedure: "PROCEDURE" "DIVISION" '.' paragraphs                { 2 }
         ;
paragraphs: paragraph                                          { 3 }
          | paragraphs paragraph                               { 4 }
          ;
paragraph: ident '.' sentences                                 { 5 }
         ;
sentences: %empty                                              { 6 }
         | sentences sentence                                  { 7 }
         ;
sentence: statements '.'                                       { 8 }
        ;
statements: statement                                          { 9 }
          | statements statement                               { 10 }
          ;
statement: "MOVE" operand "TO" targets                          { 20 }
         | "ADD" operands "TO" ident                           { 21 }
         | "ADD" operands "GIVING" ident                       { 22 }
         | "DISPLAY" operands                                  { 23 }
         | "PERFORM" ident                                     { 24 }
         | "PERFORM" ident operand "TIMES"                     { 25 }
         | "PERFORM" ident "UNTIL" condition                   { 26 }
         | "PERFORM" "UNTIL" condition statements "END-PERFORM" { 27 }
         | K_IF condition then statements                      { 28 }
         | K_IF condition then statements "ELSE" statements    { 29 }
         | K_IF condition then statements "END-IF"             { 30 }
         | K_IF condition then statements "ELSE" statements "END-IF" { 31 }
         | "STOP" "RUN"                                         { 32 }
         ;
then: %empty                                                   { 33 }
    | "THEN"                                                   { 34 }
    ;
targets: ident                                                 { 35 }
       | targets ident                                         { 36 }
       ;
operands: operand                                              { 37 }
        | operands operand                                     { 38 }
        ;
operand: ident                                                 { 39 }
       | number                                                { 40 }
       | quotationString                                       { 41 }
       ;
condition: comparison                                          { 42 }
         | condition "OR" comparison                           { 43 }
         ;
comparison: simple                                             { 44 }
          | comparison "AND" simple                            { 45 }
          ;
simple: operand '=' operand                                    { 46 }
      | operand "EQUAL" operand                                { 47 }
      | operand '<' operand                                    { 48 }
      | "NOT" simple                                           { 49 }
      | '(' condition ')'                                      { 50 }
      ;
