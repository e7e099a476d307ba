// Placeholder until line output lands.
#include "KESTA.h"
int FormatPrn::GotoLine(int) { return 0; }
int FormatPrn::StartPrinter() { return 0; }
int FormatPrn::EndPrinter() { return 0; }
int FormatPrn::SetPageLen() { return 0; }
int FormatPrn::SetLineHeight() { return 0; }
int FormatPrn::ChangePage() { return 0; }
int FormatPrn::PrintString(const char*, int) { return 0; }
