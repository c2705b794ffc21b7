// The "Framing" module: NRZI encoding and decoding, and the G3RUH scrambler
// and descrambler over byte buffers (see dsp/linecoding.h). The scrambler
// state is a 136-byte plain buffer that scripts keep as the "mask" property
// of the object g3ruh_scrambler_init answers; each call checks it.
#pragma once
#include "js/binding.h"

class DUKFramingModule : public js::ModuleWrapper {
public:
    static constexpr const char* kRecordName = "DUKFramingModule";
    explicit DUKFramingModule(JSTask* task) : js::ModuleWrapper(task) {}
    const js::ModuleDef& moduleDef() const override;
};
