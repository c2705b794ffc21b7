// The serialised block (little-endian, packed) and its upload over HTTP.
//
//   0  u32 tag 1          4  i64 centre frequency   12 i64 timestamp
//   20 u64 sample rate    28 u32 n                  32 u8  GPS fix
//   33 f64 latitude       41 f64 longitude          49 f64 altitude
//   57 u32 tag 2          61 n x (f32 I, f32 Q)     61+8n u32 L, then L bytes of attribute
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diag.h"
#include "js/jstask.h"
#include "js/objects/iqdata.h"
#include "js/vmsystem.h"

// put and get copy values in host byte order, so the little-endian layout holds only on such
// hosts; anywhere else the build stops here.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the serialised block is written in host order");

namespace {

// 4 + 8 + 8 + 8 + 4 + 1 + 8 + 8 + 8 + 4 bytes: every field before the samples.
constexpr uint64_t kHeaderSize = 61;  // up to the samples
constexpr uint32_t kTag1 = 1;
constexpr uint32_t kTag2 = 2;

// memcpy writes without alignment demands, which the packed layout needs: the latitude sits at
// offset 33.
template <class T>
void put(char*& p, T v) {
    memcpy(p, &v, sizeof(T));
    p += sizeof(T);
}

// Does no bounds check; deserialize checks each field's end against size before calling it.
template <class T>
T get(const char* bytes, uint64_t offset) {
    T v;
    memcpy(&v, bytes + offset, sizeof(T));
    return v;
}

const char* const kDeserializeSig = "static CpxBlock* IQData::deserialize(char*, uint64_t)";

// Logs fmt with the method signature, frees the partly filled block and returns null, so failure
// paths can return its result directly.
CpxBlock* refuse(CpxBlock* b, const char* fmt) {
    diag_err(fmt, kDeserializeSig);
    free_cpx_block(b);
    return nullptr;
}

}  // namespace

SerializedBlock* IQData::serialize(const CpxBlock* block) {
    if (!block || !block->floatdata) return nullptr;
    // A block without samples is written with n = 0, whatever its length says.
    const uint32_t n = block->samples ? block->length : 0;
    const uint64_t attrLen = block->attribute ? strlen(block->attribute) : 0;
    // The attribute length must fit the u32 L field.
    if (attrLen > UINT32_MAX) return nullptr;
    // With 1024 samples and a three-byte attribute: 61 + 8192 + 4 + 3 = 8260 bytes.
    const uint64_t size = kHeaderSize + 8ull * n + 4 + attrLen;
    if (size > SIZE_MAX) return nullptr;
    SerializedBlock* s = static_cast<SerializedBlock*>(malloc(sizeof(SerializedBlock)));
    if (!s) return nullptr;
    s->size = size;
    s->bytes = static_cast<char*>(malloc(static_cast<size_t>(size)));
    if (!s->bytes) {
        free(s);
        return nullptr;
    }
    char* p = s->bytes;
    put<uint32_t>(p, kTag1);
    put<int64_t>(p, block->centerFrequency);
    put<int64_t>(p, block->timestamp);
    put<uint64_t>(p, block->sampleRate);
    put<uint32_t>(p, n);
    put<uint8_t>(p, block->gpsFix ? 1 : 0);
    put<double>(p, block->latitude);
    put<double>(p, block->longitude);
    put<double>(p, block->altitude);
    put<uint32_t>(p, kTag2);
    if (n > 0) {
        memcpy(p, block->samples, static_cast<size_t>(n) * sizeof(TYPECPX));
        p += static_cast<size_t>(n) * sizeof(TYPECPX);
    }
    // The attribute is written without its terminating zero; L alone marks its end.
    put<uint32_t>(p, static_cast<uint32_t>(attrLen));
    if (attrLen > 0) memcpy(p, block->attribute, static_cast<size_t>(attrLen));
    return s;
}

CpxBlock* IQData::deserialize(char* bytes, uint64_t size) {
    // The first tag is checked before anything is allocated.
    if (!bytes || size < 4) return refuse(nullptr, "%s data too short #1\n");
    if (get<uint32_t>(bytes, 0) != kTag1) return refuse(nullptr, "%s Version magic not valid\n");
    // calloc leaves every field zero, so fields not yet read, samples and attribute among them,
    // are zero when refuse frees the block.
    CpxBlock* b = static_cast<CpxBlock*>(calloc(1, sizeof(CpxBlock)));
    if (!b) return nullptr;
    if (size < 12) return refuse(b, "%s data too short #1\n");
    b->centerFrequency = get<int64_t>(bytes, 4);
    if (size < 20) return refuse(b, "%s data too short #2\n");
    b->timestamp = get<int64_t>(bytes, 12);
    if (size < 28) return refuse(b, "%s data too short #3\n");
    b->sampleRate = get<uint64_t>(bytes, 20);
    if (size < 32) return refuse(b, "%s data too short #4\n");
    const uint32_t n = get<uint32_t>(bytes, 28);
    if (size < 33) return refuse(b, "%s data too short #4\n");
    b->gpsFix = get<uint8_t>(bytes, 32) ? 1 : 0;
    if (size < 41) return refuse(b, "%s data too short #4\n");
    b->latitude = get<double>(bytes, 33);
    if (size < 49) return refuse(b, "%s data too short #4\n");
    b->longitude = get<double>(bytes, 41);
    if (size < 57) return refuse(b, "%s data too short #4\n");
    b->altitude = get<double>(bytes, 49);
    if (size < kHeaderSize) return refuse(b, "%s data too short #1\n");
    if (get<uint32_t>(bytes, 57) != kTag2) return refuse(b, "%s Version magic #2 not valid\n");
    const uint64_t sampleBytes = 8ull * n;  // at most 2^35: no overflow in 64 bits
    // size is at least 61 here, so the subtraction cannot wrap, and it avoids adding sampleBytes
    // to the header size.
    if (size - kHeaderSize < sampleBytes) return refuse(b, "%s data too short #1\n");
    b->channels = 1;
    b->capacity = n;
    b->length = n;
    b->id = 0;
    b->floatdata = 1;
    if (n > 0) {
        b->samples = alloc_sample_buffer(static_cast<size_t>(sampleBytes));
        if (!b->samples) {
            free_cpx_block(b);
            return nullptr;
        }
        memcpy(b->samples, bytes + kHeaderSize, static_cast<size_t>(sampleBytes));
    }
    // With 8260 bytes and n = 1024, 7 bytes remain: 4 for L and 3 of attribute. L itself is not
    // read; the attribute is every byte after it.
    const uint64_t rest = size - kHeaderSize - sampleBytes;
    if (rest < 4) return refuse(b, "%s data too short #1\n");
    if (rest > 4) {
        const uint64_t attrLen = rest - 4;
        // One extra byte holds the terminating zero added below.
        b->attribute = static_cast<char*>(malloc(static_cast<size_t>(attrLen) + 1));
        if (!b->attribute) {
            free_cpx_block(b);
            return nullptr;
        }
        memcpy(b->attribute, bytes + kHeaderSize + sampleBytes + 4, static_cast<size_t>(attrLen));
        b->attribute[attrLen] = '\0';
    }
    return b;
}

bool IQData::httpPost(const char* url) {
    if (!url || !m_block || !m_block->samples) return false;
    // serialize refuses data that is not float, so integer samples are converted first.
    if (!m_block->floatdata && !convertIDataFloat(0)) return false;
    SerializedBlock* s = serialize(m_block);
    if (!s) return false;
    // The upload ends when the task is killed.
    bool ok = VMSystem::instance().performHTTPUpload(url, s->bytes, static_cast<size_t>(s->size),
                                                     task_stop_test(task()));
    // The serialised copy is freed whether or not the upload succeeded.
    free_serialized_block(s);
    return ok;
}

duk_ret_t IQData::js_httpPost(duk_context* ctx) {
    if (duk_get_top(ctx) == 0) return 0;
    const char* url = duk_is_string(ctx, 0) ? duk_get_string(ctx, 0) : nullptr;
    // A missing, non-string or empty URL throws; with no arguments at all the method answers
    // undefined.
    if (!url || !*url) js::throwString(ctx, "%s::httpPost() error check parameters.", "IQData");
    duk_push_boolean(ctx, httpPost(url));
    return 1;
}
