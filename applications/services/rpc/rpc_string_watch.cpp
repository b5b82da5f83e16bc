// Decoding a content message while watching its own string fields: nanopb hands strings out as C
// strings, so one holding a NUL would reach the handler cut at that byte (a path "/ext/a\0b" would
// name "/ext/a"). The watch follows the wire format of the message's top level as the decoder reads
// it and notes such a string, so the request can be refused instead of run on another name.
#include "rpc_session_i.h"

#include <pb_common.h>

namespace {

enum class WireType : uint8_t { Varint = 0, Fixed64 = 1, Delimited = 2, Fixed32 = 5 };

class StringWatch {
public:
    StringWatch(pb_istream_t* source, const pb_field_iter_t* field) : source_(source), field_(field) {}

    pb_istream_t* source() const { return source_; }
    bool found_nul() const { return found_nul_; }

    void take(const pb_byte_t* bytes, size_t count) {
        for(size_t i = 0; i < count; i++) take(bytes[i]);
    }

private:
    enum class State { Tag, Varint, Length, Payload, Lost };

    void take(pb_byte_t byte) {
        switch(state_) {
        case State::Tag:
            if(varint_byte(byte)) start_field();
            break;
        case State::Varint:
            if(!(byte & 0x80)) state_ = State::Tag;
            break;
        case State::Length:
            if(varint_byte(byte)) {
                left_ = take_value();
                state_ = left_ ? State::Payload : State::Tag;
            }
            break;
        case State::Payload:
            if(in_string_ && byte == 0) found_nul_ = true;
            if(--left_ == 0) state_ = State::Tag;
            break;
        case State::Lost:
            break;
        }
    }

    // One more byte of a varint; true once it is complete.
    bool varint_byte(pb_byte_t byte) {
        if(shift_ < 64) value_ |= uint64_t(byte & 0x7F) << shift_;
        shift_ += 7;
        if(byte & 0x80) return false;
        shift_ = 0;
        return true;
    }

    uint64_t take_value() {
        const uint64_t value = value_;
        value_ = 0;
        return value;
    }

    void start_field() {
        const uint64_t tag = take_value();
        switch(WireType(tag & 7)) {
        case WireType::Varint:
            state_ = State::Varint;
            break;
        case WireType::Fixed64:
            left_ = 8;
            in_string_ = false;
            state_ = State::Payload;
            break;
        case WireType::Fixed32:
            left_ = 4;
            in_string_ = false;
            state_ = State::Payload;
            break;
        case WireType::Delimited:
            in_string_ = is_string(uint32_t(tag >> 3));
            state_ = State::Length;
            break;
        default:
            // The decoder refuses the message itself.
            state_ = State::Lost;
            break;
        }
    }

    bool is_string(uint32_t number) const {
        pb_field_iter_t iter;
        if(!pb_field_iter_begin(&iter, field_->submsg_desc, field_->pData)) return false;
        return pb_field_iter_find(&iter, number) && PB_LTYPE(iter.type) == PB_LTYPE_STRING;
    }

    pb_istream_t* source_;
    const pb_field_iter_t* field_;
    State state_ = State::Tag;
    uint64_t value_ = 0;
    unsigned shift_ = 0;
    uint64_t left_ = 0;
    bool in_string_ = false;
    bool found_nul_ = false;
};

bool watched_read(pb_istream_t* stream, pb_byte_t* buffer, size_t count) {
    StringWatch* watch = static_cast<StringWatch*>(stream->state);
    if(!pb_read(watch->source(), buffer, count)) {
        stream->errmsg = watch->source()->errmsg;
        return false;
    }
    watch->take(buffer, count);
    return true;
}

} // namespace

bool rpc_decode_content_watching_strings(pb_istream_t* stream, const pb_field_iter_t* field, bool* string_with_nul) {
    StringWatch watch(stream, field);
    pb_istream_t watched = {watched_read, &watch, stream->bytes_left, nullptr};
    // The oneof member is already cleared and set to its defaults, as the decoder would leave it.
    const bool decoded = pb_decode_ex(&watched, field->submsg_desc, field->pData, PB_DECODE_NOINIT);
    if(!decoded && !stream->errmsg) stream->errmsg = watched.errmsg;
    // A content field may come twice in one frame (the decoder merges them): either one counts.
    if(watch.found_nul()) *string_with_nul = true;
    return decoded;
}
