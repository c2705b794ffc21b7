// The "Soapy" module: opens SoapySDR receivers for scripts.
#pragma once
#include "js/binding.h"

class DUKSoapyWrapper : public js::ModuleWrapper {
public:
    static constexpr const char* kRecordName = "DUKSoapyWrapper";
    explicit DUKSoapyWrapper(JSTask* task) : js::ModuleWrapper(task) {}
    const js::ModuleDef& moduleDef() const override;
};
