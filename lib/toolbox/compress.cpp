// Compression container over the LZSS codec: block encode/decode, streamed decoding, icon decoding.
#include "compress.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/platform/lzss/heatshrink_decoder.h"
#include "lib/platform/lzss/heatshrink_encoder.h"
#include "zarn/core/check.h"

// Packs data into blocks that are either stored raw behind a flag byte or compressed behind a
// longer header with the payload length, and unpacks them again. Whole-block, callback-driven and
// icon decoding share one loop that feeds the codec, drains its output after every piece and then
// finishes it; memory blocks join in through small reader and writer adapters. The stream decoder
// has a pull loop of its own, which decodes just as much as the caller asks for and keeps unused
// input for the next call. Codec state is reset before each new block or stream, so one object can
// serve many.
const CompressConfigHeatshrink compress_config_heatshrink_default = {
    .window_sz2 = 8,
    .lookahead_sz2 = 4,
    .input_buffer_sz = 256,
};

namespace {

// Block decoding feeds the codec in pieces of this size.
constexpr size_t kBlockWorkSize = 256;

// Largest payload a block header can describe.
constexpr size_t kMaxCompressedPayload = 0xFFFF;

// Presents a memory block as a read callback. The position never passes the size, so the
// subtraction cannot wrap, and at the end the count is 0, which decode_stream takes as the end of
// input.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t position;

    static size_t read(void* context, uint8_t* buffer, size_t size) {
        auto* reader = static_cast<MemoryReader*>(context);
        const size_t count = std::min(size, reader->size - reader->position);
        std::memcpy(buffer, reader->data + reader->position, count);
        reader->position += count;
        return count;
    }
};

// Presents a fixed output buffer as a write callback. When the data does not fit, it stores what
// it can and returns a smaller count, which drain_decoder turns into a failure.
struct MemoryWriter {
    uint8_t* data;
    size_t size;
    size_t position;

    static size_t write(void* context, uint8_t* buffer, size_t size) {
        auto* writer = static_cast<MemoryWriter*>(context);
        const size_t count = std::min(size, writer->size - writer->position);
        std::memcpy(writer->data + writer->position, buffer, count);
        writer->position += count;
        return count;
    }
};

// Narrows the window and lookahead to 8 bits, so a caller's config has to be validated first. The
// caller owns the decoder and frees it.
HeatshrinkDecoder* decoder_for(const CompressConfigHeatshrink& config) {
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(
        config.input_buffer_sz, uint8_t(config.window_sz2), uint8_t(config.lookahead_sz2));
    zarn_check(decoder);
    return decoder;
}

// Polls every byte the decoder has ready into `write_cb`; false on a decoder error or a short write.
bool drain_decoder(HeatshrinkDecoder* decoder, uint8_t* scratch, size_t scratch_size, CompressIoCallback write_cb,
    void* write_context) {
    for(;;) {
        size_t polled = 0;
        const HeatshrinkDecoderPollResult result = heatshrink_decoder_poll(decoder, scratch, scratch_size, &polled);
        if(result < 0) return false;
        // Written before the result is looked at, because the poll that reports empty may also
        // have delivered the last bytes.
        if(polled > 0 && write_cb(write_context, scratch, polled) != polled) return false;
        if(result == HeatshrinkDecoderPollEmpty) return true;
    }
}

// Reads the whole stream in chunks of `work_size`, sinks each chunk piece by piece and hands every
// decoded byte to the writer; ends with finish until the codec reports done.
bool decode_stream(HeatshrinkDecoder* decoder, size_t work_size, CompressIoCallback read_cb, void* read_context,
    CompressIoCallback write_cb, void* write_context) {
    std::vector<uint8_t> input(work_size);
    std::vector<uint8_t> output(work_size);
    for(;;) {
        // Capped so that a callback returning more than it was asked for cannot push the loop past
        // the input buffer.
        const size_t read = std::min(read_cb(read_context, input.data(), work_size), work_size);
        if(read == 0) break;
        size_t sunk = 0;
        // The decoder may take only part of a piece when its own input buffer is full. Draining
        // after each sink makes room, so the next round can go on with the rest.
        while(sunk < read) {
            size_t taken = 0;
            if(heatshrink_decoder_sink(decoder, input.data() + sunk, read - sunk, &taken) < 0) return false;
            sunk += taken;
            if(!drain_decoder(decoder, output.data(), work_size, write_cb, write_context)) return false;
        }
    }
    // With the input used up, the codec can still hold undecoded data. Each "more" result is
    // answered with another drain; a failed drain or any result other than "more" and "done" fails
    // the whole decode.
    for(;;) {
        const HeatshrinkDecoderFinishResult result = heatshrink_decoder_finish(decoder);
        if(result == HeatshrinkDecoderFinishDone) return true;
        if(result != HeatshrinkDecoderFinishMore) return false;
        if(!drain_decoder(decoder, output.data(), work_size, write_cb, write_context)) return false;
    }
}

// Compresses `in` into `out` (at most `capacity` bytes); false when the result does not fit.
bool encode_bounded(HeatshrinkEncoder* encoder, const uint8_t* in, size_t in_size, uint8_t* out, size_t capacity,
    size_t* produced) {
    uint8_t chunk[64];
    *produced = 0;
    // Polls through the small chunk rather than straight into `out`, so output that exceeds the
    // capacity is noticed before it is copied. As `produced` never passes `capacity`, the
    // subtraction cannot wrap.
    auto drain = [&]() {
        for(;;) {
            size_t polled = 0;
            const HeatshrinkEncoderPollResult result = heatshrink_encoder_poll(encoder, chunk, sizeof(chunk), &polled);
            if(result < 0 || polled > capacity - *produced) return false;
            std::memcpy(out + *produced, chunk, polled);
            *produced += polled;
            if(result == HeatshrinkEncoderPollEmpty) return true;
        }
    };
    // A previous encode may have stopped halfway when its output did not fit; its leftovers must
    // not reach this block.
    heatshrink_encoder_reset(encoder);
    size_t sunk = 0;
    while(sunk < in_size) {
        size_t taken = 0;
        if(heatshrink_encoder_sink(encoder, in + sunk, in_size - sunk, &taken) < 0) return false;
        sunk += taken;
        if(!drain()) return false;
    }
    for(;;) {
        const HeatshrinkEncoderFinishResult result = heatshrink_encoder_finish(encoder);
        if(result == HeatshrinkEncoderFinishDone) return true;
        if(result != HeatshrinkEncoderFinishMore || !drain()) return false;
    }
}

} // namespace

// Encoder and decoder stay null until the first call that needs them, so an object used in one
// direction only does not pay for the other.
struct Compress {
    CompressConfigHeatshrink config;
    HeatshrinkEncoder* encoder;
    HeatshrinkDecoder* decoder;
};

// Compressed bytes not yet accepted by the codec sit at the front of `decode_buffer`, and
// `decode_buffer_position` is their count. `stream_position` counts decoded bytes handed out,
// skipped ones included. Once `source_exhausted` is set, the read callback is not called again
// until a rewind.
struct CompressStreamDecoder {
    HeatshrinkDecoder* decoder;
    size_t stream_position;
    size_t decode_buffer_size;
    size_t decode_buffer_position;
    std::vector<uint8_t> decode_buffer;
    std::vector<uint8_t> discard_buffer;
    CompressIoCallback read_cb;
    void* read_context;
    bool source_exhausted;
};

// Owns the buffer that compressed icons are decoded into. There is one per object, so each
// compressed decode overwrites the bitmap of the one before.
struct CompressIcon {
    HeatshrinkDecoder* decoder;
    std::vector<uint8_t> buffer;
    size_t buffer_size;
};

// The lookahead must be strictly smaller than the window: a window of 8 bits allows a lookahead of
// 7 at most.
bool compress_config_heatshrink_is_valid(const CompressConfigHeatshrink* config) {
    if(!config || config->input_buffer_sz == 0) return false;
    if(config->window_sz2 < HEATSHRINK_MIN_WINDOW_BITS || config->window_sz2 > HEATSHRINK_MAX_WINDOW_BITS) {
        return false;
    }
    return config->lookahead_sz2 >= HEATSHRINK_MIN_LOOKAHEAD_BITS && config->lookahead_sz2 < config->window_sz2;
}

// The config is copied into the object, so the caller's copy may go away after the call.
Compress* compress_alloc(CompressType type, const void* config) {
    zarn_check(type == CompressTypeHeatshrink);
    const auto* heatshrink = static_cast<const CompressConfigHeatshrink*>(config);
    zarn_check(compress_config_heatshrink_is_valid(heatshrink));
    return new Compress{*heatshrink, nullptr, nullptr};
}

void compress_free(Compress* compress) {
    zarn_check(compress);
    heatshrink_encoder_free(compress->encoder);
    heatshrink_decoder_free(compress->decoder);
    delete compress;
}

// Tries compression first and falls back to a raw block when the result does not fit or saves
// nothing. The attempt writes into `data_out` even if it is then dropped, so the input must not
// overlap the output. Empty input ends up as a raw block holding just the flag byte.
bool compress_encode(Compress* compress, const uint8_t* data_in, size_t data_in_size, uint8_t* data_out,
    size_t data_out_size, size_t* data_res_size) {
    zarn_check(compress && data_res_size);
    zarn_check(data_in || data_in_size == 0);
    zarn_check(data_out || data_out_size == 0);
    if(!compress->encoder) {
        compress->encoder = heatshrink_encoder_alloc(
            uint8_t(compress->config.window_sz2), uint8_t(compress->config.lookahead_sz2));
        zarn_check(compress->encoder);
    }

    if(data_out_size > COMPRESS_HEADER_SIZE) {
        // The header stores the length in 16 bits, so a larger payload counts as not fitting,
        // however big the output buffer is.
        const size_t capacity = std::min(data_out_size - COMPRESS_HEADER_SIZE, kMaxCompressedPayload);
        size_t compressed = 0;
        const bool encoded = encode_bounded(
            compress->encoder, data_in, data_in_size, data_out + COMPRESS_HEADER_SIZE, capacity, &compressed);
        // Kept only if strictly smaller than the raw form. For 100 input bytes the raw block takes
        // 101: a payload of 96 makes 100 and is kept, while 97 makes 101 and is stored raw.
        if(encoded && COMPRESS_HEADER_SIZE + compressed < data_in_size + COMPRESS_RAW_HEADER_SIZE) {
            data_out[0] = 1;
            data_out[1] = 0;
            // Length in little-endian order: 300 is stored as 0x2C, then 0x01.
            data_out[2] = uint8_t(compressed);
            data_out[3] = uint8_t(compressed >> 8);
            *data_res_size = COMPRESS_HEADER_SIZE + compressed;
            return true;
        }
    }

    // Strictly less, because the raw form needs one more byte than the data for its flag.
    if(data_in_size < data_out_size) {
        data_out[0] = 0;
        if(data_in_size) std::memcpy(data_out + COMPRESS_RAW_HEADER_SIZE, data_in, data_in_size);
        *data_res_size = data_in_size + COMPRESS_RAW_HEADER_SIZE;
        return true;
    }
    *data_res_size = 0;
    return false;
}

// Returns false with a result size of 0 on failure, but `data_out` may already hold part of the
// decoded data by then.
bool compress_decode(Compress* compress, const uint8_t* data_in, size_t data_in_size, uint8_t* data_out,
    size_t data_out_size, size_t* data_res_size) {
    zarn_check(compress && data_res_size);
    zarn_check(data_in || data_in_size == 0);
    zarn_check(data_out || data_out_size == 0);
    *data_res_size = 0;
    if(data_in_size < COMPRESS_RAW_HEADER_SIZE) return false;

    // A raw block stores no length: everything after the flag is payload, so `data_in_size` has to
    // be exact. Any flag other than 0 is taken as compressed.
    if(data_in[0] == 0) {
        const size_t payload = data_in_size - COMPRESS_RAW_HEADER_SIZE;
        if(payload > data_out_size) return false;
        if(payload) std::memcpy(data_out, data_in + COMPRESS_RAW_HEADER_SIZE, payload);
        *data_res_size = payload;
        return true;
    }

    if(data_in_size < COMPRESS_HEADER_SIZE) return false;
    const size_t payload = size_t(data_in[2]) | (size_t(data_in[3]) << 8);
    // The header's length is checked against the bytes really present, so the reader stays inside
    // the input. Bytes behind the payload are ignored.
    if(payload > data_in_size - COMPRESS_HEADER_SIZE) return false;
    if(!compress->decoder) compress->decoder = decoder_for(compress->config);
    heatshrink_decoder_reset(compress->decoder);
    MemoryReader reader{data_in + COMPRESS_HEADER_SIZE, payload, 0};
    MemoryWriter writer{data_out, data_out_size, 0};
    if(!decode_stream(compress->decoder, kBlockWorkSize, MemoryReader::read, &reader, MemoryWriter::write, &writer)) {
        return false;
    }
    *data_res_size = writer.position;
    return true;
}

// Expects a bare codec stream without the block header, so the output of compress_encode cannot be
// passed in as it is. The callback marks the end of input by returning 0.
bool compress_decode_streamed(Compress* compress, CompressIoCallback read_cb, void* read_context,
    CompressIoCallback write_cb, void* write_context) {
    zarn_check(compress && read_cb && write_cb);
    if(!compress->decoder) compress->decoder = decoder_for(compress->config);
    heatshrink_decoder_reset(compress->decoder);
    return decode_stream(
        compress->decoder, compress->config.input_buffer_sz, read_cb, read_context, write_cb, write_context);
}

// The config is needed only during this call, but `read_context` is kept and must outlive the
// decoder. Nothing is read from the source yet.
CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context) {
    zarn_check(type == CompressTypeHeatshrink);
    zarn_check(read_cb);
    const auto* heatshrink = static_cast<const CompressConfigHeatshrink*>(config);
    zarn_check(compress_config_heatshrink_is_valid(heatshrink));
    auto* decoder = new CompressStreamDecoder{};
    decoder->decoder = decoder_for(*heatshrink);
    decoder->decode_buffer_size = heatshrink->input_buffer_sz;
    decoder->decode_buffer.resize(decoder->decode_buffer_size);
    decoder->discard_buffer.resize(decoder->decode_buffer_size);
    decoder->read_cb = read_cb;
    decoder->read_context = read_context;
    return decoder;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    zarn_check(decoder);
    heatshrink_decoder_free(decoder->decoder);
    delete decoder;
}

// Returns true only if all `size` bytes were delivered. Each round polls first, so bytes the codec
// already holds go out before more input is fetched, then refills the buffer and sinks it.
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* buffer, size_t size) {
    zarn_check(decoder);
    zarn_check(buffer || size == 0);
    size_t delivered = 0;
    bool ok = true;
    while(delivered < size) {
        size_t polled = 0;
        if(heatshrink_decoder_poll(decoder->decoder, buffer + delivered, size - delivered, &polled) < 0) {
            ok = false;
            break;
        }
        delivered += polled;
        if(delivered == size) break;

        // Skipped when the buffer is full: a read with no room would return 0 and be mistaken for
        // the end of the source.
        if(!decoder->source_exhausted && decoder->decode_buffer_position < decoder->decode_buffer_size) {
            const size_t room = decoder->decode_buffer_size - decoder->decode_buffer_position;
            const size_t read = std::min(
                decoder->read_cb(decoder->read_context,
                    decoder->decode_buffer.data() + decoder->decode_buffer_position, room),
                room);
            if(read == 0) decoder->source_exhausted = true;
            decoder->decode_buffer_position += read;
        }

        if(decoder->decode_buffer_position > 0) {
            size_t taken = 0;
            if(heatshrink_decoder_sink(decoder->decoder, decoder->decode_buffer.data(),
                   decoder->decode_buffer_position, &taken) < 0) {
                ok = false;
                break;
            }
            // Moves the bytes the codec did not take to the front. If 256 are held and 200 are
            // taken, 56 remain and the next read asks for up to 200.
            std::memmove(decoder->decode_buffer.data(), decoder->decode_buffer.data() + taken,
                decoder->decode_buffer_position - taken);
            decoder->decode_buffer_position -= taken;
        } else if(decoder->source_exhausted &&
                  heatshrink_decoder_finish(decoder->decoder) != HeatshrinkDecoderFinishMore) {
            ok = false;
            break;
        }
    }
    // Counted on failure too, since those bytes have already left the codec and cannot be read
    // again without a rewind.
    decoder->stream_position += delivered;
    return ok && delivered == size;
}

// Moves forward only, by decoding into the discard buffer one buffer length at a time. An earlier
// position needs a rewind first. If the data ends early, the position stays where decoding
// stopped.
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    zarn_check(decoder);
    if(position < decoder->stream_position) return false;
    while(decoder->stream_position < position) {
        const size_t chunk = std::min(position - decoder->stream_position, decoder->decode_buffer_size);
        if(!compress_stream_decoder_read(decoder, decoder->discard_buffer.data(), chunk)) return false;
    }
    return true;
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    zarn_check(decoder);
    return decoder->stream_position;
}

// Resets only this side. The caller must also return the source behind the read callback to its
// start, or decoding resumes in the middle of the compressed data.
void compress_stream_decoder_rewind(CompressStreamDecoder* decoder) {
    zarn_check(decoder);
    heatshrink_decoder_reset(decoder->decoder);
    decoder->stream_position = 0;
    decoder->decode_buffer_position = 0;
    decoder->source_exhausted = false;
}

// Icons are decoded with the default config, so they must have been compressed with the same
// window and lookahead. `decode_buf_size` is the largest bitmap a compressed icon may expand to.
CompressIcon* compress_icon_alloc(size_t decode_buf_size) {
    auto* icon = new CompressIcon{};
    icon->decoder = decoder_for(compress_config_heatshrink_default);
    icon->buffer.resize(decode_buf_size + COMPRESS_HEADER_SIZE);
    icon->buffer_size = decode_buf_size;
    return icon;
}

void compress_icon_free(CompressIcon* icon) {
    zarn_check(icon);
    heatshrink_decoder_free(icon->decoder);
    delete icon;
}

namespace {

// Decodes a compressed block of `payload` bytes at `data` + 4 into the icon buffer.
bool icon_decode_compressed(CompressIcon* icon, const uint8_t* data, size_t payload, size_t* decoded) {
    heatshrink_decoder_reset(icon->decoder);
    MemoryReader reader{data + COMPRESS_HEADER_SIZE, payload, 0};
    MemoryWriter writer{icon->buffer.data(), icon->buffer_size, 0};
    const bool ok = decode_stream(
        icon->decoder, kBlockWorkSize, MemoryReader::read, &reader, MemoryWriter::write, &writer);
    *decoded = writer.position;
    return ok;
}

size_t header_payload(const uint8_t* data) {
    return size_t(data[2]) | (size_t(data[3]) << 8);
}

} // namespace

// A raw icon is not copied: the output points into `icon_data`, which must stay alive and must not
// be written through that pointer. A compressed icon ends up in the shared buffer, valid until the
// next compressed decode or the free. With no size parameter, the payload length comes from the
// header alone, so the caller must pass a complete block.
void compress_icon_decode(CompressIcon* icon, const uint8_t* icon_data, uint8_t** output) {
    zarn_check(icon && icon_data && output);
    if(icon_data[0] == 0) {
        *output = const_cast<uint8_t*>(icon_data + COMPRESS_RAW_HEADER_SIZE);
        return;
    }
    size_t decoded = 0;
    zarn_check(icon_decode_compressed(icon, icon_data, header_payload(icon_data), &decoded));
    *output = icon->buffer.data();
}

// Checks the block against `data_size` and requires at least `bitmap_size` bytes of bitmap. On
// false `output` is left unset, though the shared buffer may have been overwritten. On success the
// pointer has the same lifetime as in compress_icon_decode.
bool compress_icon_decode_bounded(CompressIcon* icon, const uint8_t* icon_data, size_t data_size,
    size_t bitmap_size, uint8_t** output) {
    zarn_check(icon && output);
    zarn_check(icon_data || data_size == 0);
    if(data_size < COMPRESS_RAW_HEADER_SIZE) return false;
    if(icon_data[0] == 0) {
        // The raw bitmap must be present in full: for 32 bytes of bitmap, `data_size` must be at
        // least 32 plus the raw header. Extra bytes are accepted.
        if(data_size - COMPRESS_RAW_HEADER_SIZE < bitmap_size) return false;
        *output = const_cast<uint8_t*>(icon_data + COMPRESS_RAW_HEADER_SIZE);
        return true;
    }
    if(data_size < COMPRESS_HEADER_SIZE || bitmap_size > icon->buffer_size) return false;
    const size_t payload = header_payload(icon_data);
    if(payload > data_size - COMPRESS_HEADER_SIZE) return false;
    size_t decoded = 0;
    // A stream that decodes cleanly but ends short is refused too; otherwise the rest of the
    // bitmap would show bytes from an earlier icon.
    if(!icon_decode_compressed(icon, icon_data, payload, &decoded) || decoded < bitmap_size) return false;
    *output = icon->buffer.data();
    return true;
}
