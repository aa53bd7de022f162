// stub
#include "TerminalFrontEnd.h"
CFrontEnd& TerminalFrontEnd() { static CScriptedFrontEnd s; return s; }
