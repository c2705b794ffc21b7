#include "js/hostextensions.h"

namespace {
HostExtensions& extensions() {
    static HostExtensions* e = new HostExtensions();  // read by task threads to the end
    return *e;
}
}  // namespace

void set_host_extensions(const HostExtensions& e) { extensions() = e; }

const HostExtensions& host_extensions() { return extensions(); }
