// A named queue of sample blocks with at most one worker thread at a time: a
// file feeder (file to queue), a radio feeder (a QueueFeeder made by the radio
// layer) or a queue writer (queue to file).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sampledata/cpxblock.h"
#include "sampledata/iqreader.h"
#include "sampledata/iqwriter.h"
#include "sampledata/queuefeeder.h"

struct file_feed_options {
    uint32_t blockSize = 65536;  // samples per block
    float sampleRate = 1e6f;     // Hz, stamped on every block
    int64_t centerFreq = 0;      // Hz, stamped on every block
};

class IQQueue;

// The parameters of one worker; shared by the queue and the worker thread.
struct feeding_thread_params {
    enum Kind { FILE_FEEDER, RX_FEEDER, QUEUE_WRITER };
    std::atomic<bool> running{false};  // cleared by the worker as its very last step
    std::atomic<bool> stop{false};
    Kind kind = FILE_FEEDER;
    CpxSampleQueue* queue = nullptr;
    std::unique_ptr<file_feed_options> options;  // file feeder
    std::unique_ptr<IQReader> reader;            // file feeder
    std::unique_ptr<IQWriter> writer;            // queue writer
    std::unique_ptr<QueueFeeder> feeder;         // radio feeder
};

class IQQueue : public std::enable_shared_from_this<IQQueue> {
public:
    // Waits of the workers are cut into pieces of this length to look at the stop flag.
    static constexpr int64_t kPollMs = kQueueWorkerPollMs;

    IQQueue(const char* name, uint32_t capacity);
    ~IQQueue();
    IQQueue(const IQQueue&) = delete;
    IQQueue& operator=(const IQQueue&) = delete;

    CpxSampleQueue* getSampleQueue() { return &m_queue; }
    const char* getName() const { return m_name.c_str(); }

    // Starts a worker; false (and the reader or writer is destroyed) when one runs.
    bool readFromFile(std::unique_ptr<IQReader> reader, std::unique_ptr<file_feed_options> options);
    bool writeToFile(std::unique_ptr<IQWriter> writer);
    // Starts a radio feeder (see RxQueueFeeder::start). The feeder is moved
    // only when its worker starts; a refused one stays the caller's, who
    // destroys it outside the queue's mutex.
    bool readFromRx(std::unique_ptr<QueueFeeder>& feeder);

    bool isFromFile();
    bool isFromRx();
    bool isSendingToFile();
    bool isBusy();
    bool hasThread();

    // Ends the running worker, if any, and waits until it has ended.
    bool stop();

    // A queue writer ended before an end-of-stream block (a stop, a full disk,
    // a file at its size limit): nobody empties the queue any more, until
    // the next worker starts.
    bool writerEnded() const { return m_writerEnded.load(std::memory_order_acquire); }
    void noteWriterEnded() { m_writerEnded.store(true, std::memory_order_release); }

    // Set once the registry has let go of the queue (Queues.delete): no new
    // user can find it, and those that feed it from a hub drop it.
    void markDeleted() { m_deleted = true; }
    bool isDeleted() const { return m_deleted; }

private:
    bool start(std::shared_ptr<feeding_thread_params> params);
    bool isRunning(feeding_thread_params::Kind kind);

    std::mutex m_mutex;
    std::string m_name;
    CpxSampleQueue m_queue;
    std::shared_ptr<feeding_thread_params> m_params;
    bool m_threadStarted = false;
    std::atomic<bool> m_deleted{false};
    std::atomic<bool> m_writerEnded{false};
};

void file_feeding_thread(std::shared_ptr<IQQueue> owner, std::shared_ptr<feeding_thread_params> params);
void queue_writer_thread(std::shared_ptr<IQQueue> owner, std::shared_ptr<feeding_thread_params> params);
void rx_feeding_thread(std::shared_ptr<IQQueue> owner, std::shared_ptr<feeding_thread_params> params);
