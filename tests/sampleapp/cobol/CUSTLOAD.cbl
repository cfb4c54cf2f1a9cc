000100 IDENTIFICATION DIVISION.                                         CUSTLOAD
000200 PROGRAM-ID.    CUSTLOAD.                                         CUSTLOAD
000300 AUTHOR.        J. SMITH.                                         CUSTLOAD
000400 INSTALLATION.  DATA CENTRE NORTH.                                CUSTLOAD
000500 DATE-WRITTEN.  03/12/1989.                                       CUSTLOAD
000600***************************************************************** CUSTLOAD
000700*  CUSTLOAD: LOADS THE CUSTOMER MASTER FROM THE DAILY EXTRACT   * CUSTLOAD
000800*  CHANGE LOG:                                                  * CUSTLOAD
000900*    1991-02-11  JS   ADDED CREDIT LIMIT                         *CUSTLOAD
001000*    1998-07-30  RK   Y2K DATE EXPANSION                         *CUSTLOAD
001100***************************************************************** CUSTLOAD
001200 ENVIRONMENT DIVISION.                                            CUSTLOAD
001300 CONFIGURATION SECTION.                                           CUSTLOAD
001400 SOURCE-COMPUTER. IBM-370.                                        CUSTLOAD
001500 OBJECT-COMPUTER. IBM-370.                                        CUSTLOAD
001600 INPUT-OUTPUT SECTION.                                            CUSTLOAD
001700 FILE-CONTROL.                                                    CUSTLOAD
001800     SELECT CUST-EXTRACT ASSIGN TO CUSTEXT                        CUSTLOAD
001900         ORGANIZATION IS SEQUENTIAL                               CUSTLOAD
002000         FILE STATUS IS WS-EXT-STATUS.                            CUSTLOAD
002100     COPY CUSTSEL.                                                CUSTLOAD
002200 DATA DIVISION.                                                   CUSTLOAD
002300 FILE SECTION.                                                    CUSTLOAD
002400 FD  CUST-EXTRACT                                                 CUSTLOAD
002500     RECORDING MODE IS F                                          CUSTLOAD
002600     LABEL RECORDS ARE STANDARD                                   CUSTLOAD
002700     BLOCK CONTAINS 0 RECORDS.                                    CUSTLOAD
002800 01  EXTRACT-RECORD              PIC X(150).                      CUSTLOAD
002900 FD  CUSTOMER-MASTER                                              CUSTLOAD
003000     LABEL RECORDS ARE STANDARD.                                  CUSTLOAD
003100     COPY CUSTREC.                                                CUSTLOAD
003200 WORKING-STORAGE SECTION.                                         CUSTLOAD
003300 01  WS-EXT-STATUS               PIC XX.                          CUSTLOAD
003400     88  WS-EXT-EOF              VALUE '10'.                      CUSTLOAD
003500     COPY FILESTAT.                                               CUSTLOAD
003600     COPY DATEWS REPLACING ==WS-DATE== BY ==RUN-DATE==.           CUSTLOAD
003700 01  WS-COUNTERS.                                                 CUSTLOAD
003800     05  WS-READ-COUNT           PIC 9(7) COMP-3 VALUE ZERO.      CUSTLOAD
003900     05  WS-WRITE-COUNT          PIC 9(7) COMP-3 VALUE ZERO.      CUSTLOAD
004000 01  WS-HEADING                  PIC X(60) VALUE 'CUSTOMER MASTE  CUSTLOAD
004100-    'R LOAD - DAILY RUN STATISTICS'.                             CUSTLOAD
004200     COPY ERRWS.                                                  CUSTLOAD
004300 PROCEDURE DIVISION.                                              CUSTLOAD
004400 0000-MAIN.                                                       CUSTLOAD
004500     PERFORM 1000-INIT                                            CUSTLOAD
004600     PERFORM 2000-PROCESS UNTIL WS-EXT-EOF                        CUSTLOAD
004700     PERFORM 3000-TERM                                            CUSTLOAD
004800     STOP RUN.                                                    CUSTLOAD
004900 1000-INIT.                                                       CUSTLOAD
005000     MOVE 'CUSTLOAD' TO ERR-PROGRAM                               CUSTLOAD
005100     CALL 'DATEUTIL' USING RUN-DATE                               CUSTLOAD
005200     OPEN INPUT CUST-EXTRACT                                      CUSTLOAD
005300          OUTPUT CUSTOMER-MASTER                                  CUSTLOAD
005400     IF NOT FS-OK                                                 CUSTLOAD
005500        MOVE '1000-INIT' TO ERR-PARAGRAPH                         CUSTLOAD
005600        PERFORM 9999-ABEND                                        CUSTLOAD
005700     END-IF                                                       CUSTLOAD
005800     PERFORM 2100-READ-EXTRACT.                                   CUSTLOAD
005900 2000-PROCESS.                                                    CUSTLOAD
006000     MOVE EXTRACT-RECORD TO CUST-RECORD                           CUSTLOAD
006100     WRITE CUST-RECORD                                            CUSTLOAD
006200     IF FS-DUPLICATE                                              CUSTLOAD
006300        DISPLAY 'DUPLICATE ' CUST-KEY                             CUSTLOAD
006400     ELSE                                                         CUSTLOAD
006500        ADD 1 TO WS-WRITE-COUNT                                   CUSTLOAD
006600     END-IF                                                       CUSTLOAD
006700     PERFORM 2100-READ-EXTRACT.                                   CUSTLOAD
006800 2100-READ-EXTRACT.                                               CUSTLOAD
006900     READ CUST-EXTRACT                                            CUSTLOAD
007000         AT END SET WS-EXT-EOF TO TRUE                            CUSTLOAD
007100         NOT AT END ADD 1 TO WS-READ-COUNT                        CUSTLOAD
007200     END-READ.                                                    CUSTLOAD
007300 3000-TERM.                                                       CUSTLOAD
007400     DISPLAY WS-HEADING                                           CUSTLOAD
007500     DISPLAY 'READ    ' WS-READ-COUNT                             CUSTLOAD
007600     DISPLAY 'WRITTEN ' WS-WRITE-COUNT                            CUSTLOAD
007700     CLOSE CUST-EXTRACT CUSTOMER-MASTER.                          CUSTLOAD
007800     COPY ERRPARA.                                                CUSTLOAD
