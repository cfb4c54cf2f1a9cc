       identification division.
       program-id. dateutil.
      * returns the current date as ccyymmdd in the caller's area
       environment division.
       data division.
       working-storage section.
       01  ws-today.
           05  ws-yy               pic 99.
           05  ws-mm               pic 99.
           05  ws-dd               pic 99.
       01  ws-century              pic 99 value 20.
       linkage section.
           copy datews.
       procedure division using ws-date.
       main-para.
           accept ws-today from date
           if ws-yy > 50
               move 19 to ws-century
           end-if
           compute ws-date-ccyy = ws-century * 100 + ws-yy
           move ws-mm to ws-date-mm
           move ws-dd to ws-date-dd
           goback.
