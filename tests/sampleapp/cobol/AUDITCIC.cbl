       IDENTIFICATION DIVISION.
       PROGRAM-ID. AUDITCIC.
      * linked by the online programs: one TS queue item per change
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01  WS-QUEUE                PIC X(8) VALUE 'AUDITQ'.
       01  WS-ITEM                 PIC X(16).
       LINKAGE SECTION.
       01  DFHCOMMAREA             PIC X(16).
       PROCEDURE DIVISION.
       AUD-MAIN.
           MOVE DFHCOMMAREA TO WS-ITEM
           EXEC CICS WRITEQ TS QUEUE(WS-QUEUE) FROM(WS-ITEM)
                LENGTH(16) END-EXEC
           EXEC CICS RETURN END-EXEC.
