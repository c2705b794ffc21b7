// A command object of the instrument server: it receives the lines of the
// command it stands for, and an abort.
#pragma once
#include <string>

class InstrumentCommand {
public:
    virtual ~InstrumentCommand() = default;
    virtual void abort() = 0;
    virtual void handleLine(std::string line) = 0;
};
