       IDENTIFICATION DIVISION.
       PROGRAM-ID. AUDITLOG.
      * writes one audit record per call; called by the batch programs
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT AUDIT-FILE ASSIGN TO AUDITOUT
                  FILE STATUS IS FS-CODE.
       DATA DIVISION.
       FILE SECTION.
       FD  AUDIT-FILE.
       01  AUDIT-RECORD.
           05  AR-PROGRAM     PIC X(8).
           05  AR-ACTION      PIC X(8).
           05  AR-KEY         PIC X(8).
       WORKING-STORAGE SECTION.
           COPY FILESTAT.
       01  WS-FIRST-CALL      PIC X VALUE 'Y'.
       LINKAGE SECTION.
       01  LK-AUDIT.
           05  LK-PROGRAM     PIC X(8).
           05  LK-ACTION      PIC X(8).
           05  LK-KEY         PIC X(8).
       PROCEDURE DIVISION USING LK-AUDIT.
       BEGIN.
           IF WS-FIRST-CALL = 'Y'
               OPEN EXTEND AUDIT-FILE
               MOVE 'N' TO WS-FIRST-CALL.
           MOVE LK-PROGRAM TO AR-PROGRAM
           MOVE LK-ACTION  TO AR-ACTION
           MOVE LK-KEY     TO AR-KEY
           WRITE AUDIT-RECORD.
           GOBACK.
