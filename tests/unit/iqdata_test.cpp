// Native operations of IQData and FloatData.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "js/jstask.h"
#include "js/objects/floatdata.h"
#include "js/objects/iqdata.h"
#include "testsupport.h"

namespace {

// Channels are stored one after the other, so sample i of channel k holds (k·n + i, −(k·n + i));
// with n = 10, channel 3 starts at 20.
CpxBlock* ramp_block(uint32_t n, uint32_t channels = 1) {
    CpxBlock* b = new_cpx_block(n, channels);
    b->length = n;
    for (uint32_t i = 0; i < n * channels; i++) b->cpx()[i] = TYPECPX{float(i), -float(i)};
    return b;
}

// Builds a 16-bit block with interleaved I/Q, 4 bytes per complex sample; floatdata 0 marks it as
// integer data. Pair j holds (j, −j), so channel k starts at pair k·n.
CpxBlock* cs16_ramp(uint32_t n, uint32_t channels) {
    CpxBlock* b = new_cpx_block(0, channels);
    b->floatdata = 0;
    b->samples = alloc_sample_buffer(size_t(n) * channels * 4);
    int16_t* p = b->cs16();
    for (uint32_t i = 0; i < n * channels; i++) {
        p[2 * i] = int16_t(i);
        p[2 * i + 1] = int16_t(-int(i));
    }
    // Length equals capacity, so the block is full, which the conversion tests rely on.
    b->length = b->capacity = n;
    b->fullScale = 1.0f;
    return b;
}

}  // namespace

TEST(IQDataNative, SetLengthAndChannels) {
    IQData iq(nullptr, nullptr);
    EXPECT_EQ(iq.getLength(), 0u);
    EXPECT_EQ(iq.getChannelCount(), 1u);
    ASSERT_TRUE(iq.setLength(4));
    EXPECT_EQ(iq.getLength(), 4u);
    EXPECT_GT(iq.getTimestamp(), 0);
    // Channels are one-based here; index 3 lies past the later shrink to 2, and that value is lost
    // once the block grows.
    iq.setSample(3, 1, TYPECPX{7, 8});
    ASSERT_TRUE(iq.setLength(2));
    // Shrinking keeps the buffer, so capacity stays 4.
    EXPECT_EQ(iq.getBlock()->capacity, 4u);
    ASSERT_TRUE(iq.setLength(5));  // grows into a new zero-filled buffer
    EXPECT_EQ(iq.getBlock()->capacity, 5u);
    EXPECT_EQ(iq.getSample(3, 1).re, 0.0f);

    // Refused sizes leave the block as it is.
    for (int64_t bad : {int64_t(-1), int64_t(kMaxBlockSamples) + 1, int64_t(1) << 40}) {
        EXPECT_FALSE(iq.setLength(bad)) << bad;
        EXPECT_EQ(iq.getLength(), 5u);
    }

    // A multi-channel block that is cut or grown holds its first channel only.
    IQData multi(nullptr, nullptr);
    // With 10 samples × 3 channels, a cut to 4 keeps values 0..3 of the first channel; a growth to
    // 12 keeps 0..9 and zero-fills 10 and 11.
    multi.setBlock(ramp_block(10, 3));
    ASSERT_TRUE(multi.setLength(4));
    EXPECT_EQ(multi.getChannelCount(), 1u);
    EXPECT_EQ(multi.getSample(3, 1).re, 3.0f);
    multi.setBlock(ramp_block(10, 3));
    ASSERT_TRUE(multi.setLength(12));
    EXPECT_EQ(multi.getChannelCount(), 1u);
    EXPECT_EQ(multi.getSample(9, 1).re, 9.0f);
    EXPECT_EQ(multi.getSample(10, 1).re, 0.0f);
}

TEST(IQDataNative, OneBasedChannelsReachEveryChannel) {
    IQData iq(nullptr, nullptr);
    iq.setBlock(ramp_block(10, 3));  // channel k starts at 10k
    struct Case {
        int channel;
        float first;  // -1: not accepted
    } cases[] = {{-5, 0}, {0, 0}, {1, 0}, {2, 10}, {3, 20}, {4, -1}};
    for (const Case& c : cases) {
        FloatBlock* f = iq.getRealBlock(c.channel);
        if (c.first < 0) {
            EXPECT_EQ(f, nullptr) << c.channel;
            EXPECT_EQ(iq.getSample(0, c.channel).re, 0.0f);
            continue;
        }
        ASSERT_NE(f, nullptr) << c.channel;
        EXPECT_EQ(f->length, 10u);
        EXPECT_EQ(f->samples[0], c.first);
        EXPECT_EQ(f->samples[9], c.first + 9);
        // The imaginary part is the negated ramp value, e.g. −(20+9) for channel 3.
        EXPECT_EQ(iq.getSample(9, c.channel).im, -(c.first + 9));
        free_float_block(f);
    }
    // Zero-based rms: channel 2 is the last one.
    EXPECT_GT(iq.rms(2), iq.rms(1));
    // rms takes a zero-based index, unlike getSample, so 3 and −1 fall outside the three channels
    // and answer 0.
    EXPECT_EQ(iq.rms(3), 0.0);
    EXPECT_EQ(iq.rms(-1), 0.0);
}

TEST(IQDataNative, ConvertsEachChannelOfSixteenBitBlock) {
    IQData iq(nullptr, nullptr);
    iq.setBlock(cs16_ramp(6, 2));  // channel 1 starts at pair 6
    // Only the first 4 samples of each channel are converted: channel 2 reads pairs 6..9, so its
    // sample 0 is 6 and its sample 3 has im −9, and the capacity shrinks to 4.
    ASSERT_TRUE(iq.convertIDataFloat(4));
    CpxBlock* b = iq.getBlock();
    EXPECT_EQ(b->floatdata, 1);
    EXPECT_EQ(b->length, 4u);
    EXPECT_EQ(b->capacity, 4u);
    EXPECT_EQ(b->channels, 2u);
    EXPECT_EQ(iq.getSample(3, 1).re, 3.0f);
    EXPECT_EQ(iq.getSample(0, 2).re, 6.0f);  // first sample of the second channel
    EXPECT_EQ(iq.getSample(3, 2).im, -9.0f);

    IQData whole(nullptr, nullptr);
    whole.setBlock(cs16_ramp(6, 1));
    // getBlock(true) converts the whole 16-bit block and keeps all 6 samples.
    EXPECT_EQ(whole.getBlock(true)->length, 6u);
    EXPECT_EQ(whole.getSample(5, 1).re, 5.0f);
}

TEST(IQDataNative, SetFromIQDataAndAppend) {
    CpxBlock* src = ramp_block(100, 2);
    src->attribute = strdup("\"tag\"");
    src->sampleRate = 48000;
    src->gpsFix = 1;
    IQData part(nullptr, nullptr);
    // Zero-based channel 1 of src starts at 100, so offset 10 gives 110 first, and 100 − 10 = 90
    // samples remain; gpsFix is not carried over, and the attribute is duplicated rather than
    // shared.
    part.setFromIQData(src, 10, 0xFFFFFFFFu, 1, 0);  // huge count: only what is there
    CpxBlock* b = part.getBlock();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->length, 90u);
    EXPECT_EQ(b->capacity, 90u);
    EXPECT_EQ(b->channels, 1u);
    EXPECT_EQ(b->cpx()[0].re, 110.0f);
    EXPECT_EQ(b->sampleRate, 48000u);
    EXPECT_EQ(b->gpsFix, 0);
    EXPECT_STREQ(b->attribute, "\"tag\"");
    EXPECT_NE(b->attribute, src->attribute);

    IQData beyond(nullptr, nullptr);
    // Offset 101 is past the 100 samples, and channel 2 does not exist among two zero-based
    // channels; both leave no block.
    beyond.setFromIQData(src, 101, 10, 0, 0);
    EXPECT_EQ(beyond.getBlock(), nullptr);
    beyond.setFromIQData(src, 0, 10, 2, 0);  // no such channel
    EXPECT_EQ(beyond.getBlock(), nullptr);

    // Appending to an empty object copies the first channel of the other.
    IQData joined(nullptr, nullptr);
    ASSERT_TRUE(joined.append(src));
    EXPECT_EQ(joined.getLength(), 100u);
    EXPECT_EQ(joined.getChannelCount(), 1u);
    ASSERT_TRUE(joined.append(part.getBlock()));
    EXPECT_EQ(joined.getLength(), 190u);
    // Sample 100 is the first of part, 110; after self-append the last, 379, is part's last, 110 +
    // 89 = 199.
    EXPECT_EQ(joined.getSample(100, 1).re, 110.0f);
    ASSERT_TRUE(joined.append(joined.getBlock()));  // with itself
    EXPECT_EQ(joined.getLength(), 380u);
    EXPECT_EQ(joined.getSample(379, 1).re, 199.0f);

    // A 16-bit block is converted while it is appended; the source stays 16-bit.
    CpxBlock* raw = cs16_ramp(4, 1);
    // The 4 raw samples 0..3 land at 380..383.
    ASSERT_TRUE(joined.append(raw));
    EXPECT_EQ(joined.getSample(383, 1).re, 3.0f);
    EXPECT_EQ(raw->floatdata, 0);
    free_cpx_block(raw);
    free_cpx_block(src);
}

TEST(IQDataNative, FreqShiftZeroSettlesAtSqrtOfRenormalisation) {
    IQData iq(nullptr, nullptr);
    CpxBlock* b = new_cpx_block(200, 1);
    b->length = 200;
    b->sampleRate = 1000;
    b->centerFrequency = 1000;
    for (uint32_t i = 0; i < 200; i++) b->cpx()[i] = TYPECPX{1.0f, 0.0f};
    iq.setBlock(b);
    iq.freqShift(1, 0.0);
    // With a zero shift, samples 0 and 1 stay at 1, sample 2 becomes 0.95 and the tail approaches
    // √0.95, which is the behaviour this test pins.
    EXPECT_FLOAT_EQ(b->cpx()[0].re, 1.0f);
    EXPECT_FLOAT_EQ(b->cpx()[1].re, 1.0f);
    EXPECT_FLOAT_EQ(b->cpx()[2].re, 0.95f);
    EXPECT_NEAR(b->cpx()[199].re, std::sqrt(0.95), 1e-5);
    iq.freqShift(1, -250.7);
    // The centre moves by the integer part of the shift: 1000 − 250 = 750.
    EXPECT_EQ(iq.getCenterFrequency(), 1000 - 250);
    // A NaN shift changes neither the centre nor the samples.
    iq.freqShift(1, NAN);  // ignored
    EXPECT_EQ(iq.getCenterFrequency(), 750);
    EXPECT_FALSE(std::isnan(b->cpx()[5].re));
}

// The level of constant samples in dB: 9.03 at unit magnitude, whatever the
// phase, and 6.02 dB for each doubling of the amplitude.
TEST(IQDataNative, RmsOfConstantSamples) {
    struct Case {
        TYPECPX sample;
        double db;
    } cases[] = {
        {{1.0f, 0.0f}, 9.030899869919436},
        {{0.0f, -1.0f}, 9.030899869919436},
        {{0.6f, 0.8f}, 9.030899869919436},
        {{0.5f, 0.0f}, 3.010299956639812},
        {{2.0f, 0.0f}, 15.051499783199061},
    };
    for (const Case& c : cases) {
        IQData iq(nullptr, nullptr);
        iq.setLength(64);
        for (uint32_t i = 0; i < 64; i++) iq.setSample(i, 1, c.sample);
        // Index 0 is the first channel (zero-based), and an object without samples answers 0.
        EXPECT_NEAR(iq.rms(0), c.db, 1e-6) << c.sample.re << "," << c.sample.im;
    }
    IQData none(nullptr, nullptr);
    EXPECT_EQ(none.rms(0), 0.0);
}

TEST(IQDataNative, SpectrumSegmentsAndRefusals) {
    IQData iq(nullptr, nullptr);
    iq.setLength(1000);
    std::vector<float> a(2048), mx(2048), mn(2048);
    int iterations = -1;
    ASSERT_TRUE(iq.powerSpectrum(a.data(), mx.data(), mn.data(), 256, &iterations, 0, 0));
    // With 1000 samples and 256 bins the test expects 4 segments; a sixth argument of 300 lowers
    // this to 2.
    EXPECT_EQ(iterations, 4);
    ASSERT_TRUE(iq.powerSpectrum(a.data(), mx.data(), mn.data(), 256, &iterations, 300, 0));
    EXPECT_EQ(iterations, 2);
    // A size larger than the 1000 samples, a zero or negative size, and a second channel on a
    // one-channel block are all refused.
    EXPECT_FALSE(iq.powerSpectrum(a.data(), mx.data(), mn.data(), 2048, &iterations, 0, 0));
    EXPECT_FALSE(iq.powerSpectrum(a.data(), mx.data(), mn.data(), 0, &iterations, 0, 0));
    EXPECT_FALSE(iq.powerSpectrum(a.data(), mx.data(), mn.data(), -3, &iterations, 0, 0));
    EXPECT_FALSE(iq.powerSpectrum(a.data(), mx.data(), mn.data(), 16, &iterations, 0, 2));  // one channel

    std::vector<float> v(16);
    float factor = 0;
    // Autocorrelation refuses a length of 0 and a block of 8 samples shorter than the requested
    // 16.
    EXPECT_FALSE(iq.autocorrelation(v.data(), 0, &iterations, &factor, 0));
    IQData shortBlock(nullptr, nullptr);
    shortBlock.setLength(8);
    EXPECT_FALSE(shortBlock.autocorrelation(v.data(), 16, &iterations, &factor, 0));
}

TEST(IQDataNative, SpectrumOfToneAtItsBin) {
    IQData iq(nullptr, nullptr);
    iq.setLength(4000);
    CpxBlock* b = iq.getBlock();
    b->sampleRate = 1000000;
    for (uint32_t i = 0; i < 4000; i++) {
        const double ph = 2.0 * M_PI * 100000.0 * i / 1e6;
        b->cpx()[i] = TYPECPX{float(cos(ph)), float(sin(ph))};
    }
    std::vector<float> a(1000), mx(1000), mn(1000);
    int iterations = 0;
    ASSERT_TRUE(iq.powerSpectrum(a.data(), mx.data(), mn.data(), 1000, &iterations, 0, 0));
    int best = 0;
    for (int k = 1; k < 1000; k++)
        if (a[k] > a[best]) best = k;
    // At 1 MHz with 1000 bins each bin is 1 kHz, so a 100 kHz tone lies 100 bins above the centre
    // bin 500, at 600; 4000 / 1000 gives 4 iterations.
    EXPECT_EQ(best, 600);
    EXPECT_EQ(iterations, 4);
}

TEST(IQDataNative, PeakSearchNeedsThreeValues) {
    duk_context* ctx = duk_create_heap_default();
    const float v[7] = {1, 1, 1, 9, 1, 1, 1};
    // Fewer than three values answer false but still push an empty array, which is popped; with 7
    // values the single peak is found at index 3.
    for (int n = 0; n < 3; n++) {
        EXPECT_FALSE(IQData::findPeaks(ctx, v, n, 0, 1, 1));
        EXPECT_EQ(duk_get_length(ctx, -1), 0u);
        duk_pop(ctx);
    }
    EXPECT_TRUE(IQData::findPeaks(ctx, v, 7, 0, 1, 1));
    ASSERT_EQ(duk_get_length(ctx, -1), 1u);
    duk_get_prop_index(ctx, -1, 0);
    duk_get_prop_string(ctx, -1, "index");
    EXPECT_EQ(duk_get_int(ctx, -1), 3);
    duk_destroy_heap(ctx);
}

TEST(IQDataSerialize, LayoutAndRoundTrip) {
    CpxBlock* b = new_cpx_block(2, 1);
    b->length = 2;
    b->cpx()[0] = TYPECPX{0.5f, -0.25f};
    b->cpx()[1] = TYPECPX{1.0f, 2.0f};
    b->centerFrequency = 437500000;
    b->timestamp = 1700000000123;
    b->sampleRate = 2400000;
    b->gpsFix = 1;
    b->latitude = 48.5;
    b->longitude = -2.25;
    b->altitude = 123.5;
    SerializedBlock* s = IQData::serialize(b);
    ASSERT_NE(s, nullptr);
    // Two samples with no attribute make an 81-byte record; the test pins a tag of 1 at offset 0,
    // the sample count at 28, the GPS flag byte at 32, altitude at 49 and the attribute length at
    // 77.
    ASSERT_EQ(s->size, 81u);
    auto u32 = [&](size_t off) { uint32_t v; memcpy(&v, s->bytes + off, 4); return v; };
    auto f64 = [&](size_t off) { double v; memcpy(&v, s->bytes + off, 8); return v; };
    EXPECT_EQ(u32(0), 1u);
    EXPECT_EQ(u32(28), 2u);
    EXPECT_EQ(s->bytes[32], 1);
    EXPECT_EQ(f64(49), 123.5);
    EXPECT_EQ(u32(57), 2u);
    EXPECT_EQ(u32(77), 0u);

    CpxBlock* back = IQData::deserialize(s->bytes, s->size);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->length, 2u);
    EXPECT_EQ(back->centerFrequency, 437500000);
    EXPECT_EQ(back->timestamp, 1700000000123);
    EXPECT_EQ(back->sampleRate, 2400000u);
    EXPECT_EQ(back->longitude, -2.25);
    EXPECT_EQ(back->cpx()[1].im, 2.0f);
    EXPECT_EQ(back->attribute, nullptr);
    free_cpx_block(back);

    // Every prefix of the record is refused without reading past it.
    for (uint64_t n = 0; n < s->size; n++) {
        std::vector<char> prefix(s->bytes, s->bytes + n);
        testing::internal::CaptureStderr();
        EXPECT_EQ(IQData::deserialize(prefix.data(), n), nullptr) << n;
        std::string err = testing::internal::GetCapturedStderr();
        if (n == 60) EXPECT_NE(err.find("data too short #1"), std::string::npos) << err;
    }
    free_serialized_block(s);

    b->attribute = strdup("{\"a\":1}");
    s = IQData::serialize(b);
    // A 7-character attribute adds 7 bytes, 81 + 7 = 88, and its length is written at 77.
    ASSERT_EQ(s->size, 88u);
    EXPECT_EQ(u32(77), 7u);
    EXPECT_EQ(std::string(s->bytes + 81, 7), "{\"a\":1}");
    back = IQData::deserialize(s->bytes, s->size);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->attribute, "{\"a\":1}");
    free_cpx_block(back);

    // A sample count that claims more than the record holds is refused.
    uint32_t huge = 0x7FFFFFFF;
    // A count of 0x7FFFFFFF is checked against the record size and refused instead of being read.
    memcpy(s->bytes + 28, &huge, 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IQData::deserialize(s->bytes, s->size), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("data too short #1"), std::string::npos);
    uint32_t badTag = 3;
    // Any tag other than the expected one is refused as a bad version.
    memcpy(s->bytes, &badTag, 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IQData::deserialize(s->bytes, s->size), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Version magic not valid"), std::string::npos);
    free_serialized_block(s);
    free_cpx_block(b);
}

TEST(FloatDataNative, SetLengthMeanStd) {
    FloatData f(nullptr, nullptr);
    EXPECT_EQ(f.getLength(), 0u);
    EXPECT_EQ(f.mean(), 0.0);
    ASSERT_TRUE(f.setLength(3));
    for (uint32_t i = 0; i < 3; i++) f.setSample(i, float(i + 1));
    EXPECT_DOUBLE_EQ(f.mean(), 2.0);
    // For 1, 2, 3 the squared deviations sum to 2; a result of 1 shows the divisor is n − 1 (2)
    // rather than n.
    EXPECT_DOUBLE_EQ(f.stddev(), 1.0);
    ASSERT_TRUE(f.setLength(5));
    EXPECT_EQ(f.getSample(2), 3.0f);
    EXPECT_EQ(f.getSample(4), 0.0f);
    ASSERT_TRUE(f.setLength(2));
    // Values past the length are zeroed when the length grows, even if they once held data.
    ASSERT_TRUE(f.setLength(3));  // values past the old length come back as zeros
    EXPECT_EQ(f.getSample(2), 0.0f);
    EXPECT_FALSE(f.setLength(-1));
    EXPECT_FALSE(f.setLength(int64_t(kMaxBlockSamples) + 1));
    EXPECT_EQ(f.getLength(), 3u);
    // An index past the length answers 0.
    EXPECT_EQ(f.getSample(99), 0.0f);
}

// ---- queue transfer with a task ------------------------------------------

namespace {

struct QueueCall {
    IQData* iq;
    CpxSampleQueue* queue;
    bool write;
};

// Running inside duk_safe_call turns an error thrown by the queue operation into a value on the
// stack instead of unwinding the test.
duk_ret_t run_queue_call(duk_context* ctx, void* udata) {
    QueueCall* c = static_cast<QueueCall*>(udata);
    if (c->write) {
        c->iq->writeToQueue(c->queue);
    } else {
        c->iq->readFromQueue(c->queue);
    }
    return 0;
}

// Runs the call on another thread (the heap's only user meanwhile); answers
// the error text, or "" when the call returned.
std::string call_on_thread(JSTask& task, QueueCall call, std::function<void()> meanwhile) {
    std::string result;
    std::thread th([&] {
        duk_context* ctx = task.getHeap();
        // With one return value a value is always left on the stack, the error or undefined, and
        // it is popped in both cases.
        if (duk_safe_call(ctx, run_queue_call, &call, 0, 1) != DUK_EXEC_SUCCESS)
            result = duk_safe_to_string(ctx, -1);
        duk_pop(ctx);
    });
    // meanwhile runs on the test thread while the call runs, so it can watch the task state and
    // unblock or kill it.
    meanwhile();
    th.join();
    return result;
}

}  // namespace

TEST(IQDataQueue, TransfersAndKillEndsTheWait) {
    JSTask task("queue", nullptr, nullptr);
    ASSERT_NE(task.getHeap(), nullptr);
    CpxSampleQueue q("iq", 1);

    // A full queue: the write waits until another thread takes a block.
    IQData writer(task.getHeap(), &task);
    writer.setLength(10);
    // The queue holds one block, so filling it with an empty block makes the write wait.
    CpxBlock* first = new_cpx_block(0, 1);
    q.push(first);
    CpxBlock* mine = writer.getBlock();
    std::string err = call_on_thread(task, QueueCall{&writer, &q, true}, [&] {
        EXPECT_TRUE(waitUntil([&] { return task.getState() == TASK_BLOCKED; }));
        // Popping frees the single slot; the write then completes and hands its block to the
        // queue, which leaves the writer with none.
        free_cpx_block(q.pop());
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(writer.getBlock(), nullptr);
    EXPECT_EQ(task.getState(), TASK_RUNNING);

    IQData reader(task.getHeap(), &task);
    err = call_on_thread(task, QueueCall{&reader, &q, false}, [] {});
    EXPECT_EQ(err, "");
    // The reader receives the very block the writer pushed, not a copy.
    EXPECT_EQ(reader.getBlock(), mine);

    // An empty queue: a kill during the wait ends it.
    IQData waiting(task.getHeap(), &task);
    testing::internal::CaptureStderr();
    err = call_on_thread(task, QueueCall{&waiting, &q, false}, [&] {
        EXPECT_TRUE(waitUntil([&] { return task.getState() == TASK_BLOCKED; }));
        // A kill during the wait ends the read with the cancellation message.
        task.kill();
    });
    EXPECT_EQ(err, "Operation cancelled, task killed");
    // Killed before the wait: the state change refuses.
    err = call_on_thread(task, QueueCall{&waiting, &q, false}, [] {});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Task killed");
    EXPECT_EQ(waiting.getBlock(), nullptr);
}
