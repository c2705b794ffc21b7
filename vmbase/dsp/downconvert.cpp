#include "dsp/downconvert.h"

#include "dsp/halfbandtables.h"

CDownConvert::CHalfBandDecimateBy2::CHalfBandDecimateBy2(int taps)
    : m_taps(taps), m_coef(halfband::table(taps)), m_history(new TYPECPX[taps + 65537]()) {}
CDownConvert::CHalfBandDecimateBy2::~CHalfBandDecimateBy2() { delete[] m_history; }
int CDownConvert::CHalfBandDecimateBy2::DecBy2(int n, TYPECPX*, TYPECPX*) { return 0; }
int CDownConvert::CHalfBand11TapDecimateBy2::DecBy2(int n, TYPECPX*, TYPECPX*) { return 0; }
int CDownConvert::CCicN3DecimateBy2::DecBy2(int n, TYPECPX*, TYPECPX*) { return 0; }

CDownConvert::CDownConvert() = default;
CDownConvert::~CDownConvert() { DeleteFilters(); }
void CDownConvert::DeleteFilters() {}
int CDownConvert::SetDataRate(float, float) { return -1; }
float CDownConvert::SetDataRateSimple(float, float) { return -1; }
void CDownConvert::SetFrequency(float) {}
int CDownConvert::ProcessData(int, TYPECPX*, TYPECPX*) { return 0; }
int CDownConvert::GetStageCount() const { return 0; }
int CDownConvert::GetStageTaps(int) const { return -1; }
void CDownConvert::addStage(int, CDec2*) {}
