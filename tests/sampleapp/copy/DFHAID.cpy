      * attention identifiers (the shop's own copy)
       01  DFHAID.
           02  DFHNULL   PIC X VALUE ' '.
           02  DFHENTER  PIC X VALUE QUOTE.
           02  DFHCLEAR  PIC X VALUE '_'.
           02  DFHPF3    PIC X VALUE '3'.
           02  DFHPF7    PIC X VALUE '7'.
           02  DFHPF8    PIC X VALUE '8'.
