      * symbolic map of mapset CUSTSET, map CUSTM
       01  CUSTMI.
           02  FILLER                  PIC X(12).
           02  CUSTNOL                 COMP PIC S9(4).
           02  CUSTNOF                 PIC X.
           02  FILLER REDEFINES CUSTNOF.
               03  CUSTNOA             PIC X.
           02  CUSTNOI                 PIC X(8).
           02  CNAMEL                  COMP PIC S9(4).
           02  CNAMEF                  PIC X.
           02  FILLER REDEFINES CNAMEF.
               03  CNAMEA              PIC X.
           02  CNAMEI                  PIC X(30).
           02  MSGL                    COMP PIC S9(4).
           02  MSGF                    PIC X.
           02  FILLER REDEFINES MSGF.
               03  MSGA                PIC X.
           02  MSGI                    PIC X(60).
       01  CUSTMO REDEFINES CUSTMI.
           02  FILLER                  PIC X(12).
           02  FILLER                  PIC X(3).
           02  CUSTNOO                 PIC X(8).
           02  FILLER                  PIC X(3).
           02  CNAMEO                  PIC X(30).
           02  FILLER                  PIC X(3).
           02  MSGO                    PIC X(60).
