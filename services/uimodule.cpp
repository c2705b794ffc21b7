/*
 * Gives scripts a "UI" module whose functions never have an effect. hasGUI answers false, and
 * figure answers 0, or -1 when js::moduleOf finds no DUKUIWrapper for the context. Every other
 * name is bound to ui_nothing, and kUIDef joins them under the wrapper's record name.
 */
#include "services/uimodule.h"

namespace {

duk_ret_t ui_hasGUI(duk_context* ctx) {
    duk_push_false(ctx);
    return 1;
}

// A figure number: 0, as no figure is ever made (a title is read and ignored).
duk_ret_t ui_figure(duk_context* ctx) {
    if (!js::moduleOf<DUKUIWrapper>(ctx)) {
        duk_push_int(ctx, -1);
        return 1;
    }
    if (duk_get_top(ctx) > 0) (void)duk_get_string(ctx, 0);
    duk_push_int(ctx, 0);
    return 1;
}

// Returning 0 values makes each call bound here yield undefined in the script, whatever arguments
// it gets.
duk_ret_t ui_nothing(duk_context*) { return 0; }

// The all-null last entry ends the list.
const duk_function_list_entry kFunctions[] = {
    {"hasGUI", ui_hasGUI, 0},
    {"figure", ui_figure, DUK_VARARGS},
    {"plot", ui_nothing, 2},
    {"plotSamples", ui_nothing, 2},
    {"scale", ui_nothing, 3},
    {"centerMap", ui_nothing, 2},
    {"zoomMap", ui_nothing, 1},
    {"viewSat", ui_nothing, DUK_VARARGS},
    {"addPOI", ui_nothing, DUK_VARARGS},
    {"updatePOI", ui_nothing, DUK_VARARGS},
    {"removePOI", ui_nothing, DUK_VARARGS},
    {"inspect", ui_nothing, 1},
    {nullptr, nullptr, 0},
};

const js::ModuleDef kUIDef{"UI", DUKUIWrapper::kRecordName, kFunctions};

}  // namespace

const js::ModuleDef& DUKUIWrapper::moduleDef() const { return kUIDef; }
