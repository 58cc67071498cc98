// Chord databases, rates and MIDI for the guitar model (layout: see fuzz_guitar.cpp).
#include "fuzz/FuzzSeeds.h"
#include "tools/make_guitar/GuitarContent.h"

namespace
{

// Two little-endian 2-byte lengths come first, then both texts and the events, matching the order
// the target reads them in.
std::string seed(const std::string& iDatabase, const std::string& iRates, const std::string& iEvents)
{
    std::string bytes;
    qrvfuzz::appendLE(bytes, iDatabase.size(), 2);
    qrvfuzz::appendLE(bytes, iRates.size(), 2);
    return bytes + iDatabase + iRates + iEvents;
}

// One event: block, status, data1, data2.
std::string ev(int iBlock, int iStatus, int iData1, int iData2)
{
    // Every block value the seeds pass is below 64, so the target's & 63 leaves it unchanged.
    return std::string{static_cast<char>(iBlock), static_cast<char>(iStatus), static_cast<char>(iData1),
                       static_cast<char>(iData2)};
}

} // namespace

void qrvfuzz::writeSeeds()
{
    // Only the generated chord database is used. The rates lines name sample files that the
    // target's own sample map provides, separated by tabs and ending in CRLF.
    const std::map<std::string, std::string> content = makeGuitarContent(cGuitarContentOptions{0.01f});
    const std::string& database = content.at("ChordDatabase.csv");
    const std::string rates = "N1_00_a.wav\t82.0\r\nN2_00_a.wav\t110.5\r\nN3_03_b.wav\t400\r\n";
    std::string chords;
    // Four notes on 0x91 in block 1 are released by 0x81 in block 20. The 0xF0 event in block 40
    // sets parameter 6 % eParam_Count to 1.484375.
    for (int key : {48, 52, 55, 60})
        chords += ev(1, 0x91, key, 100);
    for (int key : {48, 52, 55, 60})
        chords += ev(20, 0x81, key, 0);
    chords += ev(22, 0x91, 38, 90) + ev(22, 0x91, 60, 90) + ev(22, 0x91, 64, 90) + ev(22, 0x91, 67, 90);
    writeSeed("chords", seed(database, rates, chords + ev(40, 0xF0, 6, 127) + ev(41, 0xE1, 0, 127)));
    std::string notes;
    // Each note is released three blocks after it starts; the last, n = 39, uses key 108 and
    // velocity 118 and is released in block 42.
    for (int n = 0; n < 40; ++n)
        notes += ev(n, 0x92, 30 + n * 2, 1 + n * 3) + ev(n + 3, 0x82, 30 + n * 2, 0);
    notes += ev(10, 0xB2, 28, 127) + ev(30, 0xB2, 28, 0) + ev(12, 0xB0, 1, 90) + ev(50, 0xE0, 0, 0);
    writeSeed("notes", seed(database, rates, notes));
    std::string strings;
    // Status bytes 0x98 to 0x9D and 0xB8 to 0xBD spread the events over six channels. This seed
    // has a header-only database and empty rates.
    for (int s = 0; s < 6; ++s)
        strings += ev(s, 0x98 + s, 11, 127) + ev(s + 8, 0x98 + s, 9, 1) + ev(s + 9, 0x98 + s, 43 + s, 100) +
                   ev(s + 10, 0x98 + s, 10, 64) + ev(s + 11, 0xB8 + s, 2, 10);
    writeSeed("strings", seed("Name,Root,Grip\n", "", strings + ev(20, 0xF0, 25, 127)));
    // Rows with stray quotes and an out-of-range number, plus a rates text that ends in an
    // unclosed quote.
    writeSeed("bad_rows",
              seed("Name,Root,Grip,G2\nX,99999,'WWWWWW,'X\nY,1,\"'0,1\",''''\n", "a\tb\tc\n\"", chords));
}
