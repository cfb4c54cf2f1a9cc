       IDENTIFICATION DIVISION.
       PROGRAM-ID. ORDSORT.
      *   sorts the day's order transactions by customer and date
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT ORDER-IN   ASSIGN TO ORDIN.
           SELECT ORDER-OUT  ASSIGN TO ORDOUT.
           SELECT SORT-FILE  ASSIGN TO SORTWK.
       DATA DIVISION.
       FILE SECTION.
       FD  ORDER-IN.
       01  ORDER-IN-REC        PIC X(40).
       FD  ORDER-OUT.
       01  ORDER-OUT-REC       PIC X(40).
       SD  SORT-FILE.
           COPY ORDREC.
       PROCEDURE DIVISION.
       A000-SORT.
           SORT SORT-FILE
                ASCENDING KEY ORD-CUST-KEY
                DESCENDING KEY ORD-DATE
                USING ORDER-IN
                GIVING ORDER-OUT.
           IF SORT-RETURN NOT = ZERO
              DISPLAY 'ORDSORT: SORT FAILED, RC=' SORT-RETURN
              MOVE SORT-RETURN TO RETURN-CODE
           END-IF.
           STOP RUN.
