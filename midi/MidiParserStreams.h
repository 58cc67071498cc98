#pragma once
// The byte streams the MIDI file reader reads and the writer writes: raw bytes in memory, or the
// hexadecimal text in which MIDI files travel through model strings and to the GUI script. Each holds a
// plain pointer to caller-owned memory that must outlive it.
#include <cstdint>
#include <vector>

class iMidiParserReadStream
{
public:
    virtual ~iMidiParserReadStream() = default;
    // The next byte, advancing the position. Past the end nothing is read: the position still
    // advances and the byte is 0, so a truncated variable-length number ends there.
    virtual int readByte() = 0;
    virtual int getSize() = 0;
    // Bytes read so far (also those asked for past the end).
    virtual int getPosition() = 0;
};

class iMidiParserWriteStream
{
public:
    virtual ~iMidiParserWriteStream() = default;
    // Appends one byte (0 .. 255); returns 1.
    virtual int writeByte(int iValue) = 0;
    virtual int getSize() = 0;
};

class cMidiParserReadStreamMem final : public iMidiParserReadStream
{
public:
    // A negative size counts as none.
    cMidiParserReadStreamMem(int iSize, const uint8_t* iData);

    int readByte() override;
    int getSize() override { return fSize; }
    int getPosition() override { return fPosition; }

private:
    int fSize;
    const uint8_t* fData;
    int fPosition = 0;
};

// Pairs of hexadecimal digits, high digit first, either case. A character that is no digit counts as
// -1 and the byte is (high << 4) | low on signed ints: a bad low digit gives -1, a bad high digit with
// a good low one gives low - 16. The reader compares header bytes against that whole value.
class cMidiParserReadTextMem final : public iMidiParserReadStream
{
public:
    // A zero-terminated text; an odd last character lies outside the stream.
    explicit cMidiParserReadTextMem(const char* iText);

    int readByte() override;
    int getSize() override { return fSize; }
    int getPosition() override { return fCharPosition / 2; }

private:
    const char* fText;
    int fSize;
    int fCharPosition = 0;
};

// Appends to the vector; the size counts the whole vector, also what it held before.
class cMidiParserWriteStreamMem final : public iMidiParserWriteStream
{
public:
    explicit cMidiParserWriteStreamMem(std::vector<uint8_t>& oOut) : fOut(oOut) {}

    int writeByte(int iValue) override;
    int getSize() override { return static_cast<int>(fOut.size()); }

private:
    std::vector<uint8_t>& fOut;
};

// Appends two upper-case hexadecimal digits per byte and no terminating zero; the size is the vector's
// characters / 2.
class cMidiParserWriteTextMem final : public iMidiParserWriteStream
{
public:
    explicit cMidiParserWriteTextMem(std::vector<char>& oOut) : fOut(oOut) {}

    int writeByte(int iValue) override;
    int getSize() override { return static_cast<int>(fOut.size() / 2); }

private:
    std::vector<char>& fOut;
};
