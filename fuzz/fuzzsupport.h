// What every fuzz target shares: the entry point that libFuzzer and the
// replay driver call, the check that stops a run at the first broken
// invariant, and a reader that turns the input bytes into fields.
#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <QtCore/QByteArray>
#include <QtCore/QtEndian>
#include <QtCore/QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// abort() rather than an exception or a test failure: libFuzzer records the
// input as a crash, and the replay driver dies with the message.
[[noreturn]] inline void fuzzCheckFailed(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    do { \
        if (!(condition)) \
            fuzzCheckFailed(#condition, __FILE__, __LINE__); \
    } while (false)

// Reads fields from the front of the input. An exhausted input reads as
// zero bytes, so every input, however short, gives a complete set of fields.
class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size)
        : data(reinterpret_cast<const char *>(data)), size(size)
    { }

    bool atEnd() const { return offset >= size; }

    quint8 takeByte()
    {
        if (atEnd())
            return 0;
        return quint8(data[offset++]);
    }

    template<typename T>
    T takeInteger()
    {
        static_assert(std::is_integral<T>::value, "integers only");
        char bytes[sizeof(T)] = {};
        const size_t available = std::min(sizeof(T), size - std::min(offset, size));
        std::memcpy(bytes, data + offset, available);
        offset += available;
        return qFromLittleEndian<T>(bytes);
    }

    // Up to count bytes, fewer when the input ends first.
    QByteArray takeBytes(int count)
    {
        const size_t available = size - std::min(offset, size);
        const size_t taken = std::min(size_t(std::max(count, 0)), available);
        const QByteArray bytes(data + offset, int(taken));
        offset += taken;
        return bytes;
    }

    // A field of a length read from the input (0 to maxSize), its bytes
    // taken from the input and, where it runs out, filled with a pattern:
    // the length does not depend on how long the input is.
    QByteArray takeSized(int maxSize)
    {
        const int length = int(takeInteger<quint16>() % quint16(maxSize + 1));
        QByteArray bytes = takeBytes(length);
        const int given = bytes.size();
        bytes.resize(length);
        for (int i = given; i < length; ++i)
            bytes[i] = char(i * 31 + given);
        return bytes;
    }

    QByteArray takeRest() { return takeBytes(int(std::min<size_t>(size, 1 << 30))); }

private:
    const char *data;
    size_t size;
    size_t offset = 0;
};

#endif // FUZZSUPPORT_H
