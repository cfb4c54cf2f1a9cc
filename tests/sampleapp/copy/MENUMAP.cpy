       01  MENUMI.
           02  FILLER                  PIC X(12).
           02  OPTIONL                 COMP PIC S9(4).
           02  OPTIONF                 PIC X.
           02  OPTIONI                 PIC X(1).
       01  MENUMO REDEFINES MENUMI.
           02  FILLER                  PIC X(15).
           02  OPTIONO                 PIC X(1).
