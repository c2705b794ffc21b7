#include "dsp/agc.h"

void CAgc::SetParameters(bool, bool, int, int, int, int, float) {}
void CAgc::ProcessData(int, const TYPECPX*, TYPECPX*) {}
void CAgc::ProcessData(int, const float*, float*) {}
float CAgc::gainFor(float) { return 0; }
float CAgc::trackLevel(float) { return 0; }
