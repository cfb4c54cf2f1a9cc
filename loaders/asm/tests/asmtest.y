/* Test grammar of the assembler-macro lexer: statements of operands ended by endline. */
%token ident number quoted_string label endline
%token DFHMDF "DFHMDF" POS "POS" LENGTH "LENGTH"
%%
source: stmts                   { 1 }
      ;
stmts: %empty                   { 2 }
     | stmts stmt               { 3 }
     ;
stmt: head operands endline     { 4 }
    | head endline              { 5 }
    | error endline             { 7 }
    ;
head: op | label op ;
op: ident | DFHMDF ;
operands: operand | operands operand ;
operand: key '=' value | key ;
key: ident | POS | LENGTH ;
value: atom | '(' atoms ')' ;
atoms: atom | atoms atom ;
atom: ident | number | quoted_string ;
