/* iden32: the IDENTIFICATION DIVISION. The comment entries of its paragraphs are read in skip
   mode: they arrive as identifiers, Area-A words and numbers and periods, and a paragraph
   keyword in Area A ends them. The grammar returns to the main grammar at the first token after
   the division, which it accepts as lookahead only. */
%token greaterThanSymbol lessThanSymbol doublePlusSymbol quotationString ident a_ident
%token number a_number comment a_end noise doubleEqualSymbol
%token K_IDENTIFICATION "IDENTIFICATION" K_ID "ID" K_DIVISION "DIVISION"
%token K_PROGRAM_ID "PROGRAM-ID" K_IS "IS" K_INITIAL "INITIAL" K_COMMON "COMMON"
%token K_PROGRAM "PROGRAM" K_AUTHOR "AUTHOR" K_INSTALLATION "INSTALLATION"
%token K_DATE_WRITTEN "DATE-WRITTEN" K_DATE_COMPILED "DATE-COMPILED" K_SECURITY "SECURITY"
%token K_REMARKS "REMARKS" K_ENVIRONMENT "ENVIRONMENT" K_DATA "DATA" K_PROCEDURE "PROCEDURE"
%start start
%%
start: unit follower
     | unit
     ;
follower: K_ENVIRONMENT | K_DATA | K_PROCEDURE | K_IDENTIFICATION | K_ID
        ;
/* The pop names the header's token three below the top. */
unit: header paragraphs division_end after_mark      { 2 }
    ;
division_end: %empty                                 { 1 }
            ;
after_mark: %empty                                   { 73 }
          ;
header: id_keyword K_DIVISION '.'                    { 3 }
      ;
id_keyword: id_word                                  { 4 }
          ;
id_word: K_IDENTIFICATION
       | K_ID
       ;
paragraphs: %empty
          | paragraphs paragraph
          ;
paragraph: program_id
         | author
         | installation
         | date_written
         | date_compiled
         | security
         | remarks
         | error entry                               { 10 }
         ;
program_id: pid_keyword pid_begin pid_dot program_name entry   { 6 }
          ;
pid_keyword: K_PROGRAM_ID                            { 7 }
           ;
pid_begin: %empty                                    { 9 }
         ;
pid_dot: %empty
       | '.'
       ;
program_name: name_token                             { 8 }
            ;
name_token: ident | a_ident | quotationString
          ;
author: author_keyword author_begin entry            { 13 }
      ;
author_keyword: K_AUTHOR                             { 11 }
              ;
author_begin: %empty                                 { 12 }
            ;
installation: inst_keyword inst_begin entry          { 16 }
            ;
inst_keyword: K_INSTALLATION                         { 14 }
            ;
inst_begin: %empty                                   { 15 }
          ;
date_written: dw_keyword dw_begin entry              { 19 }
            ;
dw_keyword: K_DATE_WRITTEN                           { 17 }
          ;
dw_begin: %empty                                     { 18 }
        ;
date_compiled: dc_keyword dc_begin entry             { 22 }
             ;
dc_keyword: K_DATE_COMPILED                          { 20 }
          ;
dc_begin: %empty                                     { 21 }
        ;
security: sec_keyword sec_begin entry                { 25 }
        ;
sec_keyword: K_SECURITY                              { 23 }
           ;
sec_begin: %empty                                    { 24 }
         ;
remarks: rem_keyword rem_begin entry                 { 28 }
       ;
rem_keyword: K_REMARKS                               { 26 }
           ;
rem_begin: %empty                                    { 27 }
         ;
/* A comment entry in skip mode. */
entry: %empty
     | entry entry_token
     ;
entry_token: ident | a_ident | a_number | number | quotationString | '.'
           ;
