/*
 * Parses graphrun's script text into a cGraphScript. parseGraphScript cuts the text at newlines,
 * numbers each line and hands it to parseLine. parseLine splits the line into words up to a '#'
 * word, strips an "at B" prefix, checks the argument count for the command and fills one
 * cGraphCommand that it appends to the script. Any std::exception raised for a line, including
 * those from the number helpers or the file reader, becomes an xGraphScriptError with that line's
 * number, so parsing stops at the first bad line. "rate" lines only set the script's rate and add
 * no command.
 */
#include "tools/graphrun/cGraphScript.h"

#include "tools/tool_common/ToolCommon.h"

#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <type_traits>

namespace
{

// Newline is not a separator because parseGraphScript has already cut there; '\r' counts so that
// CRLF text splits the same as LF text.
bool isSpace(char iChar)
{
    return iChar == ' ' || iChar == '\t' || iChar == '\r';
}

// The words of a line up to a comment, and the offset of each word in the line.
void splitWords(std::string_view iLine, std::vector<std::string_view>& oWords, std::vector<size_t>& oOffsets)
{
    // A '#' starts a comment only at the start of a word: "a#b" stays one word, while "a #b" ends
    // the line after "a".
    size_t i = 0;
    while (i < iLine.size())
    {
        while (i < iLine.size() && isSpace(iLine[i]))
            ++i;
        if (i == iLine.size() || iLine[i] == '#')
            return;
        const size_t start = i;
        while (i < iLine.size() && !isSpace(iLine[i]))
            ++i;
        oWords.push_back(iLine.substr(start, i - start));
        oOffsets.push_back(start);
    }
}

// from_chars must consume the whole word, so "12x", a leading '+' or leading blanks all fail as
// "Bad number", as does a value out of the type's range.
template <class tNumber> tNumber number(std::string_view iWord, int iBase = 10)
{
    tNumber value{};
    std::from_chars_result result;
    if constexpr (std::is_floating_point_v<tNumber>)
        result = std::from_chars(iWord.data(), iWord.data() + iWord.size(), value);
    else
        result = std::from_chars(iWord.data(), iWord.data() + iWord.size(), value, iBase);
    if (result.ec != std::errc() || result.ptr != iWord.data() + iWord.size())
        throw std::runtime_error("Bad number: " + std::string(iWord));
    return value;
}

// Parsed in base 16, so "7f" and "7F" both give 127; "-1" parses but fails the range check, and
// "100" gives 256 and fails too.
uint8_t hexByte(std::string_view iWord)
{
    const int value = number<int>(iWord, 16);
    if (value < 0 || value > 255)
        throw std::runtime_error("Bad byte: " + std::string(iWord));
    return static_cast<uint8_t>(value);
}

// Only the exact words "0" and "1" pass; "true" or "01" are refused.
bool flag(std::string_view iWord)
{
    if (iWord != "0" && iWord != "1")
        throw std::runtime_error("Bad flag (0 or 1): " + std::string(iWord));
    return iWord == "1";
}

// '-' is the empty text, '@file' the file's text, anything else itself.
std::string argument(std::string_view iWord, const tGraphFileReader& iReadFile)
{
    if (iWord == "-")
        return std::string();
    // A lone "@" has size 1, so it is kept as the literal text rather than taken as an empty file
    // name.
    if (iWord.size() > 1 && iWord[0] == '@')
        return iReadFile(std::string(iWord.substr(1)));
    return std::string(iWord);
}

// iWords[0] always exists here, because parseLine returns on empty lines and the "at" branch keeps
// at least one word; passing words.size() as iMax leaves no upper bound.
void expectWords(const std::vector<std::string_view>& iWords, size_t iMin, size_t iMax)
{
    if (iWords.size() < iMin)
        throw std::runtime_error("Missing arguments for " + std::string(iWords[0]));
    if (iWords.size() > iMax)
        throw std::runtime_error("Too many arguments for " + std::string(iWords[0]));
}

// ioCommand arrives with its line number set, and its defaults (fAtBlock -1, both flags true, slot
// 1) remain for anything the line does not give.
void parseLine(std::string_view iLine, const tGraphFileReader& iReadFile, cGraphScript& ioScript,
               cGraphCommand& ioCommand)
{
    std::vector<std::string_view> words;
    std::vector<size_t> offsets;
    splitWords(iLine, words, offsets);
    if (words.empty())
        return;
    // "at 5 set gain 0.5" sets fAtBlock to 5, then drops the first two words so the rest parses as
    // "set gain 0.5"; commands such as midi or connect are refused after at.
    if (words[0] == "at")
    {
        if (words.size() < 3)
            throw std::runtime_error("Missing arguments for at");
        ioCommand.fAtBlock = number<int>(words[1]);
        if (ioCommand.fAtBlock < 0)
            throw std::runtime_error("Bad block: " + std::string(words[1]));
        if (words[2] != "set" && words[2] != "text" && words[2] != "floats" && words[2] != "hex" &&
            words[2] != "sample" && words[2] != "groove" && words[2] != "wait-idle")
            throw std::runtime_error(
                "Only set, text, floats, hex, sample, groove and wait-idle can follow at");
        words.erase(words.begin(), words.begin() + 2);
        // The offsets are dropped together with the words so that offsets[2] in "text" still
        // points at the first value word.
        offsets.erase(offsets.begin(), offsets.begin() + 2);
    }
    const std::string_view command = words[0];
    if (command == "rate")
    {
        expectWords(words, 2, 2);
        ioScript.fRate = number<double>(words[1]);
        // A word such as "inf" parses as a number but is refused here.
        if (!isGraphRate(ioScript.fRate))
            throw std::runtime_error("Rate outside 500 to 500000: " + std::string(words[1]));
        // Adds no command; a later rate line replaces an earlier one.
        return;
    }
    if (command == "create")
    {
        expectWords(words, 3, 7);
        // Counting "create" itself, 3 words give name and type, 4 add ARGS, 5 add PREFIX and 7 add
        // both flags; 6 would give only one flag.
        if (words.size() == 6)
            throw std::runtime_error("Give both flags: STATE SETS");
        ioCommand.fKind = eGraphCommand_Create;
        ioCommand.fWords = {std::string(words[1]), std::string(words[2]),
                            words.size() > 3 ? argument(words[3], iReadFile) : std::string(),
                            words.size() > 4 ? argument(words[4], iReadFile) : std::string()};
        if (words.size() == 7)
        {
            ioCommand.fAddToStateSet = flag(words[5]);
            ioCommand.fRegisterInSets = flag(words[6]);
        }
    }
    else if (command == "connect")
    {
        expectWords(words, 3, 3);
        ioCommand.fKind = eGraphCommand_Connect;
        ioCommand.fWords = {std::string(words[1]), std::string(words[2])};
    }
    else if (command == "set")
    {
        expectWords(words, 3, 3);
        ioCommand.fKind = eGraphCommand_Set;
        ioCommand.fWords = {std::string(words[1])};
        ioCommand.fValue = number<float>(words[2]);
    }
    else if (command == "text")
    {
        expectWords(words, 2, words.size());
        ioCommand.fKind = eGraphCommand_Text;
        ioCommand.fWords = {std::string(words[1])};
        // The rest of the line, up to a comment.
        if (words.size() > 2)
        {
            // The value is the raw slice from the first value word to the end of the last one:
            // "text n a  b # c" gives "a  b", with the inner spaces kept and the comment and
            // trailing blanks left out.
            const size_t start = offsets[2];
            const size_t end = offsets.back() + words.back().size();
            ioCommand.fBytes = std::string(iLine.substr(start, end - start));
        }
    }
    else if (command == "floats")
    {
        expectWords(words, 2, words.size());
        ioCommand.fKind = eGraphCommand_Floats;
        ioCommand.fWords = {std::string(words[1])};
        for (size_t i = 2; i < words.size(); ++i)
        {
            const float value = number<float>(words[i]);
            char bytes[sizeof(float)];
            // "floats v 1 2" gives 8 bytes, four per value in the order they appear.
            std::memcpy(bytes, &value, sizeof(float)); // little-endian, as the blobs are read
            ioCommand.fBytes.append(bytes, sizeof(float));
        }
    }
    else if (command == "hex")
    {
        expectWords(words, 2, words.size());
        ioCommand.fKind = eGraphCommand_Hex;
        ioCommand.fWords = {std::string(words[1])};
        std::string digits;
        // The digits are joined across words, so "0a0b" and "0a 0b" both give two bytes; only the
        // total digit count has to be even.
        for (size_t i = 2; i < words.size(); ++i)
            digits += words[i];
        if (digits.size() % 2 != 0)
            throw std::runtime_error("Odd number of hex digits");
        for (size_t i = 0; i < digits.size(); i += 2)
            ioCommand.fBytes.push_back(static_cast<char>(hexByte(std::string_view(digits).substr(i, 2))));
    }
    else if (command == "midi")
    {
        expectWords(words, 5, 5);
        ioCommand.fKind = eGraphCommand_Midi;
        // The frame is absolute and must not be negative; the event's own time field is not set
        // here.
        ioCommand.fFrame = number<int64_t>(words[1]);
        if (ioCommand.fFrame < 0)
            throw std::runtime_error("Bad frame: " + std::string(words[1]));
        ioCommand.fEvent.fStatus = hexByte(words[2]);
        ioCommand.fEvent.fData1 = hexByte(words[3]);
        ioCommand.fEvent.fData2 = hexByte(words[4]);
    }
    else if (command == "watch")
    {
        expectWords(words, 2, 2);
        ioCommand.fKind = eGraphCommand_Watch;
        ioCommand.fWords = {std::string(words[1])};
    }
    else if (command == "sample")
    {
        expectWords(words, 3, 3);
        ioCommand.fKind = eGraphCommand_Sample;
        // Only the file name is kept; the WAV file is not read while parsing.
        ioCommand.fWords = {std::string(words[1]), std::string(words[2])};
    }
    else if (command == "groove")
    {
        expectWords(words, 3, 4);
        ioCommand.fKind = eGraphCommand_Groove;
        ioCommand.fWords = {std::string(words[1]), std::string(words[2])};
        if (words.size() == 4)
        {
            ioCommand.fSlot = number<int>(words[3]);
            if (ioCommand.fSlot < 1)
                throw std::runtime_error("Bad slot: " + std::string(words[3]));
        }
        // The file is read now through iReadFile, so an unreadable file fails on this line rather
        // than at its block.
        ioCommand.fBytes = iReadFile(std::string(words[2]));
    }
    else if (command == "wait-idle")
    {
        expectWords(words, 1, 1);
        ioCommand.fKind = eGraphCommand_WaitIdle;
    }
    else if (command == "print")
    {
        expectWords(words, 2, 2);
        ioCommand.fKind = eGraphCommand_Print;
        ioCommand.fWords = {std::string(words[1])};
    }
    else
        throw std::runtime_error("Unknown command: " + std::string(command));
    // Every known command reaches this point; an unknown one has already thrown.
    ioScript.fCommands.push_back(ioCommand);
}

} // namespace

void parseGraphScript(std::string_view iText, const tGraphFileReader& iReadFile, cGraphScript& oScript)
{
    int lineNumber = 0;
    size_t start = 0;
    while (start <= iText.size())
    {
        size_t end = iText.find('\n', start);
        if (end == std::string_view::npos)
            end = iText.size();
        ++lineNumber;
        cGraphCommand command;
        command.fLine = lineNumber;
        try
        {
            parseLine(iText.substr(start, end - start), iReadFile, oScript, command);
        }
        catch (const std::exception& e)
        {
            // The inner message is kept as what(), with the line number held separately in fLine.
            throw xGraphScriptError(lineNumber, e.what());
        }
        start = end + 1;
    }
}

std::string readGraphFile(const std::string& iPath)
{
    struct stat info = {};
    // stat runs first so that a missing path fails with the path itself in the message.
    if (::stat(iPath.c_str(), &info) != 0)
        throw std::runtime_error("Cannot read file: " + iPath);
    // A folder or an empty file would read as an empty text: a graph of nothing that renders silence.
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadToolFile(iPath, bytes, error))
        throw std::runtime_error("Cannot read file: " + error);
    // The bytes are copied unchanged, so a binary file such as a groove's MIDI file keeps every
    // byte.
    return std::string(bytes.begin(), bytes.end());
}
