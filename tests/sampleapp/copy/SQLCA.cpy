       01  SQLCA.
           05  SQLCAID     PIC X(8).
           05  SQLCABC     PIC S9(9) COMP.
           05  SQLCODE     PIC S9(9) COMP.
           05  SQLERRM.
               49  SQLERRML PIC S9(4) COMP.
               49  SQLERRMC PIC X(70).
           05  SQLERRP     PIC X(8).
           05  SQLERRD     OCCURS 6 TIMES PIC S9(9) COMP.
           05  SQLWARN     PIC X(8).
           05  SQLSTATE    PIC X(5).
