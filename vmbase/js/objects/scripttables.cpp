/*
 * The tables of script classes and modules a task gets: install_script_tables stores the two
 * install functions in the host's extensions, and the host later calls them with a task and its
 * heap. They then build each class holder and each module wrapper in table order and keep them in
 * the ScriptInstallation. The name lists walk the same tables, so they match what gets installed.
 */
#include "js/objects/scripttables.h"

#include "js/objects/ampmodem.h"
#include "js/objects/dspmodule.h"
#include "js/objects/floatdata.h"
#include "js/objects/framingmodule.h"
#include "js/objects/fskmodem.h"
#include "js/objects/gmskmodem.h"
#include "js/objects/iqdata.h"
#include "js/objects/jafsk.h"
#include "js/objects/jax25.h"
#include "js/objects/jnbfm.h"
#include "js/objects/jresampler.h"
#include "js/objects/jsddc.h"
#include "js/objects/jshub.h"
#include "js/objects/jsatellite.h"
#include "js/objects/jsiqqueue.h"
#include "js/objects/jsradio.h"
#include "js/objects/qpskmodem.h"
#include "js/objects/queuesmodule.h"
#include "js/objects/satobserver.h"
#include "js/objects/soapymodule.h"
#include "js/objects/tlemodule.h"
#include "js/objects/sharedmap.h"
#include "js/objects/udpendpoint.h"
#include "js/systemmodule.h"
#include "services/iomodule.h"
#include "services/jsqlite.h"
#include "services/jsserialport.h"
#include "services/uimodule.h"

namespace {

// Gives each class entry a maker of one signature, so the table can hold plain function pointers
// for different types.
template <class T>
js::ClassHolderBase* make_holder(JSTask* task, duk_context* ctx) {
    return new js::ClassHolder<T>(task, ctx);
}

template <class W>
js::ModuleWrapper* make_wrapper(JSTask* task) {
    return new W(task);
}

// One row of the class table: the script name and the maker of its holder. A null maker makes the
// install and name functions skip the row.
struct ClassEntry {
    const char* name;
    js::ClassHolderBase* (*make)(JSTask*, duk_context*);
};

struct ModuleEntry {
    const char* name;
    js::ModuleWrapper* (*make)(JSTask*);
};

// Installed in this order; an entry without a maker is not built into this program.
// "JSpectrumBlock" and "ChangeDetector" (jspectrumblock.h, changedetector.h) are
// built but a task does not install them: they have no entry here, and hosts
// that want them build their holders themselves.
const ClassEntry kClasses[] = {
    {"SharedMap", make_holder<SharedMap>},
    {"IQData", make_holder<IQData>},
    {"FloatData", make_holder<FloatData>},
    {"JSRadio", make_holder<JSRadio>},
    {"UDPEndpoint", make_holder<JUdEndpoint>},
    {"Satellite", make_holder<JSatellite>},
    {"Observer", make_holder<SatObserver>},
    {"Hub", make_holder<JHub>},
    {"JSIQQueue", make_holder<JSIQQueue>},
    {"DDC", make_holder<JSDDC>},
    {"Resampler", make_holder<JResampler>},
    {"GMSKModem", make_holder<GMSKModem>},
    {"QPSKModem", make_holder<QPSKModem>},
    {"FSKModem", make_holder<FSKModem>},
    {"AFSKModem", make_holder<JAFSK>},
    {"AX25", make_holder<jAX25>},
    {"NBFM", make_holder<JNbfm>},
    {"AMPModem", make_holder<AMPModem>},
    {"SQLite", make_holder<JSQLite>},
    {"SerialPort", make_holder<JSSerialPort>},
};

const ModuleEntry kModules[] = {
    {"System", make_wrapper<DUKSystemWrapper>},
    {"DSP", make_wrapper<DUKDspWrapper>},
    {"Soapy", make_wrapper<DUKSoapyWrapper>},
    {"IO", make_wrapper<DUKIOWrapper>},
    {"UI", make_wrapper<DUKUIWrapper>},
    {"TLE", make_wrapper<DUKTLEWrapper>},
    {"Queues", make_wrapper<DUKQueuesWrapper>},
    {"Framing", make_wrapper<DUKFramingModule>},
};

}  // namespace

void install_script_classes(JSTask* task, duk_context* ctx, ScriptInstallation& out) {
    // Holders are only constructed and stored here, while the module wrappers below also need
    // install(ctx) on the heap.
    for (const ClassEntry& e : kClasses) {
        if (e.make) out.holders.push_back(e.make(task, ctx));
    }
}

void install_script_modules(JSTask* task, duk_context* ctx, ScriptInstallation& out) {
    for (const ModuleEntry& e : kModules) {
        if (!e.make) continue;
        // Each wrapper is made, installed on the heap and then recorded, so out.wrappers lists
        // wrappers in installation order.
        js::ModuleWrapper* w = e.make(task);
        w->install(ctx);
        out.wrappers.push_back(w);
    }
}

// Filtering on make keeps this list in the same order, and with the same entries, as the holders
// install_script_classes builds.
std::vector<const char*> script_class_names() {
    std::vector<const char*> names;
    for (const ClassEntry& e : kClasses)
        if (e.make) names.push_back(e.name);
    return names;
}

std::vector<const char*> script_module_names() {
    std::vector<const char*> names;
    for (const ModuleEntry& e : kModules)
        if (e.make) names.push_back(e.name);
    return names;
}

// Nothing is installed here; the host calls the stored functions once it has a task and a heap.
void install_script_tables(HostExtensions& extensions) {
    extensions.installClasses = install_script_classes;
    extensions.installModules = install_script_modules;
}
