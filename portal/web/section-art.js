// Section art of the response studies.
// Arrives with its views; until then the page runs without it and the shell
// calls this module's hooks only when they are defined.
'use strict';
