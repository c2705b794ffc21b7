/*
 * Runs one background worker per IQQueue, of three kinds: a file feeder that pushes blocks read
 * from an IQReader, a writer that pops blocks and appends them to an IQWriter, and an rx feeder
 * that hands the queue to a QueueFeeder. start() lets only one worker run at a time, detaches its
 * thread, and gives it a shared_ptr to the IQQueue so the queue outlives the worker. The shared
 * params carry the stop and running flags. stop() sets stop, pushes an empty end block when there
 * is room, and polls until running goes false. A block of length zero marks the end of a stream.
 */
#include "sampledata/iqqueue.h"

#include <cstring>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "base/diag.h"
#include "base/numbers.h"

void file_feeding_thread(std::shared_ptr<IQQueue> owner, std::shared_ptr<feeding_thread_params> p) {
    CpxSampleQueue* q = p->queue;
    if (p->reader->rewind()) {
        const file_feed_options* opt = p->options.get();
        // Without options, blocks of 65536 samples are read and the reader's own rate and centre
        // are kept.
        uint32_t blockSize = opt ? opt->blockSize : 65536;
        uint32_t counter = 0;
        while (!p->stop) {
            CpxBlock* b = p->reader->readBlock(blockSize);
            if (!b) {
                // The reader's end is passed on as an empty block whose id follows the last real
                // one.
                CpxBlock* end = new_cpx_block(0, 1);
                if (end) {
                    end->id = counter;
                    push_unless_stopped(q, end, p->stop);
                }
                break;
            }
            if (opt) {
                // Options override rate and centre on every block.
                b->sampleRate = clampToInteger<uint64_t>(opt->sampleRate);
                b->centerFrequency = opt->centerFreq;
            }
            b->id = counter;
            if (!push_unless_stopped(q, b, p->stop)) break;
            counter++;
        }
        // The feed ends once its blocks are taken, or at a stop.
        while (!p->stop && !q->isEmpty()) sleepMs(1);
    }
    // Reader and options are released before running goes false, so once a waiting stop() returns,
    // the worker no longer holds them.
    p->reader.reset();
    p->options.reset();
    p->running = false;
}

void queue_writer_thread(std::shared_ptr<IQQueue> owner, std::shared_ptr<feeding_thread_params> p) {
    CpxSampleQueue* q = p->queue;
    bool ended = false;  // at an end-of-stream block
    while (!p->stop) {
        CpxBlock* b = q->popFor(IQQueue::kPollMs);
        if (!b) continue;
        // The end block is still handed to append before the loop leaves.
        bool end = b->length == 0;
        if (!p->writer->append(b, 0) && p->writer->writeError() != 0) {
            // A full disk or an I/O error ends the writer: nothing is written
            // after it, and the file ends at its last whole block.
            p->writer->dropPartialBlock();
            diag_err("Queue %s : writing to file stopped: %s\n", owner->getName(), strerror(p->writer->writeError()));
            break;
        }
        if (end) {
            ended = true;
            break;
        }
    }
    // Stopped (the end-of-stream block the stop pushes may be the one that
    // ended it) or failed: what is enqueued now would wait for good.
    if (!ended || p->stop) owner->noteWriterEnded();
    p->writer->close();
    p->writer.reset();
    p->running = false;
}

void rx_feeding_thread(std::shared_ptr<IQQueue> owner, std::shared_ptr<feeding_thread_params> p) {
    p->feeder->run(p->queue, p->stop);
    // The feeder lets go of what it holds (a hub port) before the worker
    // counts as ended.
    p->feeder.reset();
    p->running = false;
}

IQQueue::IQQueue(const char* name, uint32_t capacity) : m_name(name ? name : ""), m_queue(m_name, capacity) {}

IQQueue::~IQQueue() {
    stop();
    while (CpxBlock* b = m_queue.tryPop()) free_cpx_block(b);
}

bool IQQueue::start(std::shared_ptr<feeding_thread_params> p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A finished worker's params may be replaced; a running one refuses the start.
    if (m_params && m_params->running) return false;
    p->queue = &m_queue;
    p->running = true;
    p->stop = false;
    try {
        // shared_from_this throws when no shared_ptr owns the queue, and std::thread throws when
        // no thread can be made; both leave running false and answer false.
        std::shared_ptr<IQQueue> self = shared_from_this();
        auto body = p->kind == feeding_thread_params::QUEUE_WRITER ? queue_writer_thread
                    : p->kind == feeding_thread_params::RX_FEEDER  ? rx_feeding_thread
                                                                   : file_feeding_thread;
        std::thread t(body, self, p);
        t.detach();
    } catch (const std::exception&) {
        p->running = false;
        return false;
    }
    // The params are stored only after the thread exists, so a failed start leaves the previous
    // state.
    m_params = std::move(p);
    m_threadStarted = true;
    m_writerEnded = false;
    return true;
}

bool IQQueue::readFromFile(std::unique_ptr<IQReader> reader, std::unique_ptr<file_feed_options> options) {
    if (!reader) return false;
    auto p = std::make_shared<feeding_thread_params>();
    p->kind = feeding_thread_params::FILE_FEEDER;
    p->reader = std::move(reader);
    p->options = std::move(options);
    return start(std::move(p));
}

bool IQQueue::writeToFile(std::unique_ptr<IQWriter> writer) {
    if (!writer) return false;
    auto p = std::make_shared<feeding_thread_params>();
    p->kind = feeding_thread_params::QUEUE_WRITER;
    feeding_thread_params* raw = p.get();
    // The cancel reads stop through a raw pointer; this is valid because the writer lives inside
    // the same params and is released there.
    writer->setCancel([raw] { return raw->stop.load(); });
    p->writer = std::move(writer);
    return start(std::move(p));
}

bool IQQueue::readFromRx(std::unique_ptr<QueueFeeder>& feeder) {
    if (!feeder) return false;
    auto p = std::make_shared<feeding_thread_params>();
    p->kind = feeding_thread_params::RX_FEEDER;
    p->feeder = std::move(feeder);
    if (!start(p)) {
        // start got a copy of p, so on failure the feeder is still in it and goes back to the
        // caller.
        feeder = std::move(p->feeder);
        return false;
    }
    return true;
}

bool IQQueue::isRunning(feeding_thread_params::Kind kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_params && m_params->running && m_params->kind == kind;
}

bool IQQueue::isFromFile() { return isRunning(feeding_thread_params::FILE_FEEDER); }
bool IQQueue::isFromRx() { return isRunning(feeding_thread_params::RX_FEEDER); }
bool IQQueue::isSendingToFile() { return isRunning(feeding_thread_params::QUEUE_WRITER); }

bool IQQueue::isBusy() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_params && m_params->running;
}

bool IQQueue::hasThread() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threadStarted;
}

bool IQQueue::stop() {
    std::shared_ptr<feeding_thread_params> p;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_threadStarted) return true;
        p = m_params;
        if (p && p->running) p->stop = true;
    }
    // A full queue gets no end block; the stop flag alone then ends the worker.
    if (!m_queue.isFull()) {
        CpxBlock* end = new_cpx_block(0, 1);
        if (end && !m_queue.tryPush(end)) free_cpx_block(end);
    }
    while (p && p->running) sleepMs(kPollMs);
    return true;
}
