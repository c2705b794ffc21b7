// The fixed-frequency spectrum command of the instrument server; so far it
// only reports the frequency pair it is given.
#pragma once
#include "radio/instrumentcommand.h"

class SpectrumCommand : public InstrumentCommand {
public:
    void abort() override;
    // ":SENSE:FREQUENCY:FIX <a> <b>" prints the pair; other lines do nothing.
    void handleLine(std::string line) override;
};
