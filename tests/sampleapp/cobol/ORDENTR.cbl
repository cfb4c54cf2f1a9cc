000100 IDENTIFICATION DIVISION.                                         ORDENTR
000200 PROGRAM-ID. ORDENTR.                                             ORDENTR
000300*================================================================*ORDENTR
000400* ORDENTR  ONLINE ORDER ENTRY: MAP ORDM, INSERT INTO PROD.ORDERS *ORDENTR
000500*================================================================*ORDENTR
000600 DATA DIVISION.                                                   ORDENTR
000700 WORKING-STORAGE SECTION.                                         ORDENTR
000800     COPY ORDMAP.                                                 ORDENTR
000900     EXEC SQL INCLUDE SQLCA END-EXEC.                             ORDENTR
001000     EXEC SQL INCLUDE DCLORDR END-EXEC.                           ORDENTR
001100 01  WS-AUDIT-AREA           PIC X(16) VALUE 'ORDENTR'.           ORDENTR
001200 PROCEDURE DIVISION.                                              ORDENTR
001300 OE-MAIN.                                                         ORDENTR
001400     EXEC CICS RECEIVE MAP('ORDM') MAPSET('ORDSET') INTO(ORDMI)   ORDENTR
001500     END-EXEC                                                     ORDENTR
001600     MOVE ORDNOI  TO DB-ORDER-NO                                  ORDENTR
001700     MOVE ORDAMTI TO DB-AMOUNT                                    ORDENTR
001800     EXEC SQL                                                     ORDENTR
001900         INSERT INTO PROD.ORDERS (ORDER_NO, AMOUNT, STATUS)       ORDENTR
002000                VALUES (:DB-ORDER-NO, :DB-AMOUNT, 'N')            ORDENTR
002100     END-EXEC                                                     ORDENTR
002200     IF SQLCODE = 0                                               ORDENTR
002300         EXEC CICS LINK PROGRAM('AUDITCIC')                       ORDENTR
002400              COMMAREA(WS-AUDIT-AREA) END-EXEC                    ORDENTR
002500     END-IF                                                       ORDENTR
002600     PERFORM OE-SEND                                              ORDENTR
002700     EXEC CICS RETURN TRANSID('ORDE') END-EXEC.                   ORDENTR
002800 OE-SEND.                                                         ORDENTR
002900     EXEC CICS SEND MAP('ORDM') MAPSET('ORDSET') FROM(ORDMO)      ORDENTR
003000     END-EXEC.                                                    ORDENTR
