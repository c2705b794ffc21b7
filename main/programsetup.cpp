/*
 * Builds the host extensions once per process, however many times setup_program is called.
 */
#include "main/programsetup.h"

#include <mutex>

#include "js/hostextensions.h"
#include "js/objects/scripttables.h"
#include "plugins/pluginsupport.h"

void setup_program() {
    static std::once_flag once;
    std::call_once(once, [] {
        HostExtensions extensions;
        install_script_tables(extensions);
        install_plugin_support(extensions);
        set_host_extensions(extensions);
    });
}
