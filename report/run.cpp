// Placeholder until the run lands.
#include "KESTA.h"
int FormatPrn::Run() { return 0; }
