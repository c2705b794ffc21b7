#include "dsp/fastfir.h"

CFastFIR::CFastFIR() {}
CFastFIR::~CFastFIR() {}
void CFastFIR::SetupParameters(float, float, float, float) {}
int CFastFIR::ProcessData(uint32_t, const TYPECPX*, TYPECPX*) { return 0; }
