      * error handling work area; the message table is nested
       01  ERR-AREA.
           05  ERR-PROGRAM             PIC X(8).
           05  ERR-PARAGRAPH           PIC X(30).
           05  ERR-CODE                PIC S9(4) COMP.
           05  ERR-TEXT                PIC X(60).
           COPY ERRMSG.
