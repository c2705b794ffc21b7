// The IQ file and queue entry points of "IQData" and "FloatData": loading and
// saving IQ files, saving real samples, and reading a block from a "JSIQQueue".
// They answer false until the IQ file readers and writers and the named
// queues are built in; the queue transfer itself is IQData::readFromQueue.
#include "js/objects/floatdata.h"
#include "js/objects/iqdata.h"

bool IQData::loadFromFile(const char* path) { return false; }

bool IQData::saveToFile(const char* path, bool append, int channel) { return false; }

bool FloatData::saveToFile(const char* path) { return false; }

duk_ret_t IQData::js_loadFromFile(duk_context* ctx) {
    duk_push_false(ctx);
    return 1;
}

duk_ret_t IQData::js_saveToFile(duk_context* ctx) {
    duk_push_false(ctx);
    return 1;
}

duk_ret_t IQData::js_appendToFile(duk_context* ctx) {
    duk_push_false(ctx);
    return 1;
}

duk_ret_t IQData::js_readFromQueue(duk_context* ctx) {
    duk_push_false(ctx);
    return 1;
}

duk_ret_t FloatData::js_saveToFile(duk_context* ctx) {
    duk_push_false(ctx);
    return 1;
}
