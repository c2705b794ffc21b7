// The "DSP" module: functions over whole sample blocks (tone, shift, square,
// quadric, filter, resample, decompose, fmdemod, rmsprofile, matchedfilter,
// offset). Each call reads its IQData argument's block, runs one of the
// signal-processing objects of vmbase/dsp over it on the calling task's
// thread and answers a new IQData, FloatData, array, object or number;
// nothing is kept between calls.
#pragma once
#include "js/binding.h"

class DUKDspWrapper : public js::ModuleWrapper {
public:
    static constexpr const char* kRecordName = "DUKDspWrapper";
    explicit DUKDspWrapper(JSTask* task) : js::ModuleWrapper(task) {}
    const js::ModuleDef& moduleDef() const override;
};
