/*
 * Gives scripts the "JSIQQueue" class, a handle on an IQQueue of complex sample blocks. The queue
 * can be fed from a receiver, or from a WAV, CS16 or CF32 file. It can be written to a WAV, CS16,
 * CF32 or CS8 file. Scripts can also read and write it block by block as IQData objects. File
 * paths are resolved through the task's source loader, and a queue that reports isBusy refuses a
 * new reader or writer. A handle keeps one control queue for its receiver feeders; its destructor
 * stops the queue's worker and then drains that control queue.
 */
#include "js/objects/jsiqqueue.h"

#include <memory>

#include "base/numbers.h"
#include "js/jstask.h"
#include "js/objects/iqdata.h"
#include "js/objects/jsradio.h"
#include "js/scriptvalues.h"
#include "js/sourceloader.h"
#include "radio/rxqueuefeeder.h"
#include "sampledata/flatiqfilereader.h"
#include "sampledata/flatiqfilewriter.h"
#include "sampledata/iqfiles.h"
#include "sampledata/sampleconvert.h"
#include "sampledata/waveiqfilereader.h"
#include "sampledata/waveiqwriter.h"

namespace {

// Atomic so that handles built on different threads get distinct ids. It wraps after 2^32 handles.
std::atomic<uint32_t> g_queueCounter{0};

using js::Absent;

}  // namespace

const js::ClassDef JSIQQueue::kClassDef{"JSIQQueue", "JSIQQueue_ref", "JSIQQueue_factory", 1};

// ReadFromRx, isFromRx and enqueue are static and look up their object themselves. The others go
// through method<>, which answers false when there is no object, except dequeue, which uses the
// default answer.
const duk_function_list_entry JSIQQueue::kMethods[] = {
    {"ReadFromRx", JSIQQueue::js_ReadFromRx, DUK_VARARGS},
    {"isFromRx", JSIQQueue::js_isFromRx, 0},
    {"ReadFromFile", JSIQQueue::method<&JSIQQueue::js_ReadFromFile, Absent::False>, DUK_VARARGS},
    {"isFromFile", JSIQQueue::method<&JSIQQueue::js_isFromFile, Absent::False>, 0},
    {"stop", JSIQQueue::method<&JSIQQueue::js_stop, Absent::False>, 0},
    {"dequeue", JSIQQueue::method<&JSIQQueue::js_dequeue>, DUK_VARARGS},
    {"enqueue", JSIQQueue::js_enqueue, 1},
    {"writeToFile", JSIQQueue::method<&JSIQQueue::js_writeToFile, Absent::False>, DUK_VARARGS},
    {"isSendingToFile", JSIQQueue::method<&JSIQQueue::js_isSendingToFile, Absent::False>, 1},
    {nullptr, nullptr, 0},
};

// Each handle takes the next counter value as its id. A null name becomes "no_name".
JSIQQueue::JSIQQueue(duk_context* ctx, JSTask* task, const char* name)
    : ScriptClass(ctx, task), m_id(g_queueCounter++), m_name(name ? name : "no_name") {}

JSIQQueue::~JSIQQueue() {
    // The end of a handle ends the worker of its queue; the queue stays.
    if (m_queue) m_queue->stop();
    // A radio feeder started from this handle has ended with the stop: its
    // control queue has no reader any more.
    if (m_controlQueue) drain_stream_control(m_controlQueue.get());
}

bool JSIQQueue::readFromRx(std::shared_ptr<RadioDevice> device, uint64_t frequency, uint64_t sampleRate) {
    if (!m_queue || !device) return false;
    // Built on the first call with room for 10 messages, then reused by every later feeder of this
    // handle.
    if (!m_controlQueue) m_controlQueue.reset(new StreamControlQueue("", 10));
    StreamControlMessage* start = new_stream_control_message(STREAM_START);
    // A start message that cannot be made answers false before any feeder starts.
    if (!start) return false;
    start->frequency = frequency;
    // Either value may be 0: the script gave none, or gave one that did not fit.
    start->sampleRate = sampleRate;
    // A refused start leaves its message for the next feeder of this handle;
    // the queue never waits on itself.
    if (!m_controlQueue->tryPush(start)) free_stream_control_message(start);
    // The feeder gets a raw pointer to the control queue; the handle keeps that queue until its
    // destructor has drained it.
    return RxQueueFeeder::start(*m_queue, std::move(device), m_controlQueue.get(), task() ? task()->getTID() : -1);
}

bool JSIQQueue::resolve(const char* path, std::string* out) const {
    // Without a task, the path is resolved with a null loader.
    return resolve_script_path(task() ? task()->getSourceLoader() : nullptr, path, out);
}

bool JSIQQueue::openReader(const char* path, std::unique_ptr<file_feed_options> options) {
    std::string file;
    // An empty path, no queue, a busy queue or a path that cannot be resolved each answer false
    // before any file is opened.
    if (!path || !*path || !m_queue || m_queue->isBusy() || !resolve(path, &file)) return false;
    std::unique_ptr<IQReader> reader;
    // The kind is decided from the path as the script gave it, not from the resolved file name.
    IQFileKind kind = iq_file_kind(path, IQUSE_QUEUE_READ);
    if (kind == IQFILE_WAV) {
        auto* r = new WaveIQFileReader(file.c_str(), task_stop_test(task()));
        reader.reset(r);
        // An empty or unreadable WAV is reported and refused. The unique_ptr frees the reader on
        // the way out.
        if (r->getSampleCount() <= 0) {
            report_load_failure(file.c_str(), r->failure());
            return false;
        }
    } else if (kind == IQFILE_CS16 || kind == IQFILE_CF32) {
        int format = kind == IQFILE_CS16 ? FlatIQFileReader::CS16 : FlatIQFileReader::CF32;
        auto* r = new FlatIQFileReader(file.c_str(), format, task_stop_test(task()));
        reader.reset(r);
        if (!r->isOpen() || r->getSampleCount() <= 0) {
            report_load_failure(file.c_str(), r->failure());
            return false;
        }
    } else {
        // Other kinds, CS8 among them, cannot be read into a queue.
        return false;
    }
    // The queue takes the reader and the options; options stay null when the script passed none.
    return m_queue->readFromFile(std::move(reader), std::move(options));
}

bool JSIQQueue::writeToFile(const char* path, bool fromStart) {
    std::string file;
    if (!path || !*path || !m_queue || m_queue->isBusy() || !resolve(path, &file)) return false;
    std::unique_ptr<IQWriter> writer;
    switch (iq_file_kind(path, IQUSE_QUEUE_WRITE)) {
        // The WAV writer always gets true; fromStart only reaches the flat writers.
        case IQFILE_WAV: writer.reset(new WaveIQWriter(file.c_str(), true)); break;
        case IQFILE_CS16: writer.reset(new FlatIQFileWriter(file.c_str(), FlatIQFileWriter::CS16, fromStart)); break;
        case IQFILE_CF32: writer.reset(new FlatIQFileWriter(file.c_str(), FlatIQFileWriter::CF32, fromStart)); break;
        case IQFILE_CS8: writer.reset(new FlatIQFileWriter(file.c_str(), FlatIQFileWriter::CS8, fromStart)); break;
        default: return false;
    }
    // If prepare fails, the writer is freed and nothing reaches the queue.
    if (!writer->prepare()) return false;
    return m_queue->writeToFile(std::move(writer));
}

// ---- script methods -----------------------------------------------------

duk_ret_t JSIQQueue::js_ReadFromRx(duk_context* ctx) {
    JSIQQueue* me = self(ctx);
    int nargs = duk_get_top(ctx);
    JSRadio* radio = nargs >= 1 ? JSRadio::fromStack(ctx, 0) : nullptr;
    // A second argument, if present, must be an object; otherwise the answer is false.
    if (!me || !me->getQueue() || !radio || (nargs >= 2 && !duk_is_object(ctx, 1))) {
        duk_push_false(ctx);
        return 1;
    }
    uint64_t frequency = 0;
    uint64_t sampleRate = 0;
    if (nargs >= 2) {
        double v = 0.0;
        // Frequencies that are not whole Hz of the uint64 range count as none.
        if (js::optNumber(ctx, 1, "frequency", &v) && !truncateToInteger(v * 1000000.0, &frequency)) frequency = 0;
        // The sample rate is taken in Hz as given.
        if (js::optNumber(ctx, 1, "sample_rate", &v) && !truncateToInteger(v, &sampleRate)) sampleRate = 0;
    }
    duk_push_boolean(ctx, me->readFromRx(radio->getDevice(), frequency, sampleRate));
    return 1;
}

duk_ret_t JSIQQueue::js_isFromRx(duk_context* ctx) {
    JSTask* task = js::taskOf(ctx);
    if (task) task->setState(TASK_RUNNING);
    JSIQQueue* me = self(ctx);
    IQQueue* q = me ? me->getQueue() : nullptr;
    duk_push_boolean(ctx, q && q->isFromRx());
    return 1;
}

duk_ret_t JSIQQueue::js_ReadFromFile(duk_context* ctx) {
    int nargs = duk_get_top(ctx);
    if (!m_queue || nargs < 1) {
        duk_push_false(ctx);
        return 1;
    }
    std::unique_ptr<file_feed_options> options;
    // An options object is made whenever a second argument exists, so a non-object second argument
    // still sends default options.
    if (nargs >= 2) {
        options.reset(new file_feed_options());
        if (duk_is_object(ctx, 1)) {
            js::optUint32(ctx, 1, "block_size", &options->blockSize);
            double v = 0.0;
            if (js::optNumber(ctx, 1, "sample_rate", &v)) options->sampleRate = static_cast<float>(v);
            if (js::optNumber(ctx, 1, "center_freq", &v)) truncateToInteger(v, &options->centerFreq);  // saturates
        }
    }
    std::string path;
    // The result is false when argument 0 gives no path, or when openReader refuses.
    duk_push_boolean(ctx, js::argPath(ctx, 0, &path) && openReader(path.c_str(), std::move(options)));
    return 1;
}

duk_ret_t JSIQQueue::js_isFromFile(duk_context* ctx) {
    duk_push_boolean(ctx, m_queue && m_queue->isFromFile());
    return 1;
}

duk_ret_t JSIQQueue::js_stop(duk_context* ctx) {
    if (!m_queue) {
        duk_push_false(ctx);
        return 1;
    }
    m_queue->stop();
    duk_push_true(ctx);
    return 1;
}

duk_ret_t JSIQQueue::js_dequeue(duk_context* ctx) {
    // Without a queue the script gets undefined, not an empty object.
    if (!m_queue) return 0;
    JSTask* task = js::taskOf(ctx);
    CpxSampleQueue* sq = m_queue->getSampleQueue();
    // Only a boolean true waits; a truthy number or string does not.
    bool wait = duk_get_top(ctx) >= 1 && duk_is_boolean(ctx, 0) && duk_get_boolean(ctx, 0);
    // The object first: a heap that cannot take it throws before a block
    // leaves the queue.
    IQData* iq = IQData::push(ctx, task);
    CpxBlockPtr block(sq->tryPop());
    // The empty IQData object is the answer when no block is ready and waiting was not asked for.
    if (!block && !wait) return 1;
    if (!block) {
        if (task) task->setState(TASK_BLOCKED);
        while (!block) {
            // Each wait lasts at most kPollMs, so the stop test is checked between waits. A kill
            // throws while block is still null, so no block is lost.
            block.reset(sq->popFor(IQQueue::kPollMs));
            if (!block && task && task->stopRequested()) js::throwCancelled(ctx);
        }
    }
    // A kill that came meanwhile throws here; the block is freed with it.
    if (task) task->setState(TASK_RUNNING);
    iq->setBlock(block.release());
    return 1;
}

duk_ret_t JSIQQueue::js_enqueue(duk_context* ctx) {
    JSIQQueue* me = self(ctx);
    IQQueue* q = me ? me->getQueue() : nullptr;
    IQData* iq = IQData::fromStack(ctx, 0);
    if (!q || !iq || !iq->getBlock()) {
        duk_push_false(ctx);
        return 1;
    }
    // A wait for room in a full queue ends once the queue's writer has ended.
    duk_push_boolean(ctx, iq->writeToQueue(q->getSampleQueue(), [q] { return q->writerEnded(); }));
    return 1;
}

duk_ret_t JSIQQueue::js_writeToFile(duk_context* ctx) {
    int nargs = duk_get_top(ctx);
    if (!m_queue || nargs < 1) {
        duk_push_false(ctx);
        return 1;
    }
    // fromStart is false only when there are exactly two arguments and the second is falsy, as in
    // writeToFile("a.cf32", false). A third argument leaves it true.
    bool truncate = !(nargs == 2 && !duk_to_boolean(ctx, 1));
    std::string path;
    duk_push_boolean(ctx, js::argPath(ctx, 0, &path) && writeToFile(path.c_str(), truncate));
    return 1;
}

duk_ret_t JSIQQueue::js_isSendingToFile(duk_context* ctx) {
    // False with no queue, as well as when the queue is not writing to a file.
    duk_push_boolean(ctx, m_queue && m_queue->isSendingToFile());
    return 1;
}
