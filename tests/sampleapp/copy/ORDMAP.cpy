       01  ORDMI.
           02  FILLER                  PIC X(12).
           02  ORDNOL                  COMP PIC S9(4).
           02  ORDNOF                  PIC X.
           02  ORDNOI                  PIC X(9).
           02  ORDAMTL                 COMP PIC S9(4).
           02  ORDAMTF                 PIC X.
           02  ORDAMTI                 PIC X(12).
       01  ORDMO REDEFINES ORDMI.
           02  FILLER                  PIC X(15).
           02  ORDNOO                  PIC X(9).
           02  FILLER                  PIC X(3).
           02  ORDAMTO                 PIC X(12).
