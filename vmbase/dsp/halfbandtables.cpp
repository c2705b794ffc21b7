/*
 * Answers no table and a pass-band edge of 0 for every tap count.
 */
#include "dsp/halfbandtables.h"

namespace halfband {

const float* table(int) { return nullptr; }
double passEdge(int) { return 0.0; }

}  // namespace halfband
