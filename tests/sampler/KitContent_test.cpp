/*
 * Checks the kit text and grooves that make_kit generates. The kit text, loaded into scAEGlobals,
 * must give the expected ports, mixer names, slots, channel maps and choke groups. The check
 * groove, played through graphrun's runner on fake globals, must sound each hit from its frame.
 * The library and check-groove writers must leave whole files or throw. The library's MIDI files,
 * parsed by LibraryNotes, must keep their notes on the step grid with varied velocities. Rows is
 * the one row list fed to both the kit text and the groove script, so the two agree.
 */
#include "tools/make_kit/KitContent.h"

#include "platform/audio/KVSampler/scAEGlobals.h"
#include "tests/sampler/FakeStack.h"
#include "tests/sampler/KitTestSupport.h"
#include "tests/support/TempRoot.h"
#include "tools/graphrun/cGraphRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

using namespace SamplerTest;

namespace
{
// Nine rows make seven slots, because the three HiHat strokes share one piece id. Going by the
// HiHat checks below, the fifth field is the row's own choke group and the sixth is the group it
// chokes.
std::vector<cKitRow> Rows()
{
    return {{"Kick", 101, "hit", {35, 36}, "", ""},     {"Snare", 102, "hit", {38, 40}, "", ""},
            {"HiHat", 103, "clo", {42}, "", "H"},       {"HiHat", 103, "ped", {44}, "", "H"},
            {"HiHat", 103, "opn", {46}, "H", ""},       {"TomHigh", 104, "hit", {48, 50}, "", ""},
            {"TomFloor", 105, "hit", {41, 43}, "", ""}, {"Crash", 106, "hit", {49, 57}, "", ""},
            {"Cowbell", 107, "hit", {56}, "", ""}};
}

struct cLoadedKit
{
    std::shared_ptr<Model::iStore> fStore = Model::createStore(4000);
    std::shared_ptr<cFakeGlobals> fGlobals = std::make_shared<cFakeGlobals>();
    scAEGlobals fKit;
    std::vector<std::string> fMixer;
    // The kit text is loaded through the fake globals and the store, and the loader fills fMixer
    // with the mixer names.
    cLoadedKit() { fKit.LoadKeymap(MakeSpec(fStore, fGlobals, MakeKitText(Rows())), fMixer); }
    // Index of the first slot with that name, or -1 if there is none.
    int Slot(const std::string& iName) const
    {
        for (int s = 0; s < fKit.GetNumSlots(); ++s)
            if (fKit.GetSlot(s).fName == iName)
                return s;
        return -1;
    }
    // at throws for an unknown channel name instead of yielding a default index.
    int Channel(const std::string& iName) const { return fKit.fChannelNames.at(iName); }
};
} // namespace

TEST(KitContent, KitTextPortsSlotsAndStems)
{
    cLoadedKit k;
    std::vector<std::string> ports;
    for (const auto& p : k.fKit.fPortSpecs)
        ports.push_back(p.fName + ":" + std::to_string(p.fNumChannels));
    EXPECT_EQ(ports, (std::vector<std::string>{"Main:2", "Kick:1", "Snare:1", "HiHat:1", "Xtra:1", "Tom 1:1",
                                               "Tom 2:1", "Tom 3:1", "Tom 4:1", "OH:2", "Room:2", "Bus:2"}));
    EXPECT_EQ(k.fMixer, (std::vector<std::string>{"Main", "Stem"}));
    ASSERT_EQ(k.fKit.GetNumSlots(), 7);
    const auto& kick = k.fKit.GetSlot(k.Slot("Kick")).fChannelMap;
    EXPECT_EQ(kick[1], k.Channel("L"));
    EXPECT_EQ(kick[2], k.Channel("R"));
    EXPECT_EQ(kick[3], k.Channel("Kick"));
    EXPECT_EQ(kick[4], k.Channel("Kick"));
    const auto& crash = k.fKit.GetSlot(k.Slot("Crash")).fChannelMap;
    EXPECT_EQ(crash[3], k.Channel("OH L"));
    EXPECT_EQ(crash[4], k.Channel("OH R"));
    EXPECT_EQ(k.fKit.GetSlot(k.Slot("TomFloor")).fChannelMap[3], k.Channel("Tom 2"));
    EXPECT_EQ(k.fKit.GetSlot(k.Slot("Cowbell")).fChannelMap[3], k.Channel("Xtra"));
    // Closed and pedal hat choke the open hat.
    EXPECT_EQ(k.fKit.GetNoteEntries(42)[0].fChokeGroup, 'H');
    EXPECT_EQ(k.fKit.GetNoteEntries(44)[0].fChokeGroup, 'H');
    EXPECT_EQ(k.fKit.GetNoteEntries(46)[0].fOwnGroup, 'H');
    // Note 40 is the snare's second note, so every note of a row maps to that row's slot.
    EXPECT_EQ(k.fKit.GetNoteEntries(40)[0].fSlotIndex, k.Slot("Snare"));
}

TEST(KitContent, Grooves)
{
    const std::vector<cGroove> grooves = MakeGrooves();
    ASSERT_EQ(grooves.size(), 3u);
    const cGroove& check = grooves[0];
    ASSERT_EQ(check.fNotes.size(), 32u);
    for (int k = 0; k < 32; ++k)
    {
        // The check groove is 32 kick hits at full velocity, one a second, each 7k mod 64 frames
        // into its block: 44100, 88207, 132314, ...
        EXPECT_EQ(check.fNotes[size_t(k)].fFrame, (k + 1) * 44100LL + (7 * k) % 64);
        EXPECT_EQ(check.fNotes[size_t(k)].fNote, 36);
        EXPECT_EQ(check.fNotes[size_t(k)].fVelocity, 127);
    }
    EXPECT_EQ(grooves[1].fRate, 48000.0);
    EXPECT_GE(grooves[1].fFrames, 63LL * 96000);
    EXPECT_GT(grooves[2].fNotes.size(), 2 * grooves[1].fNotes.size());
    EXPECT_EQ(grooves[2].fVoiceCount, 200);
    const std::vector<unsigned char> mid = MakeGrooveMidiFile(grooves[1]);
    // A standard MIDI file has a 14-byte "MThd" header chunk whose format word ends at byte 9,
    // then a "MTrk" track chunk at byte 14 with its big-endian length in bytes 18 to 21.
    ASSERT_GT(mid.size(), 22u);
    EXPECT_EQ(std::string(mid.begin(), mid.begin() + 4), "MThd");
    EXPECT_EQ(mid[9], 0); // type 0
    EXPECT_EQ(std::string(mid.begin() + 14, mid.begin() + 18), "MTrk");
    const size_t length = size_t(mid[18]) << 24 | size_t(mid[19]) << 16 | size_t(mid[20]) << 8 | mid[21];
    // The track data fills the rest of the file, so there is one track and nothing after it.
    EXPECT_EQ(length + 22, mid.size());
}

// The check groove through graphrun's runner on the generated kit text: each hit sounds from its frame.
TEST(KitContent, CheckGrooveThroughTheGraph)
{
    auto globals = std::make_shared<cFakeGlobals>();
    // A 4000-frame ramp, so each hit is over long before the next one a second later.
    cRampSupplier click(44100.0f, 4000);
    auto stack = std::make_shared<cFakeStack>();
    stack->fLayer.fAlt[1] = &click;
    // Only the piece id 101 with the "hit" stroke has a stack.
    globals->fStacks[{101, globals->strokeTypeNameToId("hit")}] = stack;
    const std::vector<cGroove> grooves = MakeGrooves();
    const std::string text = MakeGrooveScript(grooves[0], Rows(), "/kit/kit.kvsampler");
    cGraphScript script;
    parseGraphScript(
        text,
        [](const std::string& iPath)
        {
            // The script must read the kit from the path it was given.
            EXPECT_EQ(iPath, "/kit/kit.kvsampler");
            return MakeKitText(Rows());
        },
        script);
    const std::vector<std::vector<float>> noInput;
    cGraphRun run(script, 44100.0, noInput, 2, globals);
    run.build();
    std::vector<std::vector<float>> out;
    run.render(int(grooves[0].fFrames / 64) + 1, out);
    for (const cGrooveNote& n : grooves[0].fNotes)
    {
        const size_t f = size_t(n.fFrame);
        // Three frames before a hit is still silent, and the hit frame sounds. A hundred frames
        // later the output equals the ramp's frame 100, which is 0.101.
        EXPECT_EQ(out[0][f - 3], 0.0f) << f;
        EXPECT_NE(out[0][f], 0.0f) << f;
        EXPECT_NEAR(out[0][f + 100], click.Value(100), 1e-5) << f;
    }
    const size_t f = size_t(grooves[0].fNotes[0].fFrame) + 100;
    // The right output is the negated left, just as the ramp's right channel is.
    EXPECT_EQ(out[1][f], -out[0][f]);
}

// Every file of the library is written whole, or the writer says it was not: a file that cannot be made
// (a folder in its place) is an error, and no partial file stays behind.
TEST(KitContent, TheGrooveLibraryIsWrittenWholeOrReportsItsFailure)
{
    qrvtest::TempRoot root;
    const auto library = MakeGrooveLibrary();
    ASSERT_GE(library.size(), 2u);
    WriteGrooveLibrary(root.sub("ok"));
    for (const auto& [name, bytes] : library)
        EXPECT_EQ(qrvtest::TempRoot::readFile(root.sub("ok/" + name)),
                  std::string(bytes.begin(), bytes.end()))
            << name;

    const std::string blocked = root.sub("blocked");
    // A folder where library[1] belongs makes writing that file fail, after library[0] may already
    // have been written.
    std::filesystem::create_directories(blocked + "/" + library[1].first);
    EXPECT_THROW(WriteGrooveLibrary(blocked), std::runtime_error);
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(blocked))
        entries += entry.path().filename() != library[1].first ? 1 : 0;
    EXPECT_LE(entries, 1u) << "only the files before the failure, and no temporary file";
}

// The check grooves too: whole files, or a failure that names the file it could not write.
TEST(KitContent, TheCheckGroovesAreWrittenWholeOrReportTheirFailure)
{
    qrvtest::TempRoot root;
    const auto grooves = MakeGrooves();
    ASSERT_FALSE(grooves.empty());
    WriteGrooves(root.sub("ok"), Rows(), root.sub("ok/kit.kvsampler"));
    // The .frames file holds the groove's frame count followed by a newline.
    EXPECT_EQ(qrvtest::TempRoot::readFile(root.sub("ok/" + grooves[0].fName + ".frames")),
              std::to_string(grooves[0].fFrames) + "\n");

    const std::string blocked = root.sub("blocked");
    // A folder in place of the first groove's .graph file makes the writer fail.
    std::filesystem::create_directories(blocked + "/" + grooves[0].fName + ".graph");
    EXPECT_THROW(WriteGrooves(blocked, Rows(), root.sub("ok/kit.kvsampler")), std::runtime_error);
    // Afterwards only the blocking folder may be there: nothing else was written and no temporary
    // file stayed.
    for (const auto& entry : std::filesystem::directory_iterator(blocked))
        EXPECT_EQ(entry.path().filename(), grooves[0].fName + ".graph") << "no temporary file is left";
}

namespace
{
struct cLibraryNote
{
    long long fTick;
    int fNote, fVelocity;
};

// The note-ons of one of the library's files, as make_kit writes them: a tempo, three-byte events, the end.
std::vector<cLibraryNote> LibraryNotes(const std::vector<unsigned char>& iFile)
{
    std::vector<cLibraryNote> notes;
    // Skips the 14-byte header chunk and the 8-byte track chunk header.
    size_t at = 22;
    long long tick = 0;
    while (at < iFile.size())
    {
        // Variable-length delta: 7 bits per byte, most significant first, continuing while the
        // high bit is set; 0x81 0x00 gives 128.
        long long delta = 0;
        do
            delta = delta << 7 | (iFile.at(at) & 0x7F);
        while (iFile.at(at++) & 0x80);
        tick += delta;
        // A meta event is FF, a type, a one-byte length and that many bytes; the end-of-track FF
        // 2F 00 is skipped the same way.
        if (iFile.at(at) == 0xFF)
        {
            at += 3 + iFile.at(at + 2);
            continue;
        }
        // Any other event is taken as three bytes with its own status byte; a note-on with
        // velocity 0 counts as a note-off and is left out.
        if ((iFile.at(at) & 0xF0) == 0x90 && iFile.at(at + 2) > 0)
            notes.push_back({tick, iFile.at(at + 1), iFile.at(at + 2)});
        at += 3;
    }
    return notes;
}
} // namespace

// The library's grooves are played, not programmed: each has at least four velocities, the funk pair's
// ghost notes well under its accents, and (but for the fill, one bar played once) a loop of two bars or
// more whose bars are struck apart; every note stays on its step. The fill takes the toms one at a time
// and starts on a crash.
TEST(KitContent, TheLibrarysGroovesHaveDynamicsAndTheFillItsCrash)
{
    const auto library = MakeGrooveLibrary();
    ASSERT_EQ(library.size(), 11u);
    const std::set<int> toms = {41, 43, 45, 47, 48, 50};
    for (const auto& [name, bytes] : library)
    {
        const std::vector<cLibraryNote> notes = LibraryNotes(bytes);
        ASSERT_FALSE(notes.empty()) << name;
        // Shuffle grooves use steps of 160 ticks and the others 120; with a 1920-tick bar, that is
        // 12 or 16 steps a bar.
        const long long stepTicks = name.find("Shuffle") == 0 ? 160 : 120;
        std::set<int> velocities;
        std::map<std::pair<long long, int>, int> byStep; // (tick within the bar, note) -> velocity
        bool barsDiffer = false;
        long long lastTick = 0;
        for (const cLibraryNote& n : notes)
        {
            EXPECT_EQ(n.fTick % stepTicks, 0) << name << ": a note off its step";
            velocities.insert(n.fVelocity);
            lastTick = std::max(lastTick, n.fTick);
            // Notes are keyed by their place in the bar and their pitch; a repeat of the key in a
            // later bar is compared with the velocity first seen for it.
            const auto key = std::make_pair(n.fTick % 1920, n.fNote);
            const auto known = byStep.find(key);
            if (known == byStep.end())
                byStep[key] = n.fVelocity;
            else
                barsDiffer = barsDiffer || known->second != n.fVelocity;
        }
        EXPECT_GE(velocities.size(), 4u) << name;
        // Names containing "_F_" are the fill, which is exempt from the loop checks.
        if (name.find("_F_") == std::string::npos)
        {
            EXPECT_GE(lastTick, 1920) << name << ": a loop of one bar";
            EXPECT_TRUE(barsDiffer) << name << ": its bars are struck alike";
        }
        if (name.find("Funk") != std::string::npos)
        {
            // The velocity set is ordered, so begin and rbegin are the softest and the loudest.
            EXPECT_LE(*velocities.begin(), 45) << name;
            EXPECT_GE(*velocities.rbegin(), 115) << name;
        }
        if (name.find("_F_") != std::string::npos)
        {
            std::map<long long, int> tomsAt;
            for (const cLibraryNote& n : notes)
                tomsAt[n.fTick] += toms.count(n.fNote) ? 1 : 0;
            for (const auto& [tick, count] : tomsAt)
                EXPECT_LE(count, 1) << name << ": toms together at tick " << tick;
            EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                                    [](const cLibraryNote& n) { return n.fTick == 0 && n.fNote == 49; }))
                << name << ": no crash as the loop starts";
        }
    }
}
