#include "js/objects/framingmodule.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp/linecoding.h"
#include "js/objects/modemresult.h"

namespace {

// Pushes a new plain buffer with the bytes.
void push_bytes(duk_context* ctx, const std::vector<uint8_t>& bytes) {
    void* p = duk_push_fixed_buffer(ctx, bytes.size());
    memcpy(p, bytes.data(), bytes.size());
}

// Copies a non-empty buffer argument; false (0 pushed) otherwise.
bool input_bytes(duk_context* ctx, duk_idx_t idx, std::vector<uint8_t>* out) {
    const uint8_t* bytes = nullptr;
    size_t n = 0;
    if (!modem::bufferArg(ctx, idx, &bytes, &n) || n == 0) {
        duk_push_int(ctx, 0);
        return false;
    }
    out->assign(bytes, bytes + n);
    return true;
}

duk_ret_t nrzi(duk_context* ctx, bool encode) {
    std::vector<uint8_t> in;
    if (!input_bytes(ctx, 0, &in)) return 1;
    std::vector<uint8_t> out(in.size());
    if (encode) {
        nrzi_encode_bytes(in.data(), out.data(), in.size());
    } else {
        nrzi_decode_bytes(in.data(), out.data(), in.size());
    }
    push_bytes(ctx, out);
    return 1;
}

duk_ret_t framing_nrzi_encode(duk_context* ctx) { return nrzi(ctx, true); }
duk_ret_t framing_nrzi_decode(duk_context* ctx) { return nrzi(ctx, false); }

// g3ruh_scrambler_init(maskText): {mask: <136-byte state>}.
duk_ret_t framing_scrambler_init(duk_context* ctx) {
    const char* text = duk_require_string(ctx, 0);
    const long v = strtol(text, nullptr, 10);
    const ScramblerState st = g3ruh_parse_mask(static_cast<uint32_t>(static_cast<unsigned long>(v)));
    duk_push_object(ctx);
    void* p = duk_push_fixed_buffer(ctx, kScramblerStateBytes);
    memcpy(p, &st, kScramblerStateBytes);
    duk_put_prop_string(ctx, -2, "mask");
    return 1;
}

// g3ruh_scramble(state, data) / g3ruh_descramble(state, data). The state's
// register advances in its buffer. A state buffer that is not 136 bytes, or
// whose tap count or taps are out of range, answers 0, as empty data does.
duk_ret_t scramble(duk_context* ctx, bool forward) {
    std::vector<uint8_t> in;
    if (!duk_is_object(ctx, 0) || duk_is_buffer_data(ctx, 0)) {
        duk_push_int(ctx, 0);
        return 1;
    }
    duk_get_prop_string(ctx, 0, "mask");
    // Only a plain buffer: a buffer object's view could be resized under us.
    duk_size_t size = 0;
    void* p = duk_is_buffer(ctx, -1) ? duk_get_buffer(ctx, -1, &size) : nullptr;
    if (!p || size != kScramblerStateBytes) {
        duk_push_int(ctx, 0);
        return 1;
    }
    ScramblerState st;
    memcpy(&st, p, sizeof(st));
    if (!g3ruh_state_valid(st)) {
        duk_push_int(ctx, 0);
        return 1;
    }
    if (!input_bytes(ctx, 1, &in)) return 1;
    std::vector<uint8_t> out(in.size());
    if (forward) {
        g3ruh_scramble_bytes(&st, in.data(), out.data(), in.size());
    } else {
        g3ruh_descramble_bytes(&st, in.data(), out.data(), in.size());
    }
    memcpy(p, &st, sizeof(st));
    push_bytes(ctx, out);
    return 1;
}

duk_ret_t framing_scramble(duk_context* ctx) { return scramble(ctx, true); }
duk_ret_t framing_descramble(duk_context* ctx) { return scramble(ctx, false); }

const duk_function_list_entry kFunctions[] = {
    {"nrzi_encode", framing_nrzi_encode, 1},
    {"nrzi_decode", framing_nrzi_decode, 1},
    {"g3ruh_scrambler_init", framing_scrambler_init, 1},
    {"g3ruh_scramble", framing_scramble, 2},
    {"g3ruh_descramble", framing_descramble, 2},
    {nullptr, nullptr, 0},
};

const js::ModuleDef kDef{"Framing", DUKFramingModule::kRecordName, kFunctions};

}  // namespace

const js::ModuleDef& DUKFramingModule::moduleDef() const { return kDef; }
