/*
 * Drives a serial line for scripts: open puts the descriptor in raw mode and starts a reader
 * thread, which queues each read into received, and a writer thread, which sends the chunks it
 * pops from toSend. Script calls push to toSend and pop from received in short waits, so a stop of
 * the task can throw. The threads and close share the stop flag in SerialPortParams: close sets
 * it, drains both queues, joins and only then closes the descriptor. m_held keeps a chunk whose
 * read did not finish, and m_carry keeps the odd byte readInt16 leaves.
 */
#include "services/jsserialport.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "base/diag.h"
#include "base/serialline.h"
#include "js/jstask.h"
#include "js/scriptvalues.h"

namespace {

// Bytes asked for in one read; each successful read becomes one chunk of at most this length.
constexpr size_t kReadSize = 524296;
constexpr int kSliceMs = 100;  // how often the port's threads look at the stop flag
constexpr int64_t kScriptPollMs = 10;

struct ChunkFree {
    void operator()(SerialChunk* c) const { free_serial_chunk(c); }
};
using ChunkPtr = std::unique_ptr<SerialChunk, ChunkFree>;

// Frees every chunk left in the queue without waiting.
void drain(BlockingQueue<SerialChunk>& q) {
    while (SerialChunk* c = q.tryPop()) free_serial_chunk(c);
}

}  // namespace

const js::ClassDef JSSerialPort::kClassDef{"SerialPort", "SerialPort_ref", "JSerialPort_factory", 1};

const duk_function_list_entry JSSerialPort::kMethods[] = {
    {"open", JSSerialPort::js_open, DUK_VARARGS},
    {"close", JSSerialPort::method<&JSSerialPort::js_close, js::Absent::False>, 0},
    {"writePort", JSSerialPort::method<&JSSerialPort::js_writePort>, 1},
    {"hasData", JSSerialPort::method<&JSSerialPort::js_hasData, js::Absent::False>, 0},
    {"readPort", JSSerialPort::method<&JSSerialPort::js_readPort, js::Absent::False>, 0},
    {"readBytes", JSSerialPort::method<&JSSerialPort::js_readBytes, js::Absent::False>, 0},
    {"readInt16", JSSerialPort::method<&JSSerialPort::js_readInt16, js::Absent::False>, 0},
    {"getLastErrorMsg", JSSerialPort::method<&JSSerialPort::js_getLastErrorMsg>, 0},
    {nullptr, nullptr, 0},
};

// The buffer is one byte longer and zeroed, so the data always ends with a zero byte, which
// readPort's direct text path relies on. Null when the buffer cannot be allocated.
SerialChunk* new_serial_chunk(const uint8_t* bytes, size_t length) {
    uint8_t* data = static_cast<uint8_t*>(calloc(length + 1, 1));
    if (!data) return nullptr;
    if (length) memcpy(data, bytes, length);
    SerialChunk* c = new SerialChunk;
    c->data = data;
    c->length = static_cast<int64_t>(length);
    return c;
}

void free_serial_chunk(SerialChunk* chunk) {
    if (!chunk) return;
    free(chunk->data);
    delete chunk;
}

// Loops until the stop flag is set, waiting at most one slice for input. A failed or empty read
// sleeps 10 ms so that a lasting error does not spin.
void serial_reader_thread(SerialPortParams* p) {
    std::vector<uint8_t> buffer(kReadSize);
    while (!p->stop) {
        if (!serial_wait_readable(p->fd, kSliceMs)) continue;
        ssize_t n = ::read(p->fd, buffer.data(), buffer.size());
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        ChunkPtr chunk(new_serial_chunk(buffer.data(), static_cast<size_t>(n)));
        if (!chunk) continue;
        // A script that does not read fills the queue: wait for room, but
        // never past a close.
        while (!p->stop) {
            if (p->received.pushFor(chunk.get(), kSliceMs)) {
                chunk.release();
                break;
            }
        }
    }
}

void serial_writer_thread(SerialPortParams* p) {
    while (!p->stop) {
        // Null after a slice with nothing queued; chunks of length zero are skipped.
        ChunkPtr chunk(p->toSend.popFor(kSliceMs));
        if (!chunk || chunk->length == 0) continue;
        size_t n = static_cast<size_t>(chunk->length);
        // The lambda gives serial_write_all the stop flag as its stop test.
        size_t done = serial_write_all(p->fd, chunk->data, n, kSliceMs, [p] { return p->stop.load(); });
        if (done == 0 && !p->stop) diag_err("%s :: error writing to port, no data was accepted.\n", "SerialPort");
    }
}

// A first argument that is not a string makes no object.
JSSerialPort* JSSerialPort::construct(duk_context* ctx, js::ClassHolder<JSSerialPort>& holder) {
    if (!duk_is_string(ctx, 0)) return nullptr;
    duk_size_t len = 0;
    const char* name = duk_get_lstring(ctx, 0, &len);
    return new JSSerialPort(ctx, holder.task(), std::string(name, len));
}

JSSerialPort::~JSSerialPort() { close(); }

bool JSSerialPort::open(const std::string& path, speed_t speed) {
    // A port already open is refused; it has to be closed first.
    if (m_params) return false;
    int fd = -1;
    if (js::holdsZeroByte(path))
        errno = EINVAL;  // the open would reach the device its first part names
    else
        fd = open_serial_line(path.c_str(), O_RDWR);
    if (fd < 0) {
        int e = errno;
        diag_err("Error %i from open: %s\n", e, strerror(e));
        return false;
    }
    if (tcgetattr(fd, &m_settings) != 0) {
        int e = errno;
        ::close(fd);
        diag_err("Error %i from tcgetattr: %s\n", e, strerror(e));
        return false;
    }
    serial_raw_mode(m_settings, speed);
    if (tcsetattr(fd, TCSANOW, &m_settings) != 0) {
        int e = errno;
        ::close(fd);
        diag_err("Error %i from tcsetattr: %s\n", e, strerror(e));
        return false;
    }
    // The threads start only once the descriptor is configured; the params pointer they get stays
    // valid until close resets it after the joins.
    m_fd = fd;
    m_params = std::make_unique<SerialPortParams>(fd);
    m_reader = std::thread(serial_reader_thread, m_params.get());
    m_writer = std::thread(serial_writer_thread, m_params.get());
    return true;
}

void JSSerialPort::close() {
    // The last error is cleared even when no port is open.
    m_lastError.clear();
    if (!m_params) return;
    // Stop first and empty the queues, so neither thread waits on a queue;
    // both look at the flag at least every slice. The descriptor is closed
    // only when no thread can use it any more.
    m_params->stop = true;
    // Drops a chunk a failed read kept and any carried odd byte, so that a reopen starts with
    // nothing pending.
    free_serial_chunk(m_held);
    m_held = nullptr;
    m_carry = -1;
    drain(m_params->received);
    drain(m_params->toSend);
    if (m_reader.joinable()) m_reader.join();
    if (m_writer.joinable()) m_writer.join();
    // A second drain frees the chunks pushed between the first drain and the threads' exit.
    drain(m_params->received);
    drain(m_params->toSend);
    m_params.reset();
    ::close(m_fd);
    m_fd = -1;
}

// ---- script methods -----------------------------------------------------

duk_ret_t JSSerialPort::js_open(duk_context* ctx) {
    int argc = duk_get_top(ctx);
    // The port name is required; the speed is optional and defaults to 9600 baud.
    if (argc < 1) js::throwString(ctx, "%s::open() error check parameters.", "SerialPort");
    JSSerialPort* me = self(ctx);
    if (!me) {
        duk_push_false(ctx);
        return 1;
    }
    duk_size_t length = 0;
    const char* text = duk_require_lstring(ctx, 0, &length);
    const std::string path(text, length);
    speed_t speed = B9600;
    if (argc >= 2) {
        int baud = duk_require_int(ctx, 1);
        // A baud rate outside the listed set throws instead of opening.
        if (!serial_speed_constant(baud, &speed))
            js::throwString(ctx,
                            "%s::open() Speed parameter not valid (1200, 1800, 2400, 4800, 9600, 19200, 38400, "
                            "57600, 115200, 230400, 460800)",
                            "SerialPort");
    }
    duk_push_boolean(ctx, me->open(path, speed));
    return 1;
}

duk_ret_t JSSerialPort::js_close(duk_context* ctx) {
    close();
    duk_push_true(ctx);
    return 1;
}

duk_ret_t JSSerialPort::js_writePort(duk_context* ctx) {
    duk_size_t len = 0;
    const char* text = duk_require_lstring(ctx, 0, &len);
    // Empty text or a closed port answers false and queues nothing.
    if (len == 0 || !m_params) {
        duk_push_false(ctx);
        return 1;
    }
    ChunkPtr chunk(new_serial_chunk(reinterpret_cast<const uint8_t*>(text), len));
    if (!chunk) js::throwString(ctx, "%s::writePort() not enough memory", "SerialPort");
    JSTask* task = js::taskOf(ctx);
    // Waits for room in toSend, checking every 10 ms whether the task was stopped; a stop throws
    // the cancellation error.
    while (!m_params->toSend.pushFor(chunk.get(), kScriptPollMs)) {
        if (task && task->stopRequested()) js::throwCancelled(ctx);
    }
    chunk.release();
    duk_push_true(ctx);
    return 1;
}

duk_ret_t JSSerialPort::js_hasData(duk_context* ctx) {
    // True when a held chunk or a queued one waits; false whenever the port is closed.
    duk_push_boolean(ctx, m_params && (m_held || !m_params->received.isEmpty()));
    return 1;
}

duk_ret_t JSSerialPort::js_readPort(duk_context* ctx) { return readChunk(ctx, ReadAs::Text); }
duk_ret_t JSSerialPort::js_readBytes(duk_context* ctx) { return readChunk(ctx, ReadAs::Bytes); }
duk_ret_t JSSerialPort::js_readInt16(duk_context* ctx) { return readChunk(ctx, ReadAs::Int16); }

// Takes the held chunk first, otherwise blocks on received and marks the task blocked while it
// waits. The carried byte and the chunk are copied into a fixed buffer, which is then read as
// text, as a Uint8Array or as a Uint16Array.
duk_ret_t JSSerialPort::readChunk(duk_context* ctx, ReadAs as) {
    if (!m_params) {
        // A closed port answers an empty string, whatever the read form.
        duk_push_string(ctx, "");
        return 1;
    }
    JSTask* task = js::taskOf(ctx);
    ChunkPtr chunk(m_held ? m_held : m_params->received.tryPop());
    m_held = nullptr;
    if (!chunk) {
        if (task) task->setState(TASK_BLOCKED);
        while (!chunk) {
            chunk.reset(m_params->received.popFor(kScriptPollMs));
            if (!chunk && task && task->stopRequested()) js::throwCancelled(ctx);
        }
        if (task) task->setState(TASK_RUNNING);
    }
    // When the heap cannot take the chunk, the error thrown while its value
    // is made leaves the chunk for the next read.
    struct Keep {
        ChunkPtr& chunk;
        SerialChunk*& held;
        // Every path that finishes resets the chunk first, so on return this stores null and
        // nothing stays held.
        ~Keep() { held = chunk.release(); }
    } keep{chunk, m_held};
    // A byte that an earlier readInt16 kept comes first.
    const size_t carried = m_carry >= 0 ? 1 : 0;
    const size_t n = carried + static_cast<size_t>(chunk->length);
    if (as == ReadAs::Text && !carried) {
        duk_push_string(ctx, reinterpret_cast<const char*>(chunk->data));
        chunk.reset();
        return 1;
    }
    // readInt16 answers the whole values; a last byte that does not make one
    // is kept for the next read.
    const size_t take = as == ReadAs::Int16 ? n & ~static_cast<size_t>(1) : n;
    // For Int16 with no carried byte and a 5-byte chunk, n is 5 and take is 4. With a carried
    // byte, n is 6 and take is 6, and nothing is left over.
    uint8_t* buf = static_cast<uint8_t*>(duk_push_fixed_buffer(ctx, take));
    if (take) {
        if (carried) buf[0] = static_cast<uint8_t>(m_carry);
        memcpy(buf + carried, chunk->data, take - carried);
    }
    if (as == ReadAs::Text) {
        // Text that starts with a carried byte still stops at the first zero byte, as on the
        // direct path.
        duk_push_lstring(ctx, reinterpret_cast<const char*>(buf), strnlen(reinterpret_cast<const char*>(buf), take));
    } else {
        duk_push_buffer_object(ctx, -1, 0, take, as == ReadAs::Bytes ? DUK_BUFOBJ_UINT8ARRAY : DUK_BUFOBJ_UINT16ARRAY);
    }
    // Removes the fixed buffer from the stack, leaving the string or the view that refers to it.
    duk_remove(ctx, -2);
    // Handed over: what was carried is out, and an odd byte left is carried.
    m_carry = take < n ? chunk->data[n - 1 - carried] : -1;
    chunk.reset();
    return 1;
}

duk_ret_t JSSerialPort::js_getLastErrorMsg(duk_context* ctx) {
    duk_push_string(ctx, m_lastError.c_str());
    return 1;
}
