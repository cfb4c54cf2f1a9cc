/* Right recursion: one stack entry per 'a'. */
%%
r: 'a' r                          { 1 }
 | 'a'                            { 2 }
 ;
