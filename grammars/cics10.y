/* cics10: one EXEC CICS ... END-EXEC block, read again from its EXEC keyword. Pushed by cob232,
 * data32 and proc32; pops itself (2) right after END-EXEC, with no lookahead read.
 *
 * A command is its head (the command words, whose rule sets the command's kind text) and a list
 * of options in any order. Options the grammar does not know arrive as identifiers, keywords it
 * cannot shift there as noise: both are generic options, with or without an argument. An unknown
 * command word makes the kind UNKNOWN (67); a syntax error skips to END-EXEC.
 *
 * Rules the action routine handles:
 *   1 EXEC CICS (by default)   2 END-EXEC   3-37 command heads ABEND ... READQ TS
 *   38 RECEIVE (by default; the word is read again)   250 251 RECEIVE MAP   39 RECEIVE complete
 *   40 41 42 RELEASE RESETBR RETRIEVE   43 RETURN head   44 RETURN complete   45 46 REWRITE ROUTE
 *   47 SEND FROM   48 SEND CONTROL   49 SEND (by default; the word is read again)   50 SEND MAP
 *   51-63 SEND PAGE ... WRITEQ TS   64 XCTL head   65 XCTL complete   67 unknown command
 *   file operands (top): 92 WRITE 276 REWRITE 392 DELETE (updated); 125 STARTBR 256 ENDBR
 *     385 RESETBR and UNLOCK (referenced); 206 READ 219 READNEXT 370 READPREV (read)
 *   272 RETURN TRANSID (top)   154 PROGRAM of LOAD, RELEASE, HANDLE ABEND   192 LINK PROGRAM
 *   415 XCTL PROGRAM (each 1 below the top)
 *   HANDLE labels (1 below the top): 155 / 163 CONDITION first / further, 161 / 793 AID first /
 *     further, 797 ABEND LABEL
 *   253 SEND MAP FROM   426 RECEIVE FROM   427 RECEIVE INTO   425 FROM of other commands
 *   431 432 MAP / MAPSET operands (each 1 below the top)
 *   444 generic option with an argument (argument 1 below, option word 3 below the top)
 *   594 / 595 the argument is an identifier / a number   447 a quoted argument (top)
 *   448 446 names and numbers inside parentheses (top)   445 ADDRESS OF / LENGTH OF operand (top)
 *   434 ADDRESS OF x (x 1 below, ADDRESS 3 below)   422 ADDRESS OF x(...) (x 2 below, 4 below)
 *   451 455 452 qualified names: first word, qualifier (top), done (2 below the top)
 */
%token greaterThanSymbol lessThanSymbol doublePlusSymbol quotationString ident a_ident number
%token a_number comment a_end noise doubleEqualSymbol

%token EXEC "EXEC" EXECUTE "EXECUTE" CICS "CICS" END_EXEC "END-EXEC"
%token ABEND "ABEND" ADDRESS "ADDRESS" ASKTIME "ASKTIME" ASSIGN "ASSIGN" BIF "BIF" DEEDIT "DEEDIT"
%token CANCEL "CANCEL" DELAY "DELAY" DELETE "DELETE" DELETEQ "DELETEQ" TD "TD" TS "TS" DEQ "DEQ"
%token DUMP "DUMP" ENDBR "ENDBR" ENQ "ENQ" ENTER "ENTER" FORMATTIME "FORMATTIME"
%token FREEMAIN "FREEMAIN" GETMAIN "GETMAIN" HANDLE "HANDLE" AID "AID" CONDITION "CONDITION"
%token IGNORE "IGNORE" ISSUE "ISSUE" JOURNAL "JOURNAL" LINK "LINK" LOAD "LOAD" POP "POP"
%token POST "POST" PURGE "PURGE" MESSAGE "MESSAGE" PUSH "PUSH" READ "READ" READNEXT "READNEXT"
%token READPREV "READPREV" READQ "READQ" RECEIVE "RECEIVE" MAP "MAP" MAPSET "MAPSET"
%token RELEASE "RELEASE" RESETBR "RESETBR" RETRIEVE "RETRIEVE" RETURN "RETURN" TRANSID "TRANSID"
%token REWRITE "REWRITE" ROUTE "ROUTE" SEND "SEND" CONTROL "CONTROL" FROM "FROM" INTO "INTO"
%token PAGE "PAGE" TEXT "TEXT" START "START" STARTBR "STARTBR" SUSPEND "SUSPEND"
%token SYNCPOINT "SYNCPOINT" TRACE "TRACE" UNLOCK "UNLOCK" WAIT "WAIT" EVENT "EVENT"
%token WRITE "WRITE" WRITEQ "WRITEQ" XCTL "XCTL" PROGRAM "PROGRAM" DATASET "DATASET" FILE "FILE"
%token LABEL "LABEL" LENGTH "LENGTH" OF "OF" IN "IN"
%start block
%%
block: exec_cics body END_EXEC                            { 2 }
     ;
exec_cics: exec_word CICS                                 { 1 }
         ;
exec_word: EXEC | EXECUTE ;

body: command
    | unknown_word gen_opts                               { 67 }
    | error
    ;
unknown_word: ident | a_ident | noise ;

command: h_abend gen_opts | h_address gen_opts | h_asktime gen_opts | h_assign gen_opts
       | h_deedit gen_opts | h_cancel gen_opts | h_delay gen_opts | h_delete fdelete_opts
       | h_deleteq_td gen_opts | h_deleteq_ts gen_opts | h_deq gen_opts | h_dump gen_opts
       | h_endbr fend_opts | h_enq gen_opts | h_enter gen_opts | h_formattime gen_opts
       | h_freemain gen_opts | h_getmain gen_opts | h_handle_abend habend_opts
       | h_handle_aid aid_list | h_handle_condition cond_list | h_ignore gen_opts
       | h_issue gen_opts | h_journal data_opts | h_link link_opts | h_load prog_opts
       | h_pop gen_opts | h_post gen_opts | h_purge gen_opts | h_push gen_opts
       | h_read fread_opts | h_readnext fnext_opts | h_readprev fprev_opts
       | h_readq_td recv_opts | h_readq_ts recv_opts
       | receive_cmd
       | h_release prog_opts | h_resetbr fref_opts | h_retrieve recv_opts
       | return_cmd
       | h_rewrite frewrite_opts | h_route gen_opts
       | send_cmd
       | h_start data_opts | h_startbr fstart_opts | h_suspend gen_opts | h_syncpoint gen_opts
       | h_trace gen_opts | h_unlock fref_opts | h_wait_event gen_opts | h_wait_journal gen_opts
       | h_write fwrite_opts | h_writeq_td data_opts | h_writeq_ts data_opts
       | xctl_cmd
       ;

h_abend: ABEND                                            { 3 }
       ;
h_address: ADDRESS                                        { 4 }
         ;
h_asktime: ASKTIME                                        { 5 }
         ;
h_assign: ASSIGN                                          { 6 }
        ;
h_deedit: BIF DEEDIT                                      { 7 }
        ;
h_cancel: CANCEL                                          { 8 }
        ;
h_delay: DELAY                                            { 9 }
       ;
h_delete: DELETE                                          { 10 }
        ;
h_deleteq_td: DELETEQ TD                                  { 11 }
            ;
h_deleteq_ts: DELETEQ TS                                  { 12 }
            | DELETEQ
            ;
h_deq: DEQ                                                { 13 }
     ;
h_dump: DUMP                                              { 14 }
      ;
h_endbr: ENDBR                                            { 15 }
       ;
h_enq: ENQ                                                { 16 }
     ;
h_enter: ENTER                                            { 17 }
       ;
h_formattime: FORMATTIME                                  { 18 }
            ;
h_freemain: FREEMAIN                                      { 19 }
          ;
h_getmain: GETMAIN                                        { 20 }
         ;
h_handle_abend: HANDLE ABEND                              { 21 }
              ;
h_handle_aid: HANDLE AID                                  { 22 }
            ;
h_handle_condition: HANDLE CONDITION                      { 23 }
                  ;
h_ignore: IGNORE CONDITION                                { 24 }
        ;
h_issue: ISSUE                                            { 25 }
       ;
h_journal: JOURNAL                                        { 26 }
         ;
h_link: LINK                                              { 27 }
      ;
h_load: LOAD                                              { 28 }
      ;
h_pop: POP HANDLE                                         { 29 }
     ;
h_post: POST                                              { 30 }
      ;
h_purge: PURGE MESSAGE                                    { 31 }
       ;
h_push: PUSH HANDLE                                       { 32 }
      ;
h_read: READ                                              { 33 }
      ;
h_readnext: READNEXT                                      { 34 }
          ;
h_readprev: READPREV                                      { 35 }
          ;
h_readq_td: READQ TD                                      { 36 }
          ;
h_readq_ts: READQ TS                                      { 37 }
          | READQ
          ;
h_release: RELEASE                                        { 40 }
         ;
h_resetbr: RESETBR                                        { 41 }
         ;
h_retrieve: RETRIEVE                                      { 42 }
          ;
h_rewrite: REWRITE                                        { 45 }
         ;
h_route: ROUTE                                            { 46 }
       ;
h_start: START                                            { 53 }
       ;
h_startbr: STARTBR                                        { 54 }
         ;
h_suspend: SUSPEND                                        { 55 }
         ;
h_syncpoint: SYNCPOINT                                    { 56 }
           ;
h_trace: TRACE                                            { 57 }
       ;
h_unlock: UNLOCK                                          { 58 }
        ;
h_wait_event: WAIT EVENT                                  { 59 }
            ;
h_wait_journal: WAIT JOURNAL                              { 60 }
              ;
h_write: WRITE                                            { 61 }
       ;
h_writeq_td: WRITEQ TD                                    { 62 }
           ;
h_writeq_ts: WRITEQ TS                                    { 63 }
           | WRITEQ
           ;

/* RECEIVE and SEND: the word is read again after its rule, which looks at what follows. */
receive_cmd: recv_once recv_again recv_list               { 39 }
           ;
recv_again: %empty | RECEIVE ;
recv_once: RECEIVE                                        { 38 }
         ;
recv_list: %empty
         | recv_list recv_opt
         ;
recv_opt: gen_opt
        | map_opt                                         { 250 }
        | mapset_opt
        | recv_map_word                                   { 251 }
        | FROM '(' operand ')'                            { 426 }
        | INTO '(' operand ')'                            { 427 }
        ;
recv_map_word: MAP ;

send_cmd: send_once send_again send_body
        ;
send_again: %empty | SEND ;
send_once: SEND                                           { 49 }
         ;
send_body: send_map                                       { 50 }
         | send_from_kind from_opt data_opts
         | CONTROL gen_opts                               { 48 }
         | PAGE gen_opts                                  { 51 }
         | TEXT data_opts                                 { 52 }
         ;
send_map: map_opt send_map_list
        | mapset_opt map_opt send_map_list
        ;
send_from_kind: %empty                                    { 47 }
              ;
send_map_list: %empty
             | send_map_list gen_opt
             | send_map_list mapset_opt
             | send_map_list FROM '(' operand ')'         { 253 }
             ;
map_opt: MAP '(' operand ')'                              { 431 }
       ;
mapset_opt: MAPSET '(' operand ')'                        { 432 }
          ;
from_opt: FROM '(' operand ')'                            { 425 }
        ;

/* RETURN: the flag of its head lasts to the end of the command. */
return_cmd: return_head return_list                       { 44 }
          ;
return_head: RETURN                                       { 43 }
           ;
return_list: %empty
           | return_list gen_opt
           | return_list TRANSID '(' transid ')'
           ;
transid: operand                                          { 272 }
       ;

xctl_cmd: xctl_head xctl_opts                             { 65 }
        ;
xctl_head: XCTL                                           { 64 }
         ;
xctl_opts: %empty
         | xctl_opts gen_opt
         | xctl_opts PROGRAM '(' operand ')'              { 415 }
         ;
link_opts: %empty
         | link_opts gen_opt
         | link_opts PROGRAM '(' operand ')'              { 192 }
         ;
prog_opts: %empty
         | prog_opts gen_opt
         | prog_opts quiet_program
         ;
quiet_program: PROGRAM '(' operand ')'                    { 154 }
             ;
habend_opts: %empty
           | habend_opts gen_opt
           | habend_opts quiet_program
           | habend_opts LABEL '(' label ')'              { 797 }
           ;

/* HANDLE CONDITION and HANDLE AID: the first label starts the statement's flow names, the
   others are added to them. */
cond_list: cond_plain_list
         | cond_plain_list cond_first cond_rest
         ;
cond_plain_list: %empty
               | cond_plain_list cond_plain
               ;
cond_plain: cond_word ;
cond_first: cond_word '(' label ')'                       { 155 }
          ;
cond_rest: %empty
         | cond_rest cond_plain
         | cond_rest cond_word '(' label ')'              { 163 }
         ;
aid_list: aid_plain_list
        | aid_plain_list aid_first aid_rest
        ;
aid_plain_list: %empty
              | aid_plain_list cond_word
              ;
aid_first: cond_word '(' label ')'                        { 161 }
         ;
aid_rest: %empty
        | aid_rest cond_word
        | aid_rest cond_word '(' label ')'                { 793 }
        ;
cond_word: ident | a_ident | noise | ENTER ;
label: ident | a_ident | number ;

/* Option lists of the file commands: each names its file with its own role. */
file_word: FILE | DATASET ;
fread_opts: %empty | fread_opts gen_opt | fread_opts file_word '(' fread_name ')' ;
fread_name: operand                                       { 206 }
          ;
fnext_opts: %empty | fnext_opts gen_opt | fnext_opts file_word '(' fnext_name ')' ;
fnext_name: operand                                       { 219 }
          ;
fprev_opts: %empty | fprev_opts gen_opt | fprev_opts file_word '(' fprev_name ')' ;
fprev_name: operand                                       { 370 }
          ;
fwrite_opts: %empty | fwrite_opts gen_opt | fwrite_opts from_opt
           | fwrite_opts file_word '(' fwrite_name ')' ;
fwrite_name: operand                                      { 92 }
           ;
frewrite_opts: %empty | frewrite_opts gen_opt | frewrite_opts from_opt
             | frewrite_opts file_word '(' frewrite_name ')' ;
frewrite_name: operand                                    { 276 }
             ;
fdelete_opts: %empty | fdelete_opts gen_opt | fdelete_opts file_word '(' fdelete_name ')' ;
fdelete_name: operand                                     { 392 }
            ;
fstart_opts: %empty | fstart_opts gen_opt | fstart_opts file_word '(' fstart_name ')' ;
fstart_name: operand                                      { 125 }
           ;
fend_opts: %empty | fend_opts gen_opt | fend_opts file_word '(' fend_name ')' ;
fend_name: operand                                        { 256 }
         ;
fref_opts: %empty | fref_opts gen_opt | fref_opts file_word '(' fref_name ')' ;
fref_name: operand                                        { 385 }
         ;

/* Queue and data commands: FROM is a data operand; the other options are generic. */
data_opts: %empty
         | data_opts gen_opt
         | data_opts from_opt
         ;
recv_opts: %empty
         | recv_opts gen_opt
         ;

/* Generic options. */
gen_opts: %empty
        | gen_opts gen_opt
        ;
gen_opt: opt_word
       | opt_word '(' gen_arg ')'                         { 444 }
       | opt_word '(' quoted ')'
       | opt_word '(' of_operand
       | opt_word '(' ')'
       ;
opt_word: ident | a_ident | noise | LENGTH ;
gen_arg: data_ref id_class
       | num num_class
       ;
id_class: %empty                                          { 594 }
        ;
num_class: %empty                                         { 595 }
         ;
quoted: quotationString                                   { 447 }
      ;
of_operand: of_ref                                        { 445 }
          ;
of_ref: of_word OF qname ')'                              { 434 }
      | of_word OF qname paren_group ')'                  { 422 }
      ;
of_word: ADDRESS | LENGTH ;

/* Operands: data names (qualified, with subscripts or reference modification), literals and
   numbers. */
operand: data_ref | quotationString | num ;
data_ref: qname
        | qname paren_group
        ;
qname: qname_first qualifiers qname_done                  { 452 }
     ;
qname_first: name                                         { 451 }
           ;
qualifiers: %empty
          | qualifiers of_in name                         { 455 }
          ;
qname_done: %empty ;
of_in: OF | IN ;
name: ident | a_ident ;
num: number | a_number ;
paren_group: '(' group_items ')' ;
group_items: %empty
           | group_items group_item
           ;
group_item: name                                          { 448 }
          | num                                           { 446 }
          | quotationString | noise | paren_group | OF | IN | LENGTH | ADDRESS
          | ':' | '*' | '+' | '-' | '/'
          ;
