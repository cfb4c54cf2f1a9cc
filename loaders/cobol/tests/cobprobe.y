/* Probe grammar of the lexer tests and the lexer benchmark: the twelve terminal classes and the
   special keywords, every token shiftable anywhere, except that an Area-A name follows a
   period (so that a missing period is supplied before one). */
%token greaterThanSymbol lessThanSymbol doublePlusSymbol quotationString ident a_ident
%token number a_number comment a_end noise doubleEqualSymbol
%token K_MOVE "MOVE" K_TO "TO" K_IF "IF" K_END "END" K_OTHER "OTHER" K_ERROR "ERROR"
%token K_SYSIN "SYSIN" K_EXECUTE "EXECUTE" K_REPORT "REPORT" K_SECTION_FOR_REPORT "SECTION-FOR-REPORT"
%token K_DIVISION "DIVISION" K_END_EXEC "END-EXEC"
%%
start: items
     ;
items: %empty
     | items item
     ;
item: token
    | '.'
    | '.' a_ident
    ;
token: greaterThanSymbol | lessThanSymbol | doublePlusSymbol | quotationString | ident
     | number | a_number | comment | a_end | noise | doubleEqualSymbol
     | K_MOVE | K_TO | K_IF | K_END | K_OTHER | K_ERROR | K_SYSIN | K_EXECUTE | K_REPORT
     | K_SECTION_FOR_REPORT | K_DIVISION | K_END_EXEC
     | '(' | ')' | '*' | '+' | '-' | '/' | '=' | '<' | '>' | ':' | ';' | ',' | '#' | '$'
     ;
