// The radio tests use the test radio only: SoapySDR searches the build tree's
// module folder and an empty root, set before the library's first call.
#include <cstdlib>

namespace {
struct SimRadioEnvironment {
    SimRadioEnvironment() {
#ifdef ORV_SIMRADIO_DIR
        setenv("SOAPY_SDR_PLUGIN_PATH", ORV_SIMRADIO_DIR, 1);
        setenv("SOAPY_SDR_ROOT", ORV_SIMRADIO_ROOT, 1);
#endif
    }
};
const SimRadioEnvironment g_simRadioEnvironment;
}  // namespace
