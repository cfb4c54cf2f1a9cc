000100 IDENTIFICATION DIVISION.                                         CUSTINQ
000200 PROGRAM-ID. CUSTINQ.                                             CUSTINQ
000300*----------------------------------------------------------------*CUSTINQ
000400* CUSTINQ: CICS CUSTOMER INQUIRY - DB2 LOOKUP, MAP CUSTM         *CUSTINQ
000500*----------------------------------------------------------------*CUSTINQ
000600 DATA DIVISION.                                                   CUSTINQ
000700 WORKING-STORAGE SECTION.                                         CUSTINQ
000800     COPY CUSTMAP.                                                CUSTINQ
000900     COPY DFHAID.                                                 CUSTINQ
001000     COPY COMMAREA.                                               CUSTINQ
001100     EXEC SQL INCLUDE SQLCA END-EXEC.                             CUSTINQ
001200     EXEC SQL INCLUDE DCLCUST END-EXEC.                           CUSTINQ
001300 01  WS-RESP                 PIC S9(8) COMP.                      CUSTINQ
001400 LINKAGE SECTION.                                                 CUSTINQ
001500 01  DFHCOMMAREA             PIC X(72).                           CUSTINQ
001600 PROCEDURE DIVISION.                                              CUSTINQ
001700 A000-MAIN.                                                       CUSTINQ
001800     EXEC CICS HANDLE CONDITION MAPFAIL(A900-MAPFAIL)             CUSTINQ
001900     END-EXEC                                                     CUSTINQ
002000     IF EIBCALEN = 0                                              CUSTINQ
002100         MOVE LOW-VALUES TO CUSTMO                                CUSTINQ
002200         PERFORM A800-SEND                                        CUSTINQ
002300     ELSE                                                         CUSTINQ
002400         PERFORM A100-RECEIVE                                     CUSTINQ
002500         PERFORM A200-LOOKUP                                      CUSTINQ
002600         PERFORM A800-SEND                                        CUSTINQ
002700     END-IF                                                       CUSTINQ
002800     EXEC CICS RETURN TRANSID('CINQ') COMMAREA(WS-COMMAREA)       CUSTINQ
002900     END-EXEC.                                                    CUSTINQ
003000 A100-RECEIVE.                                                    CUSTINQ
003100     EXEC CICS RECEIVE MAP('CUSTM') MAPSET('CUSTSET')             CUSTINQ
003200          INTO(CUSTMI) RESP(WS-RESP)                              CUSTINQ
003300     END-EXEC.                                                    CUSTINQ
003400 A200-LOOKUP.                                                     CUSTINQ
003500     MOVE CUSTNOI TO DB-CUST-NO                                   CUSTINQ
003600     EXEC SQL                                                     CUSTINQ
003700         SELECT CUST_NAME INTO :DB-CUST-NAME                      CUSTINQ
003800           FROM PROD.CUSTOMER                                     CUSTINQ
003900          WHERE CUST_NO = :DB-CUST-NO                             CUSTINQ
004000     END-EXEC                                                     CUSTINQ
004100     IF SQLCODE = 100                                             CUSTINQ
004200         MOVE 'CUSTOMER NOT FOUND' TO MSGO                        CUSTINQ
004300     ELSE                                                         CUSTINQ
004400         MOVE DB-CUST-NAME TO CNAMEO                              CUSTINQ
004500     END-IF.                                                      CUSTINQ
004600 A800-SEND.                                                       CUSTINQ
004700     EXEC CICS SEND MAP('CUSTM') MAPSET('CUSTSET')                CUSTINQ
004800          FROM(CUSTMO) ERASE                                      CUSTINQ
004900     END-EXEC.                                                    CUSTINQ
005000 A900-MAPFAIL.                                                    CUSTINQ
005100     MOVE 'PLEASE ENTER A CUSTOMER NUMBER' TO MSGO                CUSTINQ
005200     PERFORM A800-SEND                                            CUSTINQ
005300     EXEC CICS RETURN END-EXEC.                                   CUSTINQ
