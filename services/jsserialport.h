// "SerialPort": a serial device in raw mode, read and written by two threads
// of its own, so a script never touches the device on its thread.
#pragma once
#include <termios.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "js/scriptclass.h"
#include "sampledata/blockingqueue.h"

// One block of bytes; `data` holds one zero byte more than the content. A
// chunk of length 0 wakes the writer.
struct SerialChunk {
    uint8_t* data = nullptr;
    int64_t length = 0;
};
// Null when the bytes cannot be allocated.
SerialChunk* new_serial_chunk(const uint8_t* bytes, size_t length);
void free_serial_chunk(SerialChunk* chunk);

// What the port shares with its two threads.
struct SerialPortParams {
    static constexpr uint32_t kQueueCapacity = 10;
    explicit SerialPortParams(int descriptor)
        : fd(descriptor), received("SerialPort received", kQueueCapacity), toSend("SerialPort send", kQueueCapacity) {}
    std::atomic<bool> stop{false};
    int fd;
    BlockingQueue<SerialChunk> received;
    BlockingQueue<SerialChunk> toSend;
};

void serial_reader_thread(SerialPortParams* params);
void serial_writer_thread(SerialPortParams* params);

class JSSerialPort : public js::ScriptClass<JSSerialPort> {
public:
    JSSerialPort(duk_context* ctx, JSTask* task, std::string name)
        : ScriptClass(ctx, task), m_name(std::move(name)) {}
    ~JSSerialPort() override;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];
    static JSSerialPort* construct(duk_context* ctx, js::ClassHolder<JSSerialPort>& holder);

    // False when a port is open already or the device cannot be opened and
    // set up (reported on standard error); a path holding a zero byte is
    // refused as the open's EINVAL.
    bool open(const std::string& path, speed_t speed);
    void close();
    bool isOpen() const { return m_params != nullptr; }

    // ---- script methods ----
    // open() looks at its arguments before `this`.
    static duk_ret_t js_open(duk_context* ctx);
    duk_ret_t js_close(duk_context* ctx);
    duk_ret_t js_writePort(duk_context* ctx);
    duk_ret_t js_hasData(duk_context* ctx);
    duk_ret_t js_readPort(duk_context* ctx);
    duk_ret_t js_readBytes(duk_context* ctx);
    duk_ret_t js_readInt16(duk_context* ctx);
    duk_ret_t js_getLastErrorMsg(duk_context* ctx);

private:
    enum class ReadAs { Text, Bytes, Int16 };
    duk_ret_t readChunk(duk_context* ctx, ReadAs as);

    std::string m_name;
    std::string m_lastError;  // nothing sets it
    int m_fd = -1;
    struct termios m_settings {};
    std::thread m_reader;
    std::thread m_writer;
    std::unique_ptr<SerialPortParams> m_params;
    // A chunk a read took from the port but could not hand to a full heap:
    // the next read hands it over, ahead of what came later (the script's
    // thread only).
    SerialChunk* m_held = nullptr;
    // The last byte of what readInt16 took that did not make a whole value
    // (-1: none): the next read's first byte.
    int m_carry = -1;
};
