/* cob232: the COBOL loader's main grammar (table file p_tevcob.pdf). It sees a source only at
   the level of its divisions and EXEC blocks: at the first token of a part it hands the stream
   to the part's own grammar, which parses the part and returns at the token that ends it. */
%token greaterThanSymbol lessThanSymbol doublePlusSymbol quotationString ident a_ident
%token number a_number comment a_end noise doubleEqualSymbol
%token K_IDENTIFICATION "IDENTIFICATION" K_ID "ID" K_DIVISION "DIVISION"
%token K_ENVIRONMENT "ENVIRONMENT" K_DATA "DATA" K_PROCEDURE "PROCEDURE"
%token K_EXEC "EXEC" K_EXECUTE "EXECUTE" K_CICS "CICS" K_SQL "SQL" K_END_EXEC "END-EXEC"
/* Data text without a division header. */
%token K_FD "FD" K_SD "SD" K_RD "RD" K_WORKING_STORAGE "WORKING-STORAGE" K_LINKAGE "LINKAGE"
%token K_LOCAL_STORAGE "LOCAL-STORAGE" K_FILE "FILE"
/* Procedure text without a division header: the statement verbs. */
%token K_ACCEPT "ACCEPT" K_ADD "ADD" K_CALL "CALL" K_CLOSE "CLOSE" K_COMPUTE "COMPUTE"
%token K_CONTINUE "CONTINUE" K_DELETE "DELETE" K_DISPLAY "DISPLAY" K_DIVIDE "DIVIDE"
%token K_EVALUATE "EVALUATE" K_EXIT "EXIT" K_GO "GO" K_GOBACK "GOBACK" K_IF "IF"
%token K_INITIALIZE "INITIALIZE" K_INSPECT "INSPECT" K_MOVE "MOVE" K_MULTIPLY "MULTIPLY"
%token K_OPEN "OPEN" K_PERFORM "PERFORM" K_READ "READ" K_RELEASE "RELEASE" K_RETURN "RETURN"
%token K_REWRITE "REWRITE" K_SEARCH "SEARCH" K_SET "SET" K_SORT "SORT" K_START "START"
%token K_STOP "STOP" K_STRING "STRING" K_SUBTRACT "SUBTRACT" K_UNSTRING "UNSTRING"
%token K_WRITE "WRITE"
%%
source: parts                               { 1 }
      ;
parts: %empty
     | parts part
     ;
part: mark id_word                          { 10 }
    | K_ENVIRONMENT                         { 13 }
    | K_DATA                                { 14 }
    | K_PROCEDURE                           { 15 }
    | copy_text                             { 35 }
    | mark data_word                        { 36 }
    | verb                                  { 38 }
    | exec_block                            { 7 }
    | exec_kw other_exec exec_words K_END_EXEC { 44 }
    | error '.'                             { 183 }
    /* The action names the entry eight below the top: nine symbols. */
    | error ':' ':' ':' ':' ':' ':' ':' ':' { 9 }
    ;
mark: %empty                                { 37 }
    ;
id_word: K_IDENTIFICATION
       | K_ID
       ;
copy_text: a_number
         | number
         | a_ident
         | ident
         ;
data_word: K_FD | K_SD | K_RD | K_WORKING_STORAGE | K_LINKAGE | K_LOCAL_STORAGE | K_FILE
         ;
verb: K_ACCEPT | K_ADD | K_CALL | K_CLOSE | K_COMPUTE | K_CONTINUE | K_DELETE | K_DISPLAY
    | K_DIVIDE | K_EVALUATE | K_EXIT | K_GO | K_GOBACK | K_IF | K_INITIALIZE | K_INSPECT
    | K_MOVE | K_MULTIPLY | K_OPEN | K_PERFORM | K_READ | K_RELEASE | K_RETURN | K_REWRITE
    | K_SEARCH | K_SET | K_SORT | K_START | K_STOP | K_STRING | K_SUBTRACT | K_UNSTRING
    | K_WRITE
    ;
exec_word: K_EXEC
         | K_EXECUTE
         ;
exec_kw: exec_word                          { 39 }
       ;
exec_block: exec_kw K_CICS                  { 41 }
          | exec_kw K_SQL                   { 42 }
          ;
other_exec: %empty                          { 43 }
          ;
exec_words: %empty
          | exec_words exec_token
          ;
exec_token: ident | a_ident | number | a_number | quotationString | noise | '.' | '(' | ')'
          | '=' | ',' | '*' | '+' | '-' | '/' | ':' | ';' | greaterThanSymbol | lessThanSymbol
          | doubleEqualSymbol
          ;
