// Placeholder until section rendering lands.
#include "KESTA.h"
int FormatPrn::KST_Begin(const char*) { return 0; }
int& FormatPrn::KST_Int(const char*) { return current.values[0].value.i; }
long& FormatPrn::KST_Long(const char*) { return current.values[0].value.l; }
double& FormatPrn::KST_Double(const char*) { return current.values[0].value.d; }
const char*& FormatPrn::KST_String(const char*) { return current.values[0].value.s; }
int FormatPrn::KST_Commit() { return 0; }
