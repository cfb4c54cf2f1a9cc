/* copy10: the COPY, -INC and ++INCLUDE statements, read by the COPY lexer as a nested parse on
   the source stream: the member name, the library, SUPPRESS and the REPLACING pairs with their
   pseudo-texts. The statement ends at its period, or before the first token that is not part of
   it (a missing period); the lexer then delivers the end of input. */
%token greaterThanSymbol lessThanSymbol doublePlusSymbol quotationString ident a_ident
%token number a_number comment a_end noise doubleEqualSymbol
%token K_COPY "COPY" K_INC "INC" K_INCLUDE "INCLUDE" K_OF "OF" K_IN "IN"
%token K_SUPPRESS "SUPPRESS" K_REPLACING "REPLACING" K_BY "BY" K_LEADING "LEADING"
%token K_TRAILING "TRAILING"
/* "COPY name ." (short form) against the long form whose clauses are missing: shift the period. */
%expect 1
%start source
%%
source: statement
      ;
statement: copy_kw name '.'                 { 4 }
         | complete                         { 2 }
         | copy_head                        { 5 }
         ;
complete: copy_head '.'
        | copy_kw error error_end
        ;
error_end: '.'                              { 54 }
         ;
copy_kw: K_COPY                             { 1 }
       | inc_kw                             { 3 }
       ;
inc_kw: K_INC
      | K_INCLUDE
      ;
copy_head: copy_kw long_name
         | copy_kw long_name clauses
         ;
long_name: name                             { 6 }
         ;
name: ident
    | a_ident
    | quotationString
    | number
    | a_number
    ;
clauses: clause
       | clauses clause
       ;
clause: of_in name
      | K_SUPPRESS                          { 8 }
      | K_REPLACING pairs
      ;
of_in: K_OF
     | K_IN
     ;
pairs: pair
     | pairs pair
     ;
pair: operand1 K_BY operand2
    | lead_trail operand1 K_BY operand2
    /* BY without a replaced operand: reported by the BY operand's action. */
    | K_BY operand2
    ;
lead_trail: K_LEADING
          | K_TRAILING
          ;
operand1: word                              { 11 }
        | open1 text1 doubleEqualSymbol
        ;
open1: doubleEqualSymbol                    { 12 }
     ;
text1: pseudo                               { 13 }
     ;
operand2: word                              { 15 }
        | open2 text2 doubleEqualSymbol
        ;
open2: doubleEqualSymbol                    { 16 }
     ;
text2: pseudo                               { 17 }
     ;
word: id_word
    | num_word                              { 29 }
    | quotationString                       { 30 }
    ;
id_word: ident                              { 27 }
       | a_ident                            { 28 }
       ;
num_word: number
        | a_number
        ;
/* A pseudo-text is one token: a word, or a keyword of this grammar written alone. */
pseudo: ident
      | K_COPY | K_INC | K_INCLUDE | K_OF | K_IN | K_SUPPRESS | K_REPLACING | K_BY
      | K_LEADING | K_TRAILING
      ;
