// The IQ file and queue entry points of "IQData" and "FloatData": loading and
// saving IQ files, saving real samples, and reading a block from a "JSIQQueue".
#include <string>

#include "js/jstask.h"
#include "js/objects/floatdata.h"
#include "js/objects/iqdata.h"
#include "js/objects/jsiqqueue.h"
#include "js/scriptvalues.h"
#include "js/sourceloader.h"
#include "sampledata/iqfiles.h"

namespace {

// The file a data path names: resolved by the task's script source when it
// resolves data paths, else used as given. False (errno ENAMETOOLONG) when
// the name to use is too long: it is refused, never cut to another name.
bool data_path(JSTask* task, const char* path, std::string* out) {
    SourceLoader* loader = task ? task->getSourceLoader() : nullptr;
    return resolve_script_path(loader && loader->resolvesDataPaths() ? loader : nullptr, path, out);
}

// The path argument at idx, or null when it is missing or empty. A text
// holding a zero byte names another file: null, and `refused` is set.
const char* path_arg(duk_context* ctx, duk_idx_t idx, bool* refused) {
    std::string text;
    *refused = duk_is_string(ctx, idx) && !js::argPath(ctx, idx, &text);
    const char* p = *refused ? nullptr : js::argString(ctx, idx);
    return p && *p ? p : nullptr;
}

}  // namespace

bool IQData::loadFromFile(const char* path) {
    if (!path || !*path) return false;
    if (m_name.empty()) m_name = std::string("FILE:") + path;
    std::string file;
    if (!data_path(task(), path, &file)) return false;
    bool clearOld = false;
    CpxBlock* b = load_iq_file(path, file.c_str(), &clearOld, task_stop_test(task()));
    if (b) {
        setBlock(b);
        return true;
    }
    if (clearOld) setBlock(nullptr);
    return false;
}

bool IQData::saveToFile(const char* path, bool append, int channel) {
    if (!path || !*path) return false;
    CpxBlock* b = getBlock(true);
    if (!b || !b->samples || !b->floatdata) return false;
    std::string file;
    if (!data_path(task(), path, &file)) return false;
    return save_iq_block(b, path, file.c_str(), append, channel, task_stop_test(task()));
}

bool FloatData::saveToFile(const char* path) {
    if (!path || !*path || !m_block || !m_block->samples) return false;
    std::string file;
    if (!data_path(task(), path, &file)) return false;
    return save_float_block_wav(m_block, file.c_str(), task_stop_test(task()));
}

duk_ret_t IQData::js_loadFromFile(duk_context* ctx) {
    bool refused = false;
    const char* path = path_arg(ctx, 0, &refused);
    duk_push_boolean(ctx, path && loadFromFile(path));
    return 1;
}

duk_ret_t IQData::js_saveToFile(duk_context* ctx) {
    bool refused = false;
    const char* path = path_arg(ctx, 0, &refused);
    if (refused) {
        duk_push_false(ctx);
        return 1;
    }
    if (!path) return 0;
    bool append = duk_get_top(ctx) == 2 && duk_to_int(ctx, 1) != 0;
    duk_push_boolean(ctx, saveToFile(path, append, 1));
    return 1;
}

duk_ret_t IQData::js_appendToFile(duk_context* ctx) {
    bool refused = false;
    const char* path = path_arg(ctx, 0, &refused);
    if (refused) {
        duk_push_false(ctx);
        return 1;
    }
    if (!path) return 0;
    int channel = duk_get_top(ctx) == 2 ? duk_to_int(ctx, 1) : 0;
    duk_push_boolean(ctx, saveToFile(path, true, channel));
    return 1;
}

duk_ret_t IQData::js_readFromQueue(duk_context* ctx) {
    IQData* me = self(ctx);
    JSIQQueue* handle = JSIQQueue::fromStack(ctx, 0);
    IQQueue* q = handle ? handle->getQueue() : nullptr;
    if (!me || !q) {
        duk_push_false(ctx);
        return 1;
    }
    duk_push_boolean(ctx, me->readFromQueue(q->getSampleQueue()));
    return 1;
}

duk_ret_t FloatData::js_saveToFile(duk_context* ctx) {
    bool refused = false;
    const char* path = path_arg(ctx, 0, &refused);
    if (refused) {
        duk_push_false(ctx);
        return 1;
    }
    if (!path) return 0;
    duk_push_boolean(ctx, saveToFile(path));
    return 1;
}
