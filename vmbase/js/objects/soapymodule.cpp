/*
 * The script "Soapy" module: makeDevice({query, settings, device_id or device_name}) opens a
 * SoapySDR radio, or reuses the registry's device under the same key, and pushes a JSRadio bound
 * to it. It returns undefined without a task, an options object or a query.
 */
#include "js/objects/soapymodule.h"

#include <cstdio>
#include <memory>
#include <string>

#include "js/jstask.h"
#include "js/objects/jsradio.h"
#include "js/scriptvalues.h"
#include "radio/radiodevicefactory.h"
#include "radio/soapyradio.h"

namespace {

// The text of a string property of the object at idx, or null.
const char* string_prop(duk_context* ctx, duk_idx_t idx, const char* key, std::string* out) {
    if (!duk_has_prop_string(ctx, idx, key)) return nullptr;
    return js::optString(ctx, idx, key, out) ? out->c_str() : nullptr;
}

duk_ret_t js_makeDevice(duk_context* ctx) {
    JSTask* task = js::taskOf(ctx, true);
    if (!task || !duk_is_object(ctx, 0) || !duk_has_prop_string(ctx, 0, "query")) return 0;

    duk_get_prop_string(ctx, 0, "query");
    // query and settings are coerced to text, so a number is accepted too.
    const std::string query = duk_to_string(ctx, -1);
    duk_pop(ctx);
    std::string settingsText;
    const char* settings = nullptr;
    if (duk_has_prop_string(ctx, 0, "settings")) {
        duk_get_prop_string(ctx, 0, "settings");
        settingsText = duk_to_string(ctx, -1);
        duk_pop(ctx);
        settings = settingsText.c_str();
    }
    std::string nameText;
    const char* name = string_prop(ctx, 0, "device_id", &nameText);
    // device_id wins; device_name is read only when device_id gives no string.
    if (!name) name = string_prop(ctx, 0, "device_name", &nameText);

    std::unique_ptr<SoapyRadio> opened(new SoapyRadio(query.c_str(), settings, name));
    std::shared_ptr<RadioDevice> device;
    if (opened->isValid()) {
        // Registered by its opening: the registry owns it now.
        SoapyRadio* raw = opened.release();
        device = RadioDeviceFactory::instance().findDevice(raw->getKey());
    } else {
        // A failed open may still match a device opened earlier under the same key, which is then
        // reused instead of an error being printed.
        device = RadioDeviceFactory::instance().findDevice(opened->getKey());
        if (!device) {
            const std::string line = "Error : Soapy device [query=" + query + "] cannot be opened.\n";
            task->outputText(line.c_str());
            return 0;
        }
    }
    if (!device) return 0;
    // The failed attempt is destroyed only after its key was used for the registry lookup.
    opened.reset();
    JSRadio* radio = JSRadio::push(ctx, task);
    radio->setDevice(device);
    return 1;
}

const duk_function_list_entry kFunctions[] = {
    {"makeDevice", js_makeDevice, 1},
    {nullptr, nullptr, 0},
};

const js::ModuleDef kSoapyDef{"Soapy", "DUKSoapyWrapper", kFunctions};

}  // namespace

const js::ModuleDef& DUKSoapyWrapper::moduleDef() const { return kSoapyDef; }
