// Stream buffers: a byte ring of size + 1 slots with a trigger level, one writer and one reader.
#include "kernel_i.h"
#include "stream_buffer.h"

#include <algorithm>
#include <cstring>

namespace kernel {

namespace {

// Implements byte streams over caller-supplied storage, for one blocking writer and one blocking
// reader. The public calls check the handle, take the state lock, optionally wait, and then go
// through send_now or receive_now, which move the bytes and wake the other side. A receiver sleeps
// only while the ring is empty and a sender only while its data does not fit; both look at the
// ring again after every wake-up and settle for a partial transfer once their time is up. The ring
// arithmetic does no locking itself, so head, tail and trigger rely on the callers holding the
// state lock.
struct StreamBuffer {
    static constexpr uint32_t kLive = 0x5B5B0B0Bu;

    uint32_t magic = kLive;
    size_t size = 0;
    size_t trigger = 1;
    size_t head = 0;
    size_t tail = 0;
    uint8_t* storage = nullptr;
    WaitList reader;
    WaitList writer;

    // One slot always stays unused, so head == tail can only mean empty and a full ring is still
    // distinguishable.
    size_t slots() const { return size + 1; }
    // Adding slots() before subtracting keeps the unsigned result from going below zero when tail
    // has wrapped. With size 7, head 6 and tail 2: (2 + 8 - 6) % 8 = 4 bytes.
    size_t available() const { return (tail + slots() - head) % slots(); }
    size_t spaces() const { return size - available(); }

    size_t write(const uint8_t* data, size_t length) {
        size_t count = std::min(length, spaces());
        if(count == 0) return 0;
        // The copy is split where the storage ends. With 8 slots, tail 6 and count 4, two bytes go
        // to slots 6 and 7, two to slots 0 and 1, and tail becomes 2. Without a wrap the second
        // copy has length zero.
        size_t first = std::min(count, slots() - tail);
        memcpy(storage + tail, data, first);
        memcpy(storage, data + first, count - first);
        tail = (tail + count) % slots();
        return count;
    }

    size_t read(uint8_t* data, size_t length) {
        size_t count = std::min(length, available());
        if(count == 0) return 0;
        size_t first = std::min(count, slots() - head);
        memcpy(data, storage + head, first);
        memcpy(data + first, storage, count - first);
        head = (head + count) % slots();
        return count;
    }
};

StreamBuffer* buffer_from(StreamBufferHandle_t handle) {
    auto* buffer = reinterpret_cast<StreamBuffer*>(handle);
    configASSERT(buffer != nullptr && buffer->magic == StreamBuffer::kLive);
    return buffer;
}

size_t send_now(StreamBuffer* buffer, const void* data, size_t length, BaseType_t* woken) {
    size_t written = buffer->write(static_cast<const uint8_t*>(data), length);
    // The reader is woken only when the ring holds at least the trigger level, counting bytes left
    // from earlier sends, so smaller writes gather while it sleeps. A write that stored nothing
    // wakes nobody.
    if(written > 0 && buffer->available() >= buffer->trigger) wake_first(buffer->reader, woken);
    return written;
}

size_t receive_now(StreamBuffer* buffer, void* data, size_t length, BaseType_t* woken) {
    size_t read = buffer->read(static_cast<uint8_t*>(data), length);
    // Any freed space wakes the writer, even if it is too little; the loop in xStreamBufferSend
    // checks and sleeps again.
    if(read > 0) wake_first(buffer->writer, woken);
    return read;
}

} // namespace

} // namespace kernel

using namespace kernel;

extern "C" {

// The storage area must provide xBufferSizeBytes + 1 bytes because of the unused slot. The control
// block is built in place in caller memory, so both must outlive the buffer.
StreamBufferHandle_t xStreamBufferCreateStatic(
    size_t xBufferSizeBytes,
    size_t xTriggerLevelBytes,
    uint8_t* pucStreamBufferStorageArea,
    StaticStreamBuffer_t* pxStaticStreamBuffer) {
    static_assert(sizeof(StreamBuffer) <= sizeof(StaticStreamBuffer_t), "StaticStreamBuffer_t too small");
    configASSERT(pucStreamBufferStorageArea != nullptr && pxStaticStreamBuffer != nullptr);
    configASSERT(xBufferSizeBytes > 0 && xTriggerLevelBytes <= xBufferSizeBytes);
    auto* buffer = new(pxStaticStreamBuffer) StreamBuffer;
    buffer->size = xBufferSizeBytes;
    // A trigger of 0 is raised to 1.
    buffer->trigger = std::max<size_t>(xTriggerLevelBytes, 1);
    buffer->storage = pucStreamBufferStorageArea;
    return reinterpret_cast<StreamBufferHandle_t>(buffer);
}

void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer* buffer = buffer_from(xStreamBuffer);
    global_lock();
    {
        StateLock lock;
        // Nobody may be waiting on the buffer when it is deleted, since the wait lists are
        // destroyed with it.
        configASSERT(buffer->reader.empty() && buffer->writer.empty());
        buffer->magic = 0;
        buffer->~StreamBuffer();
    }
    global_unlock();
}

size_t xStreamBufferSend(
    StreamBufferHandle_t xStreamBuffer,
    const void* pvTxData,
    size_t xDataLengthBytes,
    TickType_t xTicksToWait) {
    StreamBuffer* buffer = buffer_from(xStreamBuffer);
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    assert_may_wait(xTicksToWait);
    StateLock lock;
    // A request larger than the ring could never fit, so it waits only for an empty ring. With
    // size 10 and a length of 25, it waits for 10 free bytes, stores 10 and returns 10.
    size_t wanted = std::min(xDataLengthBytes, buffer->size);
    Deadline deadline = deadline_from_now(xTicksToWait);
    while(buffer->spaces() < wanted) {
        TickType_t left = deadline.remaining(tick_now());
        if(left == 0) break;
        // Checked before sleeping, which enforces the single-writer rule.
        configASSERT(buffer->writer.empty());
        block_current(lock, &buffer->writer, left);
    }
    // Reached with enough space or after the timeout; in the latter case only what fits is stored,
    // possibly 0 bytes.
    return send_now(buffer, pvTxData, xDataLengthBytes, nullptr);
}

size_t xStreamBufferSendFromISR(
    StreamBufferHandle_t xStreamBuffer,
    const void* pvTxData,
    size_t xDataLengthBytes,
    BaseType_t* pxHigherPriorityTaskWoken) {
    StreamBuffer* buffer = buffer_from(xStreamBuffer);
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    StateLock lock;
    return send_now(buffer, pvTxData, xDataLengthBytes, pxHigherPriorityTaskWoken);
}

size_t xStreamBufferReceive(
    StreamBufferHandle_t xStreamBuffer,
    void* pvRxData,
    size_t xBufferLengthBytes,
    TickType_t xTicksToWait) {
    StreamBuffer* buffer = buffer_from(xStreamBuffer);
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    assert_may_wait(xTicksToWait);
    StateLock lock;
    Deadline deadline = deadline_from_now(xTicksToWait);
    // The trigger level plays no part here: a single available byte is enough to return without
    // sleeping.
    while(buffer->available() == 0) {
        TickType_t left = deadline.remaining(tick_now());
        if(left == 0) break;
        configASSERT(buffer->reader.empty());
        // Woken at the trigger level, or timed out: either way take what is there.
        block_current(lock, &buffer->reader, left);
    }
    return receive_now(buffer, pvRxData, xBufferLengthBytes, nullptr);
}

size_t xStreamBufferReceiveFromISR(
    StreamBufferHandle_t xStreamBuffer,
    void* pvRxData,
    size_t xBufferLengthBytes,
    BaseType_t* pxHigherPriorityTaskWoken) {
    StreamBuffer* buffer = buffer_from(xStreamBuffer);
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    StateLock lock;
    return receive_now(buffer, pvRxData, xBufferLengthBytes, pxHigherPriorityTaskWoken);
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer* buffer = buffer_from(xStreamBuffer);
    StateLock lock;
    return buffer->available();
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer* buffer = buffer_from(xStreamBuffer);
    StateLock lock;
    return buffer->spaces();
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
    return xStreamBufferSpacesAvailable(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
    return xStreamBufferBytesAvailable(xStreamBuffer) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer* buffer = buffer_from(xStreamBuffer);
    StateLock lock;
    // Resetting is refused while a task waits, because its wait was based on the old contents. The
    // trigger level is kept.
    if(!buffer->reader.empty() || !buffer->writer.empty()) return pdFAIL;
    buffer->head = buffer->tail = 0;
    return pdPASS;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    StreamBuffer* buffer = buffer_from(xStreamBuffer);
    StateLock lock;
    if(xTriggerLevel > buffer->size) return pdFALSE;
    buffer->trigger = std::max<size_t>(xTriggerLevel, 1);
    return pdTRUE;
}

} // extern "C"
