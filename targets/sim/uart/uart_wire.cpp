// Bit-level wire: the transmitter's frames as a level over time, sampled by a receiver with its own
// bit clock, the way a UART finds its frames (falling edge, mid-bit samples, first stop bit).
#include "uart_wire.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Rates below this are no rate a peripheral can be set to; they are treated as this one.
constexpr uint32_t kSlowestBaud = 300;

unsigned data_bits(const chip::UartFrame& frame) {
    return unsigned(frame.data_bits);
}

bool has_parity(const chip::UartFrame& frame) {
    return frame.parity != chip::UartParity::None;
}

unsigned stop_half_bits(const chip::UartFrame& frame) {
    static constexpr unsigned kStopHalfBits[] = {1, 2, 3, 4};
    return kStopHalfBits[unsigned(frame.stop_bits) & 3];
}

double bit_ns(const chip::UartFrame& frame) {
    return 1e9 / double(std::max(frame.baud, kSlowestBaud));
}

// The parity bit that goes with `data`.
bool parity_bit(const chip::UartFrame& frame, uint32_t data) {
    const bool odd_ones = __builtin_popcount(data & ((1u << data_bits(frame)) - 1)) & 1;
    return frame.parity == chip::UartParity::Even ? odd_ones : !odd_ones;
}

// The transmitter's line: frames back to back from time 0, high before and after.
class Line {
public:
    Line(const uint8_t* data, size_t size, const chip::UartFrame& frame)
        : data_(data), size_(size), frame_(frame), bit_(bit_ns(frame)),
          frame_ns_(bit_ * (1 + data_bits(frame) + has_parity(frame) + stop_half_bits(frame) / 2.0)) {
    }

    bool level(double t) const {
        if(t < 0) return true;
        const size_t index = size_t(t / frame_ns_);
        if(index >= size_) return true;
        return bit_level(data_[index], unsigned((t - double(index) * frame_ns_) / bit_));
    }

    // Times of every high-to-low change, in order.
    std::vector<double> falling_edges() const {
        std::vector<double> edges;
        const unsigned bits = 1 + data_bits(frame_) + has_parity(frame_);
        for(size_t index = 0; index < size_; index++) {
            bool previous = true; // the stop bit before, or the idle line
            for(unsigned bit = 0; bit < bits; bit++) {
                const bool now = bit_level(data_[index], bit);
                if(previous && !now) edges.push_back(double(index) * frame_ns_ + bit * bit_);
                previous = now;
            }
        }
        return edges;
    }

private:
    // Bit 0 is the start bit, then the data bits from the lowest, the parity bit and the stop bits.
    bool bit_level(uint8_t data, unsigned bit) const {
        if(bit == 0) return false;
        if(bit <= data_bits(frame_)) return (data >> (bit - 1)) & 1;
        if(has_parity(frame_) && bit == data_bits(frame_) + 1) return parity_bit(frame_, data);
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    chip::UartFrame frame_;
    double bit_;
    double frame_ns_;
};

} // namespace

std::chrono::nanoseconds uart_wire_frame_time(const chip::UartFrame& frame) {
    const unsigned half_bits = 2 * (1 + data_bits(frame) + has_parity(frame)) + stop_half_bits(frame);
    return std::chrono::nanoseconds(half_bits * 500000000ull / std::max(frame.baud, kSlowestBaud));
}

bool uart_wire_same_format(const chip::UartFrame& a, const chip::UartFrame& b) {
    return a.baud == b.baud && a.data_bits == b.data_bits && a.parity == b.parity && a.stop_bits == b.stop_bits;
}

std::vector<WireFrame> uart_wire_resample(
    const uint8_t* data, size_t size, const chip::UartFrame& sender, const chip::UartFrame& receiver) {
    const Line line(data, size, sender);
    const double bit = bit_ns(receiver);
    const unsigned bits = data_bits(receiver);
    std::vector<WireFrame> frames;
    double ready = -1; // the receiver hunts for a start bit from here on
    for(const double edge : line.falling_edges()) {
        if(edge < ready) continue;
        if(line.level(edge + bit / 2)) {
            ready = edge + bit / 2;
            continue;
        }
        uint32_t value = 0;
        for(unsigned i = 0; i < bits; i++) value |= uint32_t(line.level(edge + (1.5 + i) * bit)) << i;
        uint32_t errors = 0;
        double sample = edge + (1.5 + bits) * bit;
        if(has_parity(receiver)) {
            if(line.level(sample) != parity_bit(receiver, value)) errors |= chip::UartStatusParityError;
            sample += bit;
        }
        if(!line.level(sample)) errors |= chip::UartStatusFrameError;
        frames.push_back({uint8_t(value), errors, std::chrono::nanoseconds(int64_t(std::llround(sample)))});
        ready = sample;
    }
    return frames;
}

} // namespace sim
