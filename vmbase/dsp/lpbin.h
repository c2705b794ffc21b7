// The detector of one frequency bin: fed one value per transform, it keeps
// whatever window of past values it needs and answers a detection count.
#pragma once
#include "sampledata/typecpx.h"

class LPBin {
public:
    explicit LPBin(int windowLength) : m_windowLength(windowLength > 0 ? windowLength : 1) {}
    virtual ~LPBin() = default;
    virtual void setParameter(double value) { m_parameter = value; }
    virtual double getParameter() { return m_parameter; }
    virtual int process(const TYPECPX& value) = 0;
    int windowLength() const { return m_windowLength; }

protected:
    int m_windowLength;
    double m_parameter = 0.0;
};
