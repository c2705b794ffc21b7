// Coefficient tables of the generic halfband decimate-by-2 stage of the
// down-converter: one symmetric halfband design for each tap count from 15
// to 51 in steps of 4. Every table has zero odd taps except the centre tap,
// which is exactly 0.5, and sums to 1. The tables are made by
// tools/halfband_design.py; the pass-band edge of each design is the upper
// bandwidth ratio at which the down-converter chooses it.
#pragma once

namespace halfband {

// The tap counts that have a table, shortest first.
constexpr int kTableCount = 10;
constexpr int kTapCounts[kTableCount] = {15, 19, 23, 27, 31, 35, 39, 43, 47, 51};

// The table of `taps` coefficients, or nullptr when there is none.
const float* table(int taps);

// The pass-band edge (fraction of the stage's input rate) that the table of
// `taps` coefficients is designed for; 0 when there is none.
double passEdge(int taps);

}  // namespace halfband
