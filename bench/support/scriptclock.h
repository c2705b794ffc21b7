// A microsecond clock for benchmark scripts: nowUs() in the heap of every task
// started with the installer (the scripts' own clocks count milliseconds).
#pragma once
#include <chrono>

#include "duktape.h"
#include "js/jstaskinstaller.h"

namespace bench {

inline duk_ret_t js_nowUs(duk_context* ctx) {
    const auto t = std::chrono::steady_clock::now().time_since_epoch();
    duk_push_number(ctx, std::chrono::duration<double, std::micro>(t).count());
    return 1;
}

class ScriptClockInstaller : public JSTaskInstaller {
public:
    void install(JSTask*, duk_context* heap) override {
        duk_push_c_function(heap, js_nowUs, 0);
        duk_put_global_string(heap, "nowUs");
    }
};

}  // namespace bench
