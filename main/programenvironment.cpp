// Linked into the test and benchmark programs: sets the program up before
// their main runs, as the program's own main does first.
#include "main/programsetup.h"

namespace {
struct ProgramEnvironment {
    ProgramEnvironment() { setup_program(); }
};
const ProgramEnvironment g_programEnvironment;
}  // namespace
