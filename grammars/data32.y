/* data32: the DATA DIVISION, and copybook text that holds data entries.
 *
 * Pushed by the main grammar at the DATA keyword, at a level number or at a data keyword (FD,
 * WORKING-STORAGE ...) of a copybook without header. Every part of the division (an entry, a
 * section header, an FD or SD entry, the REPORT SECTION) begins with rule 71 reduced with its
 * first token as lookahead, which stores the statement before it; EXEC begins with rule 73. The
 * division ends with the mark rule (75, or 204 for text without header) reduced with the first
 * token after it (PROCEDURE, IDENTIFICATION, ID, END or the end of input) as lookahead, then the
 * pop, so that the main grammar reads that token again.
 *
 * Rules the action routine handles:
 *   1/2 DATA DIVISION with sections, complete / pop  3/4 text without header, complete / pop
 *   5/6 DATA DIVISION header alone, complete / pop   7/8 text that starts with a level number
 *   10 12 pops after a syntax error that no entry recovered (with and without header)
 *   14 DATA keyword, 13 division header end          16/15 FILE keyword / section header end
 *   17 FILE SECTION complete                         19/18 WORKING-STORAGE or LOCAL-STORAGE
 *   22/21 LINKAGE keyword / header end               23/24 other sections (COMMUNICATION,
 *   20 the SECTION word of a header                        SCREEN): keyword / header end
 *   25 REPORT in Area A (SECTION-FOR-REPORT) shifted: the REPORT SECTION is read by rept32
 *   33 FD or SD keyword (top)   34 FD file name (top)   61 names in FD clauses (top)
 *   35 FD clauses complete (FD keyword 5 below the top)   32 FD entry end (store)
 *   71 first token of a part as lookahead (store previous, kind DATA_ITEM)
 *   79 level number (top)   83 data name, FILLER or the dummy "." (top)   72 entry complete
 *   73 EXEC as lookahead   75 204 marks   74 EXEC keyword   77 EXEC CICS   78 EXEC SQL
 *   101 OCCURS count   103 OCCURS TO count   104 DEPENDING ON item   105 its qualifier
 *   111 ASCENDING KEY item   112 DESCENDING KEY item   151 a key item's qualifier
 *   115 first INDEXED BY name   116 further INDEXED BY names   121 REDEFINES object
 *   123 RENAMES object   125 RENAMES ... THRU object   130 USAGE word (all with the operand as top)
 *   155 159 156 qualified names (RENAMES operands): first word, qualifier, done
 *   117 PIC/PICTURE (reduced by default: picture mode before the string is read)
 *   118 picture string (top)
 *   127 SIGN clause begins   401 SEPARATE   399 SIGN clause end (LEADING/TRAILING 1 below top)
 *   128 unsupported clause   131 VALUE/VALUES (reduced by default)   132 VALUE clause end
 *   145 139 138 a value token's kind: number, literal, word (top)   133 134 value tokens (top)
 *   49 51 53 55 59 62 67 69 FD clause keywords (BLOCK, RECORD, LABEL, VALUE OF, DATA, LINAGE,
 *       CODE-SET, RECORDING)   96 98 100 113 120 entry clause keywords (OCCURS, SYNCHRONIZED,
 *       JUSTIFIED, INDEXED, BLANK)   122 error in FD clauses   126 error at entry level,
 *       recovered at the period   402 its error token shifted (picture mode ends)
 */
%token greaterThanSymbol lessThanSymbol doublePlusSymbol quotationString ident a_ident number
%token a_number comment a_end noise doubleEqualSymbol

%token DATA "DATA" DIVISION "DIVISION" FILE "FILE" SECTION "SECTION"
%token WORKING_STORAGE "WORKING-STORAGE" LINKAGE "LINKAGE" LOCAL_STORAGE "LOCAL-STORAGE"
%token COMMUNICATION "COMMUNICATION" SCREEN "SCREEN"
%token REPORT "REPORT" SECTION_FOR_REPORT "SECTION-FOR-REPORT" FD "FD" SD "SD" RD "RD"
%token PROCEDURE "PROCEDURE" IDENTIFICATION "IDENTIFICATION" ID "ID" END "END"
%token BLOCK "BLOCK" CONTAINS "CONTAINS" CHARACTERS "CHARACTERS" RECORDS "RECORDS"
%token RECORD "RECORD" VARYING "VARYING" IN "IN" SIZE "SIZE" FROM "FROM" LABEL "LABEL"
%token STANDARD "STANDARD" OMITTED "OMITTED" VALUE "VALUE" VALUES "VALUES" OF "OF" IS "IS"
%token ARE "ARE" RECORDING "RECORDING" MODE "MODE" LINAGE "LINAGE" LINES "LINES"
%token FOOTING "FOOTING" AT "AT" TOP "TOP" BOTTOM "BOTTOM" CODE_SET "CODE-SET"
%token REPORTS "REPORTS" PIC "PIC" PICTURE "PICTURE" USAGE "USAGE" DISPLAY "DISPLAY"
%token DISPLAY_1 "DISPLAY-1" COMP "COMP" COMPUTATIONAL "COMPUTATIONAL" COMP_1 "COMP-1"
%token COMP_2 "COMP-2" COMP_3 "COMP-3" COMP_4 "COMP-4" COMP_5 "COMP-5"
%token COMPUTATIONAL_1 "COMPUTATIONAL-1" COMPUTATIONAL_2 "COMPUTATIONAL-2"
%token COMPUTATIONAL_3 "COMPUTATIONAL-3" COMPUTATIONAL_4 "COMPUTATIONAL-4"
%token COMPUTATIONAL_5 "COMPUTATIONAL-5" BINARY "BINARY" PACKED_DECIMAL "PACKED-DECIMAL"
%token INDEX "INDEX" POINTER "POINTER" PROCEDURE_POINTER "PROCEDURE-POINTER"
%token NATIONAL "NATIONAL" SYNC "SYNC" SYNCHRONIZED "SYNCHRONIZED" LEFT "LEFT" RIGHT "RIGHT"
%token JUST "JUST" JUSTIFIED "JUSTIFIED" BLANK "BLANK" WHEN "WHEN" ZERO "ZERO" ZEROS "ZEROS"
%token ZEROES "ZEROES" SIGN "SIGN" LEADING "LEADING" TRAILING "TRAILING"
%token SEPARATE "SEPARATE" CHARACTER "CHARACTER" OCCURS "OCCURS" TO "TO" TIMES "TIMES"
%token DEPENDING "DEPENDING" ON "ON" ASCENDING "ASCENDING" DESCENDING "DESCENDING" KEY "KEY"
%token INDEXED "INDEXED" BY "BY" REDEFINES "REDEFINES" RENAMES "RENAMES" THRU "THRU"
%token THROUGH "THROUGH" ALL "ALL" SPACE "SPACE" SPACES "SPACES" HIGH_VALUE "HIGH-VALUE"
%token HIGH_VALUES "HIGH-VALUES" LOW_VALUE "LOW-VALUE" LOW_VALUES "LOW-VALUES" QUOTE "QUOTE"
%token QUOTES "QUOTES" NULL "NULL" NULLS "NULLS" FILLER "FILLER" GLOBAL "GLOBAL"
%token EXTERNAL "EXTERNAL" EXEC "EXEC" EXECUTE "EXECUTE" CICS "CICS" SQL "SQL"
%token END_EXEC "END-EXEC" WITH "WITH" LINE "LINE" COLUMN "COLUMN" PLUS "PLUS"

/* Benign, resolved by shifting: a number after a VALUE list continues the list (the level-number
   check of the action routine inserts the missing period when it was the next entry's level
   number) (1), and so does one after LINAGE ... LINES (1); a ';' after INDEXED BY names continues
   the list (1), and a number after RECORD VARYING is its size (1); an error after a complete part list
   or FD clause list recovers in the list (3). */
%expect 7
%start data_top
%%
/* The last alternative is never completed: it puts the tokens that follow the division into the
   lookahead of the pop rules. */
data_top: data32
        | data32 data_follow
        ;
data_follow: PROCEDURE | IDENTIFICATION | ID | END | a_end ;

data32: data_division mark                               { 2 }
      | data_text mark_text                              { 4 }
      | data_header_only mark                            { 6 }
      | data_entries_text mark_text                      { 8 }
      | data_division error                              { 10 }
      | data_text error                                  { 12 }
      ;
data_division: data_header data_parts                    { 1 }
             ;
data_header_only: data_header                            { 5 }
                ;
data_text: first_section_part data_parts_opt             { 3 }
         ;
data_entries_text: first_entry_part data_parts_opt       { 7 }
                 ;
mark: %empty                                             { 75 }
    ;
mark_text: %empty                                        { 204 }
         ;
data_header: data_kw DIVISION opt_period                 { 13 }
           ;
data_kw: DATA                                            { 14 }
       ;
opt_period: %empty | '.' ;

data_parts: data_part
          | data_parts data_part
          ;
data_parts_opt: %empty
              | data_parts_opt data_part
              ;
data_part: first_section_part
         | first_entry_part
         ;
first_section_part: part_at section_header
                  | part_at fd_entry
                  | part_at report_section
                  | exec_entry
                  | recover '.'                          { 126 }
                  ;
first_entry_part: part_at data_entry
                ;
/* Reduced right after the error token is shifted, before the next token is read: it ends
   picture mode, so the tokens up to the period are scanned as usual. */
recover: error                                           { 402 }
       ;
part_at: %empty                                          { 71 }
       ;

section_header: file_header
              | file_area_end ws_header
              | file_area_end linkage_header
              | file_area_end other_header
              ;
file_area_end: %empty                                    { 17 }
             ;
file_header: file_kw section_kw opt_period               { 15 }
           ;
file_kw: FILE                                            { 16 }
       ;
ws_header: ws_kw section_kw opt_period                   { 18 }
         ;
ws_kw: ws_word                                           { 19 }
     ;
ws_word: WORKING_STORAGE | LOCAL_STORAGE ;
linkage_header: linkage_kw section_kw opt_period         { 21 }
              ;
linkage_kw: LINKAGE                                      { 22 }
          ;
other_header: other_kw section_kw opt_period             { 24 }
            ;
other_kw: other_word                                     { 23 }
        ;
other_word: COMMUNICATION | SCREEN ;
section_kw: SECTION                                      { 20 }
          ;

/* The REPORT SECTION is parsed by rept32, which pops back at the first token after it. */
report_section: SECTION_FOR_REPORT                       { 25 }
              ;

/* FD / SD entries. */
fd_entry: fd_body opt_period                             { 32 }
        ;
fd_body: fd_kw fd_name fd_clauses gap gap gap            { 35 }
       ;
fd_kw: fd_word                                           { 33 }
     ;
fd_word: FD | SD ;
fd_name: data_name_word                                  { 34 }
       ;
gap: %empty ;
fd_clauses: %empty
          | fd_clauses fd_clause
          ;
fd_clause: block_kw opt_contains fd_range block_unit
         | record_kw opt_contains fd_range opt_characters
         | record_kw opt_is VARYING opt_in opt_size fd_from_to opt_characters fd_depending
         | label_kw records_word opt_is_are label_value
         | fd_value_kw fd_value_pairs
         | fd_data_kw records_word opt_is_are fd_names
         | linage_kw opt_is fd_int linage_items
         | code_set_kw opt_is data_name_word
         | recording_kw opt_mode opt_is data_name_word
         | report_word opt_is_are fd_names
         | external_global
         | ';'
         | error                                         { 122 }
         ;
block_kw: BLOCK                                          { 49 }
        ;
record_kw: RECORD                                        { 51 }
         ;
label_kw: LABEL                                          { 53 }
        ;
fd_value_kw: VALUE OF                                    { 55 }
           ;
fd_data_kw: DATA                                         { 59 }
          ;
linage_kw: LINAGE                                        { 62 }
         ;
code_set_kw: CODE_SET                                    { 67 }
           ;
recording_kw: RECORDING                                  { 69 }
            ;
opt_contains: %empty | CONTAINS ;
fd_range: number
        | number TO number
        ;
block_unit: %empty | RECORDS | CHARACTERS ;
opt_characters: %empty | CHARACTERS ;
opt_in: %empty | IN ;
opt_size: %empty | SIZE ;
fd_from_to: %empty
          | FROM number
          | TO number
          | FROM number TO number
          | number TO number
          ;
fd_depending: %empty
            | DEPENDING opt_on fd_record_name
            ;
records_word: RECORD | RECORDS ;
label_value: STANDARD | OMITTED | fd_names ;
fd_names: fd_record_name
        | fd_names fd_record_name
        ;
fd_record_name: data_name_word                           { 61 }
              ;
fd_value_pairs: fd_value_pair
              | fd_value_pairs fd_value_pair
              ;
fd_value_pair: fd_record_name opt_is fd_value_item ;
fd_value_item: quotationString | number | fd_record_name | figurative ;
fd_int: number | fd_record_name ;
linage_items: %empty
            | linage_items linage_item
            ;
linage_item: LINES | WITH | FOOTING | AT | TOP | BOTTOM | fd_int ;


opt_mode: %empty | MODE ;
report_word: REPORT | REPORTS ;
opt_is_are: %empty | IS | ARE ;
opt_is: %empty | IS ;
external_global: EXTERNAL | GLOBAL | IS EXTERNAL | IS GLOBAL ;

/* Data description entries. */
data_entry: entry_level entry_name clauses entry_end     { 72 }
          ;
entry_level: level                                       { 79 }
           ;
level: number | a_number ;
entry_name: %empty
          | data_name                                    { 83 }
          ;
data_name: data_name_word | FILLER ;
data_name_word: ident | a_ident ;
entry_end: %empty | '.' ;
clauses: %empty
       | clauses clause
       ;
clause: redefines_clause
      | external_global
      | picture_clause
      | usage_clause
      | sign_clause
      | occurs_clause
      | depending_clause
      | key_clause
      | indexed_clause
      | sync_clause
      | justified_clause
      | blank_clause
      | value_clause
      | renames_clause
      | unsupported_clause                               { 128 }
      | ';'
      ;
redefines_clause: REDEFINES data_name_word               { 121 }
                ;
picture_clause: picture_kw opt_is picture_string         { 118 }
              ;
picture_kw: picture_word                                 { 117 }
          ;
picture_word: PIC | PICTURE ;
picture_string: ident | a_ident ;
usage_clause: usage_prefix usage_word                    { 130 }
            ;
usage_prefix: %empty | USAGE opt_is ;
usage_word: DISPLAY | DISPLAY_1 | COMP | COMPUTATIONAL | COMP_1 | COMP_2 | COMP_3 | COMP_4
          | COMP_5 | COMPUTATIONAL_1 | COMPUTATIONAL_2 | COMPUTATIONAL_3 | COMPUTATIONAL_4
          | COMPUTATIONAL_5 | BINARY | PACKED_DECIMAL | INDEX | POINTER | PROCEDURE_POINTER
          | NATIONAL
          ;
sign_clause: sign_start sign_position sign_separate      { 399 }
           ;
sign_start: sign_words                                   { 127 }
          ;
sign_words: %empty | SIGN opt_is ;
sign_position: LEADING | TRAILING ;
sign_separate: %empty
             | separate_kw opt_character
             ;
separate_kw: SEPARATE                                    { 401 }
           ;
opt_character: %empty | CHARACTER ;
occurs_clause: occurs_kw occurs_count occurs_to opt_times ;
occurs_kw: OCCURS                                        { 96 }
         ;
occurs_count: number                                     { 101 }
            ;
occurs_to: %empty
         | TO number                                     { 103 }
         ;
opt_times: %empty | TIMES ;
depending_clause: DEPENDING opt_on depending_item        { 104 }
                ;
depending_item: data_name_word
              | depending_item of_in data_name_word      { 105 }
              ;
of_in: OF | IN ;
opt_on: %empty | ON ;
key_clause: ASCENDING opt_key opt_is ascending_keys
          | DESCENDING opt_key opt_is descending_keys
          ;
opt_key: %empty | KEY ;
ascending_keys: ascending_key
              | ascending_keys ascending_key
              ;
ascending_key: key_item                                  { 111 }
             ;
descending_keys: descending_key
               | descending_keys descending_key
               ;
descending_key: key_item                                 { 112 }
              ;
key_item: data_name_word
        | key_item_head data_name_word                   { 151 }
        ;
key_item_head: key_item of_in ;
indexed_clause: indexed_kw opt_by index_first index_more ;
indexed_kw: INDEXED                                      { 113 }
          ;
opt_by: %empty | BY ;
index_first: data_name_word                              { 115 }
           ;
index_more: %empty
          | index_more data_name_word                    { 116 }
          | index_more ';'
          ;
sync_clause: sync_kw sync_side ;
sync_kw: sync_word                                       { 98 }
       ;
sync_word: SYNC | SYNCHRONIZED ;
sync_side: %empty | LEFT | RIGHT ;
justified_clause: justified_kw opt_right ;
justified_kw: justified_word                             { 100 }
            ;
justified_word: JUST | JUSTIFIED ;
opt_right: %empty | RIGHT ;
blank_clause: blank_kw opt_when zero_word ;
blank_kw: BLANK                                          { 120 }
        ;
opt_when: %empty | WHEN ;
zero_word: ZERO | ZEROS | ZEROES ;

/* VALUE: every value token is handed to the level-number check. */
value_clause: value_kw opt_is_are value_items            { 132 }
            ;
value_kw: value_word                                     { 131 }
        ;
value_word: VALUE | VALUES ;
value_items: value_item
           | value_items value_item
           ;
value_item: value_number                                 { 133 }
          | value_other                                  { 134 }
          | ALL
          | THRU
          | THROUGH
          ;
value_number: number                                     { 145 }
            ;
value_other: value_literal
           | value_word_token
           ;
value_literal: literal_token                             { 139 }
             ;
value_word_token: word_token                             { 138 }
                ;
literal_token: quotationString | figurative ;
word_token: ident | a_ident | FILLER ;
figurative: ZERO | ZEROS | ZEROES | SPACE | SPACES | HIGH_VALUE | HIGH_VALUES | LOW_VALUE
          | LOW_VALUES | QUOTE | QUOTES | NULL | NULLS
          ;

/* RENAMES (level 66). */
renames_clause: renames_head
              | renames_head thru_word qualified_name    { 125 }
              ;
renames_head: RENAMES qualified_name                     { 123 }
            ;
thru_word: THRU | THROUGH ;
qualified_name: qualified_first qualifiers qualified_done  { 156 }
              ;
qualified_first: data_name_word                          { 155 }
               ;
qualifiers: %empty
          | qualifiers of_in data_name_word              { 159 }
          ;
qualified_done: %empty ;

/* Clauses of screen descriptions and other extensions: warned once, then skipped. */
unsupported_clause: line_column unsupported_operand ;
line_column: LINE | COLUMN ;
unsupported_operand: number | '+' number | '-' number | PLUS number ;

/* EXEC in the DATA DIVISION: the nested grammar reads the block up to END-EXEC. */
exec_entry: exec_at mark exec_block opt_period ;
exec_at: %empty                                          { 73 }
       ;
exec_block: exec_kw CICS                                 { 77 }
          | exec_kw SQL                                  { 78 }
          ;
exec_kw: exec_word                                       { 74 }
       ;
exec_word: EXEC | EXECUTE ;
