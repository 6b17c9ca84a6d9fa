#ifndef FUZZINPUT_H
#define FUZZINPUT_H

#include <cstddef>
#include <cstdint>

// More port reads than this in one input are a runaway loop: the port stops answering.
constexpr int FuzzReadBudget = 4096;

// Reads a fuzz input front to back. Past the end every byte reads as zero, so a harness
// never has to check the length before it takes a field.
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) { }

    bool atEnd() const { return m_offset >= m_size; }
    std::size_t remaining() const { return atEnd() ? 0 : m_size - m_offset; }

    std::uint8_t byte() { return atEnd() ? 0 : m_data[m_offset++]; }
    bool flag() { return (byte() & 1) != 0; }
    // Little-endian, as the bus carries multi-byte values.
    std::uint16_t word()
    {
        const unsigned low = byte();
        const unsigned high = byte();
        return static_cast<std::uint16_t>(low | (high << 8));
    }
    std::uint32_t dword()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return value;
    }

    // Copies up to count bytes into target; the rest of target is left as it is.
    std::size_t copy(std::uint8_t *target, std::size_t count)
    {
        std::size_t taken = 0;
        while (taken < count && !atEnd())
            target[taken++] = m_data[m_offset++];
        return taken;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

#endif
