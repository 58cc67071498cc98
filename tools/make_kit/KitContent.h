#pragma once
// What make_kit writes beside the sound files: the kit's KVSampler text (ports of the default content,
// one slot per kit piece, keymap rows per GM note with own and choke groups) and generated GM grooves as
// graphrun scripts and standard MIDI files.
#include <string>
#include <utility>
#include <vector>

// One map row as the kit was made: a stroke type of a kit piece and its GM notes.
struct cKitRow
{
    std::string fKitPiece;
    int fKitPieceId = 0;
    std::string fStrokeType; // 3 characters
    std::vector<int> fNotes;
    std::string fOwnGroup;   // one letter, or empty
    std::string fChokeGroup; // one letter, or empty
};

// The id the default content's slot of a kit piece selects (its "Kit_<piece>_KPSelection" row of
// Params.csv: Kick 101 ... HandClap 112), or 0 when the content has no slot of that name.
int ContentSlotSelection(const std::string& iKitPiece);
// The names of those slots, in id order, comma-separated.
std::string ContentSlotNames();

// The stem port a kit piece plays into beside "Main": Kick, Snare, HiHat, Tom 1..4 (toms in order of
// first appearance), OH for cymbals, Xtra for the rest.
std::string KitPieceStem(const std::string& iKitPiece, std::vector<std::string>& ioToms);

// The KVSampler text of the kit.
std::string MakeKitText(const std::vector<cKitRow>& iRows);

// One groove: absolute frames of note-ons (note-offs follow 30 ms later), at a rate.
struct cGrooveNote
{
    long long fFrame;
    int fNote;
    int fVelocity;
};
struct cGroove
{
    std::string fName; // "check", "basic", "dense"
    double fRate = 48000.0;
    int fVoiceCount = 0; // 0: the engine's defaults
    std::vector<cGrooveNote> fNotes;
    long long fFrames = 0; // length, the last note-off included
};
std::vector<cGroove> MakeGrooves();

// The graphrun script of a groove: selections, the sampler "Drums" from the kit text at its absolute
// path, the connections, "wait-idle", then the notes on channel 10.
std::string MakeGrooveScript(const cGroove& iGroove, const std::vector<cKitRow>& iRows,
                             const std::string& iKitTextPath);
// A type-0 standard MIDI file of the groove (480 ticks per quarter note at 120 BPM).
std::vector<unsigned char> MakeGrooveMidiFile(const cGroove& iGroove);

// The groove library a booted instance's beats database offers: file names with the database's markers
// (group, "_V_" variant, "_C_" category, "_F_" fill) and type-0 MIDI files on the kit's GM notes, each
// ending on its last bar line so it loops in time.
std::vector<std::pair<std::string, std::vector<unsigned char>>> MakeGrooveLibrary();
void WriteGrooveLibrary(const std::string& iFolder); // std::runtime_error when a file cannot be written

// Writes "check.graph", "basic.graph", "dense.graph", "basic.mid" and "dense.mid" into the folder.
void WriteGrooves(const std::string& iFolder, const std::vector<cKitRow>& iRows,
                  const std::string& iKitTextPath);
