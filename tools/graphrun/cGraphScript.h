#pragma once
// The graph script of graphrun: one command per line, read from a text buffer.
//
//   rate 48000                                    # default: the input's rate, else 44100
//   create NAME TYPE [ARGS [PREFIX [STATE SETS]]] # '-' empty, '@file' file text, flags 0/1
//   connect FROM TO
//   [at B] set NAME F | text NAME T | floats NAME F... | hex NAME BYTES
//   [at B] sample NAME FILE.wav                   # publishes the WAV's channels to the blob NAME
//   [at B] groove PLAYER FILE.mid [SLOT]          # loads the file into the player's slot (default 1)
//   midi FRAME STATUS DATA1 DATA2                 # absolute frame, hex bytes
//   watch PATH.PORT                               # after each block: "midi B T SS D1 D2" per event
//   print NAME                                    # after rendering: "NAME = %g"
//   [at B] wait-idle                              # until the sample manager is idle (fails after 60 s)
//
// A "#" that begins a word starts a comment. Lines without "at" run top to bottom before block 0.
#include "platform/common/cMidiEvent.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// An error of one script line; what() is the text without the line number.
class xGraphScriptError : public std::runtime_error
{
public:
    xGraphScriptError(int iLine, const std::string& iText) : std::runtime_error(iText), fLine(iLine) {}
    int fLine;
};

enum eGraphCommand
{
    eGraphCommand_Create,
    eGraphCommand_Connect,
    eGraphCommand_Set,
    eGraphCommand_Text,
    eGraphCommand_Floats,
    eGraphCommand_Hex,
    eGraphCommand_Midi,
    eGraphCommand_Print,
    eGraphCommand_Watch,
    eGraphCommand_Sample,
    eGraphCommand_WaitIdle,
    eGraphCommand_Groove,
};

struct cGraphCommand
{
    eGraphCommand fKind = eGraphCommand_Print;
    int fLine = 0;
    int fAtBlock = -1;               // -1: before block 0
    std::vector<std::string> fWords; // create: name type args prefix; connect: from to; watch: path.port;
                                     // sample: name file;
                                     // others: name
    std::string fBytes;              // text, floats and hex: the value's bytes; groove: the file's
    float fValue = 0.0f;             // set
    bool fAddToStateSet = true;      // create
    bool fRegisterInSets = true;     // create
    int64_t fFrame = 0;              // midi
    cMidiEvent fEvent;               // midi, its time unused
    int fSlot = 1;                   // groove
};

// The sample rates graphrun renders at, given by "rate" or taken from the input file.
constexpr double kMinGraphRate = 500.0;
constexpr double kMaxGraphRate = 500000.0;
// False outside kMinGraphRate to kMaxGraphRate (NaN included).
inline bool isGraphRate(double iRate)
{
    return iRate >= kMinGraphRate && iRate <= kMaxGraphRate;
}

struct cGraphScript
{
    double fRate = 0.0; // 0: not given
    std::vector<cGraphCommand> fCommands;
};

// The text of a file named by '@file'; throws std::runtime_error when it cannot be read.
using tGraphFileReader = std::function<std::string(const std::string& iPath)>;

// Parses the whole text; xGraphScriptError for the first bad line.
void parseGraphScript(std::string_view iText, const tGraphFileReader& iReadFile, cGraphScript& oScript);

// Reads a file as bytes (the default file reader of the tool).
std::string readGraphFile(const std::string& iPath);
