// The benchmarks' radios: the project's test radio only, from the build tree
// beside the benchmark programs, with SoapySDR kept away from system modules.
#pragma once

namespace bench {

// Sets SOAPY_SDR_PLUGIN_PATH and SOAPY_SDR_ROOT unless the caller did.
void useTestRadio();

}  // namespace bench
