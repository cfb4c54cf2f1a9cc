/* envi32: the ENVIRONMENT DIVISION.
 *
 * Pushed by the main grammar with the stream back at the ENVIRONMENT keyword; reads the division
 * and pops itself (rule 2) with the first token after it (DATA, PROCEDURE, IDENTIFICATION, ID or
 * the end of input) as lookahead, so that the main grammar reads that token again.
 *
 * Rules the action routine handles (the effect in brackets):
 *   1 division complete [store, kind NOTHING]      2 pop at the token after the division
 *   4 ENVIRONMENT keyword [kind ENVI_H]            3 end of the division header [store]
 *   6/5 CONFIGURATION keyword / section header end 9/8 INPUT-OUTPUT keyword / header end
 *   11/10 FILE-CONTROL keyword / header end        14/13 I-O-CONTROL keyword / header end
 *   16/15 I-O-CONTROL entry begins / ends
 *   22 23 21 SOURCE-COMPUTER: at the keyword (lookahead), paragraph begun (keyword 3 below the
 *            top), paragraph end                   25 26 24 OBJECT-COMPUTER, the same
 *   31 32 30 SPECIAL-NAMES, the same               84 86 83 SELECT: at the keyword, entry begun
 *            (SELECT 6 below the top), entry end   85 SELECT file name (top)
 *            87 SELECT without a file name (the store reports it)
 *   17 error recovery at paragraph level [store if pending, kind UNKNOWN]
 *   73 mnemonic name of "implementor-name IS mnemonic-name" (top)
 *   336 other names that SPECIAL-NAMES declares: ALPHABET, CLASS, SYMBOLIC CHARACTERS, switch
 *       status condition names (top)
 *   103 an ignored clause operand (RECORD DELIMITER) (top)
 *   348 WITH DEBUGGING MODE (reduced by default after MODE, before the next line is read)
 *   99 106 109 111 114 116 118 120 122 124 126 132 clause keywords (ASSIGN, ORGANIZATION,
 *       ACCESS, RECORD, ALTERNATE, STATUS, RESERVE, PADDING, SAME, RERUN, MULTIPLE, APPLY)
 *   134 136 139 error productions in SELECT clauses, SPECIAL-NAMES entries and the computer
 *       paragraphs [recovery ends]
 */
%token greaterThanSymbol lessThanSymbol doublePlusSymbol quotationString ident a_ident number
%token a_number comment a_end noise doubleEqualSymbol

%token ENVIRONMENT "ENVIRONMENT" DIVISION "DIVISION" CONFIGURATION "CONFIGURATION"
%token SECTION "SECTION" SOURCE_COMPUTER "SOURCE-COMPUTER" OBJECT_COMPUTER "OBJECT-COMPUTER"
%token SPECIAL_NAMES "SPECIAL-NAMES" INPUT_OUTPUT "INPUT-OUTPUT" FILE_CONTROL "FILE-CONTROL"
%token I_O_CONTROL "I-O-CONTROL" DATA "DATA" PROCEDURE "PROCEDURE"
%token IDENTIFICATION "IDENTIFICATION" ID "ID"
%token WITH "WITH" DEBUGGING "DEBUGGING" MODE "MODE" MEMORY "MEMORY" SIZE "SIZE"
%token WORDS "WORDS" CHARACTERS "CHARACTERS" MODULES "MODULES" PROGRAM "PROGRAM"
%token COLLATING "COLLATING" SEQUENCE "SEQUENCE" SEGMENT_LIMIT "SEGMENT-LIMIT" IS "IS"
%token ON "ON" OFF "OFF" STATUS "STATUS" CURRENCY "CURRENCY" SIGN "SIGN"
%token DECIMAL_POINT "DECIMAL-POINT" COMMA "COMMA" ALPHABET "ALPHABET" SYMBOLIC "SYMBOLIC"
%token CLASS "CLASS" STANDARD_1 "STANDARD-1" STANDARD_2 "STANDARD-2" NATIVE "NATIVE"
%token THRU "THRU" THROUGH "THROUGH" ALSO "ALSO" ARE "ARE" IN "IN" FOR "FOR"
%token ALPHANUMERIC "ALPHANUMERIC" NATIONAL "NATIONAL"
%token SELECT "SELECT" OPTIONAL "OPTIONAL" ASSIGN "ASSIGN" TO "TO" USING "USING"
%token ORGANIZATION "ORGANIZATION" SEQUENTIAL "SEQUENTIAL" INDEXED "INDEXED"
%token RELATIVE "RELATIVE" LINE "LINE" ACCESS "ACCESS" RANDOM "RANDOM" DYNAMIC "DYNAMIC"
%token RECORD "RECORD" KEY "KEY" ALTERNATE "ALTERNATE" DUPLICATES "DUPLICATES" FILE "FILE"
%token RESERVE "RESERVE" AREA "AREA" AREAS "AREAS" NO "NO" PADDING "PADDING"
%token CHARACTER "CHARACTER" DELIMITER "DELIMITER" SAME "SAME" SORT "SORT"
%token SORT_MERGE "SORT-MERGE" RERUN "RERUN" EVERY "EVERY" RECORDS "RECORDS" END "END"
%token OF "OF" MULTIPLE "MULTIPLE" TAPE "TAPE" CONTAINS "CONTAINS" POSITION "POSITION"
%token APPLY "APPLY" WRITE_ONLY "WRITE-ONLY" CORE_INDEX "CORE-INDEX"
%token SPACE "SPACE" SPACES "SPACES" ZERO "ZERO" ZEROS "ZEROS" ZEROES "ZEROES"
%token HIGH_VALUE "HIGH-VALUE" HIGH_VALUES "HIGH-VALUES" LOW_VALUE "LOW-VALUE"
%token LOW_VALUES "LOW-VALUES" QUOTE "QUOTE" QUOTES "QUOTES" ALL "ALL"

/* Benign, resolved by shifting: an error inside a paragraph recovers in its clause list rather
   than at paragraph level (4); RESERVE NO ALTERNATE AREA against an ALTERNATE KEY clause (1);
   a SYMBOLIC CHARACTERS group against the next implementor name (2). */
%expect 7
%start envi_top
%%
/* The second alternative is never completed: it puts the tokens that follow the division into
   the lookahead of the pop. */
envi_top: envi32
        | envi32 envi_follow
        ;
envi_follow: DATA | PROCEDURE | IDENTIFICATION | ID ;

envi32: envi_division                                    { 2 }
      ;
envi_division: envi_header envi_parts                    { 1 }
             ;
envi_header: envi_kw DIVISION opt_period                 { 3 }
           ;
envi_kw: ENVIRONMENT                                     { 4 }
       ;
opt_period: %empty | '.' ;

/* Left recursive: one entry after the other, in any order. */
envi_parts: %empty
          | envi_parts envi_part
          ;
envi_part: config_header
         | io_header
         | source_computer
         | object_computer
         | special_names
         | file_control_header
         | select_entry
         | io_control_header
         | io_control_entry
         | error '.'                                     { 17 }
         ;

config_header: config_kw SECTION opt_period              { 5 }
             ;
config_kw: CONFIGURATION                                 { 6 }
         ;
io_header: io_kw SECTION opt_period                      { 8 }
         ;
io_kw: INPUT_OUTPUT                                      { 9 }
     ;
file_control_header: fc_kw opt_period                    { 10 }
                   ;
fc_kw: FILE_CONTROL                                      { 11 }
     ;
io_control_header: ioc_kw opt_period                     { 13 }
                 ;
ioc_kw: I_O_CONTROL                                      { 14 }
      ;
gap: %empty ;

/* SOURCE-COMPUTER. computer-name [WITH DEBUGGING MODE]. */
source_computer: sc_at sc_begin computer_items par_end   { 21 }
               ;
sc_at: %empty                                            { 22 }
     ;
sc_begin: SOURCE_COMPUTER '.' gap gap             { 23 }
        ;
/* OBJECT-COMPUTER. computer-name [MEMORY SIZE n WORDS] [PROGRAM COLLATING SEQUENCE IS a]
   [SEGMENT-LIMIT IS n]. */
object_computer: oc_at oc_begin computer_items par_end   { 24 }
               ;
oc_at: %empty                                            { 25 }
     ;
oc_begin: OBJECT_COMPUTER '.' gap gap             { 26 }
        ;
par_end: %empty | '.' ;
computer_items: %empty
              | computer_items computer_item
              ;
computer_item: name
             | number
             | debugging_mode
             | MEMORY | SIZE | WORDS | CHARACTERS | MODULES
             | PROGRAM | COLLATING | SEQUENCE | IS | SEGMENT_LIMIT | FOR | ALPHANUMERIC | NATIONAL
             | error                                     { 139 }
             ;
debugging_mode: opt_with DEBUGGING MODE                  { 348 }
              ;
opt_with: %empty | WITH ;

/* SPECIAL-NAMES. entries. */
special_names: sn_at sn_begin sn_entries par_end         { 30 }
             ;
sn_at: %empty                                            { 31 }
     ;
sn_begin: SPECIAL_NAMES '.' gap gap               { 32 }
        ;
sn_entries: %empty
          | sn_entries sn_entry
          | sn_entries ';'
          ;
sn_entry: name IS mnemonic_name switch_status
        | name switch_status_phrase switch_status
        | ALPHABET sn_name opt_for_alnum opt_is alphabet_spec
        | SYMBOLIC opt_characters symbolic_groups opt_in_alphabet
        | CLASS sn_name opt_for_alnum opt_is class_items
        | CURRENCY opt_sign opt_is literal
        | DECIMAL_POINT opt_is COMMA
        | error                                          { 136 }
        ;
mnemonic_name: name                                      { 73 }
             ;
sn_name: name                                            { 336 }
       ;
switch_status: %empty
             | switch_status switch_status_phrase
             ;
switch_status_phrase: ON opt_status opt_is sn_name
                    | OFF opt_status opt_is sn_name
                    ;
opt_status: %empty | STATUS ;
opt_is: %empty | IS ;
opt_sign: %empty | SIGN ;
opt_characters: %empty | CHARACTERS ;
opt_for_alnum: %empty | FOR ALPHANUMERIC | FOR NATIONAL ;
alphabet_spec: STANDARD_1 | STANDARD_2 | NATIVE | name | alphabet_literals ;
alphabet_literals: alphabet_literal
                 | alphabet_literals alphabet_literal
                 ;
alphabet_literal: literal | number | figurative | THRU | THROUGH | ALSO ;
class_items: class_item
           | class_items class_item
           ;
class_item: literal | number | THRU | THROUGH ;
symbolic_groups: symbolic_group
               | symbolic_groups symbolic_group
               ;
symbolic_group: symbolic_names are_is symbolic_numbers ;
symbolic_names: sn_name
              | symbolic_names sn_name
              ;
symbolic_numbers: number
                | symbolic_numbers number
                ;
are_is: ARE | IS ;
opt_in_alphabet: %empty | IN name ;

/* SELECT [OPTIONAL] file ASSIGN ... . */
select_entry: select_at select_begin select_clauses par_end  { 83 }
            ;
select_at: %empty                                        { 84 }
         ;
select_begin: SELECT opt_optional select_name gap gap gap gap  { 86 }
            ;
select_name: name                                        { 85 }
           | %empty                                      { 87 }
           ;
opt_optional: %empty | OPTIONAL ;
select_clauses: %empty
              | select_clauses select_clause
              ;
select_clause: assign_kw opt_to assign_names
             | organization_kw opt_is organization
             | organization
             | access_kw opt_mode opt_is access_mode
             | record_kw opt_key opt_is qualified_name
             | record_kw DELIMITER opt_is delimiter
             | alternate_kw opt_record opt_key opt_is qualified_name opt_duplicates
             | RELATIVE opt_key opt_is qualified_name
             | opt_file status_kw opt_is qualified_name
             | opt_file status_kw opt_is qualified_name qualified_name
             | reserve_kw number opt_areas
             | reserve_kw NO opt_alternate_areas
             | padding_kw opt_character opt_is padding_value
             | ';'
             | error                                     { 134 }
             ;
assign_kw: ASSIGN                                        { 99 }
         ;
organization_kw: ORGANIZATION                            { 106 }
               ;
access_kw: ACCESS                                        { 109 }
         ;
record_kw: RECORD                                        { 111 }
         ;
alternate_kw: ALTERNATE                                  { 114 }
            ;
status_kw: STATUS                                        { 116 }
         ;
reserve_kw: RESERVE                                      { 118 }
          ;
padding_kw: PADDING                                      { 120 }
          ;
delimiter: STANDARD_1                                    { 103 }
         | name
         ;
opt_to: %empty | TO ;
assign_names: assign_name
            | assign_names assign_name
            ;
assign_name: name | literal | USING name ;
organization: SEQUENTIAL | LINE SEQUENTIAL | RELATIVE | INDEXED ;
opt_mode: %empty | MODE ;
access_mode: SEQUENTIAL | RANDOM | DYNAMIC ;
opt_key: %empty | KEY ;
opt_record: %empty | RECORD ;
opt_file: %empty | FILE ;
opt_duplicates: %empty | opt_with DUPLICATES ;
opt_areas: %empty | AREA | AREAS ;
opt_alternate_areas: %empty | ALTERNATE opt_areas ;
opt_character: %empty | CHARACTER ;
padding_value: qualified_name | literal ;
qualified_name: name
              | qualified_name OF name
              | qualified_name IN name
              ;

/* I-O-CONTROL entries: SAME, RERUN, MULTIPLE FILE, APPLY; one period ends the paragraph. */
io_control_entry: ioc_at ioc_clauses '.'                 { 15 }
                ;
ioc_at: %empty                                           { 16 }
      ;
ioc_clauses: ioc_clause
           | ioc_clauses ioc_clause
           | ioc_clauses ';'
           ;
ioc_clause: same_kw opt_same_kind opt_area opt_for ioc_names
          | rerun_kw ioc_words
          | multiple_kw opt_file opt_tape opt_contains multiple_items
          | apply_kw ioc_words
          ;
same_kw: SAME                                            { 122 }
       ;
rerun_kw: RERUN                                          { 124 }
        ;
multiple_kw: MULTIPLE                                    { 126 }
           ;
apply_kw: APPLY                                          { 132 }
        ;
opt_same_kind: %empty | RECORD | SORT | SORT_MERGE ;
opt_area: %empty | AREA ;
opt_for: %empty | FOR ;
opt_tape: %empty | TAPE ;
opt_contains: %empty | CONTAINS ;
ioc_names: name
         | ioc_names name
         ;
ioc_words: ioc_word
         | ioc_words ioc_word
         ;
ioc_word: name | number | literal | ON | EVERY | RECORDS | RECORD | OF | END | FILE | CONTAINS
        | WRITE_ONLY | CORE_INDEX | TO | IS
        ;
multiple_items: multiple_item
              | multiple_items multiple_item
              ;
multiple_item: name | POSITION | number ;

name: ident | a_ident ;
literal: quotationString ;
figurative: SPACE | SPACES | ZERO | ZEROS | ZEROES | HIGH_VALUE | HIGH_VALUES | LOW_VALUE
          | LOW_VALUES | QUOTE | QUOTES | ALL literal
          ;
