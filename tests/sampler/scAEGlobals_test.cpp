/*
 * Loads tab-separated kit descriptions through scAEGlobals::LoadKeymap and checks the parsed kit
 * and the exact error texts. The text has three sections split by "---" lines: output ports with
 * named channels, kit-piece slots with a voice stealing group and left/right mixer column pairs,
 * then keymap rows mapping a MIDI note to a slot and stroke type. cLoaded bundles a model store, a
 * fake globals object and the kit, so each load starts fresh; LoadError turns a format exception
 * into its message so the error cases compare strings. Row and column numbers in messages count
 * from 1 across the whole text.
 */
#include "platform/audio/KVSampler/scAEGlobals.h"

#include "platform/common/ZRExceptions.h"
#include "tests/sampler/KitTestSupport.h"

#include <gtest/gtest.h>

using SamplerTest::cFakeGlobals;
using SamplerTest::MakeSpec;

namespace
{

// Main names channels L and R, Kick names K; distinct names become kit channels 0, 1 and 2 in
// order of appearance.
const std::string kPorts = "OutPortName\tNumChannels\tChannels\n"
                           "Main\t2\tL\tR\n"
                           "Kick\t1\tK\n"
                           "---\n";
// After name, group and MonoMix, columns come in _L/_R pairs whose shared prefix becomes one mixer
// name, here Close and OH.
const std::string kSlotTitle = "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\tOH_L\tOH_R\n";
// Four port lines plus these six put the first keymap row at row 11, as the error cases expect.
const std::string kSlots = kSlotTitle + "Kick\tDrums\tK\tL\tR\tL\tR\n"
                                        "Snare\tDrums\tL\n"
                                        "Hat\tCymbals\n"
                                        "---\n"
                                        "Note\tSlot\tType\tOwn\tChoke\tGain\tCC\n";

struct cLoaded
{
    // The store that keymap gain column names are looked up in.
    std::shared_ptr<Model::iStore> fStore = Model::createStore(1000);
    std::shared_ptr<cFakeGlobals> fGlobals = std::make_shared<cFakeGlobals>();
    scAEGlobals fKit;
    std::vector<std::string> fMixer;

    // LoadKeymap also fills fMixer with the pair prefixes from the slot title row.
    void Load(const std::string& iText) { fKit.LoadKeymap(MakeSpec(fStore, fGlobals, iText), fMixer); }
};

std::string LoadError(const std::string& iText)
{
    // A fresh cLoaded per call, so no earlier load leaks into the result.
    cLoaded loaded;
    try
    {
        loaded.Load(iText);
    }
    catch (const xZRFormatException& e)
    {
        return e.what();
    }
    // Reached only when loading threw nothing; any exception other than xZRFormatException escapes
    // and fails the test.
    return "(loaded)";
}

} // namespace

TEST(scAEGlobals, PortsSlotsGroupsAndRouting)
{
    cLoaded l;
    l.Load(kPorts + kSlots + "36\tKick\tHit\n");
    // Three distinct channel names across two ports give three kit channels, and Kick's single
    // channel K is channel 2.
    ASSERT_EQ(l.fKit.GetNumPortSpecs(), 2);
    EXPECT_EQ(l.fKit.GetNumChannels(), 3);
    EXPECT_EQ(l.fKit.GetPortSpec(1).fName, "Kick");
    EXPECT_EQ(l.fKit.GetPortSpec(1).fChannels, std::vector<int>{2});
    EXPECT_EQ(l.fMixer, (std::vector<std::string>{"Close", "OH"}));
    ASSERT_EQ(l.fKit.GetNumSlots(), 3);
    // Groups are numbered in order of first appearance: Drums 0, Cymbals 1.
    EXPECT_EQ(l.fKit.GetSlot(0).fVoiceStealingGroup, 0);
    EXPECT_EQ(l.fKit.GetSlot(1).fVoiceStealingGroup, 0);
    EXPECT_EQ(l.fKit.GetSlot(2).fVoiceStealingGroup, 1);
    EXPECT_EQ(l.fKit.fVoiceStealingGroupNames, (std::vector<std::string>{"Drums", "Cymbals"}));
    // Position 0 is MonoMix and the pair columns follow, so Kick's K maps to 2, Close_L's L to 0,
    // and OH_R at position 4 to 1.
    const auto& kick = l.fKit.GetSlot(0).fChannelMap;
    EXPECT_EQ(kick[0], 2);
    EXPECT_EQ(kick[1], 0);
    EXPECT_EQ(kick[4], 1);
    EXPECT_EQ(kick[5], -1); // column missing, kit has 3 channels
    // A row with only name and group routes position p to kit channel p while the kit has one.
    const auto& hat = l.fKit.GetSlot(2).fChannelMap;
    EXPECT_EQ(hat[0], 0);
    EXPECT_EQ(hat[2], 2);
    EXPECT_EQ(hat[3], -1);
}

TEST(scAEGlobals, SharedChannelNameIsOneKitChannel)
{
    cLoaded l;
    // Also reuses the name R, so it adds no channel and its port lists channel 1; a ports title
    // with only its first column is accepted.
    l.Load("OutPortName\nMain\t2\tL\tR\nKick\t1\tK\nAlso\t1\tR\n---\n" + kSlots);
    EXPECT_EQ(l.fKit.GetNumChannels(), 3);
    EXPECT_EQ(l.fKit.GetPortSpec(2).fChannels, std::vector<int>{1});
}

TEST(scAEGlobals, KeymapRowsFields)
{
    cLoaded l;
    // "1036" gives note 36 on MIDI channel 1, "a" becomes own group 'A', "<b" sets choke group 'B'
    // with level following, KickGain resolves in the store, the CC column gives controller 4,
    // inverted, gamma 0.5, and "(38)" marks a secondary entry.
    l.Load(kPorts + kSlots +
           "1036\tKick\tHit\ta\t<b\tKickGain\tCC4 INV GAMMA 0.5\n"
           "(38)\tSnare\t010\tX\tY\n"
           "38\tSnare\tRim\n"
           "46\tHat\tOpn\tA\n"
           "42\tHat\tCls\tB\tA\n");
    const auto& kick = l.fKit.GetNoteEntries(36)[0];
    EXPECT_EQ(kick.fMidiChannel, 1);
    EXPECT_EQ(kick.fOwnGroup, 'A');
    EXPECT_EQ(kick.fChokeGroup, 'B');
    EXPECT_TRUE(kick.fLevelFollows);
    EXPECT_EQ(kick.fGainParamId, l.fStore->lookupId("KickGain"));
    EXPECT_GE(kick.fGainParamId, 0);
    EXPECT_EQ(kick.fGainController, 4);
    EXPECT_TRUE(kick.fGainInvert);
    EXPECT_FLOAT_EQ(kick.fGainGamma, 0.5f);
    // Note 36 has a single row, so its next cell stays unused, with stroke index -1.
    EXPECT_EQ(l.fKit.GetNoteEntries(36)[1].fStrokeTypeIndex, -1);

    const auto& snare = l.fKit.GetNoteEntries(38);
    EXPECT_TRUE(snare[0].fSecondary);
    EXPECT_EQ(snare[0].fMidiChannel, 0);
    // Here 19 * 128 + 38 = 2470.
    EXPECT_EQ(snare[0].fOwnGroup, (1 * 17 + 2 + 0) * 128 + 38); // numeric type: columns 4, 5 ignored
    EXPECT_EQ(snare[0].fChokeGroup, 0);
    EXPECT_FALSE(snare[1].fSecondary);
    // Stroke types numbered in byte order within their slot: "010" < "Rim".
    EXPECT_EQ(snare[0].fStrokeTypeIndex, 0);
    EXPECT_EQ(snare[1].fStrokeTypeIndex, 1);
    // The numeric type keeps its value as id, so "010" becomes 10, while "Rim" takes the id the
    // fake globals assign.
    EXPECT_EQ(l.fKit.GetSlot(1).fStrokeTypeIds,
              (std::vector<int>{10, l.fGlobals->strokeTypeNameToId("Rim")}));
    EXPECT_EQ(snare[1].fVoiceStealingGroup, 0);
    // The closed hat row chokes group A, which the open hat row owns.
    EXPECT_EQ(l.fKit.GetNoteEntries(42)[0].fChokeGroup, 'A');
    EXPECT_EQ(l.fKit.GetNoteEntries(46)[0].fVoiceStealingGroup, 1);
}

TEST(scAEGlobals, NumericStrokeTypeOnLowNotesChokes)
{
    cLoaded l;
    // The "000" row on note 0 chokes group 1, while the "001" row on note 1 chokes nothing.
    l.Load(kPorts + kSlots + "0\tKick\t000\n1\tKick\t001\n");
    EXPECT_EQ(l.fKit.GetNoteEntries(0)[0].fChokeGroup, 1);
    EXPECT_EQ(l.fKit.GetNoteEntries(1)[0].fChokeGroup, 0);
}

TEST(scAEGlobals, TwentyFourRowsFillANoteInFileOrder)
{
    std::string rows;
    // Twenty-four rows on one note, the most a note holds, each with its own numeric type.
    for (int i = 0; i < 24; ++i)
        rows += "40\tKick\t" + std::to_string(100 + i) + "\n";
    cLoaded l;
    l.Load(kPorts + kSlots + rows);
    const auto& cells = l.fKit.GetNoteEntries(40);
    for (int i = 0; i < 24; ++i)
        EXPECT_STREQ(cells[size_t(i)].fStrokeType, std::to_string(100 + i).c_str());
    // One more row for the same note must make loading fail.
    EXPECT_NE(LoadError(kPorts + kSlots + rows + "40\tKick\tX\n"), "(loaded)");
}

struct cErrorCase
{
    // Becomes the test name suffix through the generator lambda, so it must be unique and a valid
    // identifier.
    const char* fName;
    std::string fText;
    std::string fError;
};

class scAEGlobalsErrors : public testing::TestWithParam<cErrorCase>
{
};

TEST_P(scAEGlobalsErrors, Message)
{
    EXPECT_EQ(LoadError(GetParam().fText), GetParam().fError);
}

// Everything up to and including the keymap title, so a row appended to it is row 11.
const std::string kKeymapHead = kPorts + kSlots;

// Messages are compared character for character, row, column and spelling included, so any wording
// change in the loader breaks these cases; in NinePairs, name, group and MonoMix take columns 1 to
// 3 and eight pairs take 4 to 19, so the ninth pair's first column is column 20.
INSTANTIATE_TEST_SUITE_P(
    Texts, scAEGlobalsErrors,
    testing::Values(
        cErrorCase{
            "Empty", "\n\n",
            "Invalid KVSampler file format, non empty line with empty first item before first entry (row 3, "
            "column 1)"},
        cErrorCase{"OutPortNameSpace", "OutPortName \n",
                   "Invalid KVSampler file format (expected OutPortName)"},
        cErrorCase{"EmptyFirstCell", "OutPortName\n\tx\n", "- (row 2, column 1)"},
        cErrorCase{"NoChannelCount", "OutPortName\nMain\n",
                   "Missing specification of number of Channels in KVSampler Port spec (row 2, column 2)"},
        cErrorCase{"MissingChannelName", "OutPortName\nMain\t2\tL\n",
                   "Missing specification of ChannelName in KVSampler Port spec (row 2, column 4)"},
        cErrorCase{"NoMarker", "OutPortName\nMain\t1\tL\n",
                   "Missing start of KPSlot configuration section (expexted ---)"},
        cErrorCase{"MarkerLast", "OutPortName\nMain\t1\tL\n---\n\n\n",
                   "Missing start of KPSlot configuration section (expexted ---)"},
        cErrorCase{"SlotTitle", kPorts + "Name\n",
                   "Invalid KVSampler file format (expected SampleSetName or KPSlotName)"},
        cErrorCase{"GroupTitle", kPorts + "SampleSetName\tGroup\n",
                   "Invalid KVSampler file format (expected VoiceStealingGroup)"},
        cErrorCase{"MonoTitle", kPorts + "SampleSetName\tVoiceStealingGroup\tMono\n",
                   "Invalid KVSampler file format (expected MonoMix)"},
        cErrorCase{"PairEnding", kPorts + "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_X\n",
                   "Invalid KVSampler file format (expected column naming ending with _R or _L)"},
        cErrorCase{"PairMismatch", kPorts + "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tRoom_R\n",
                   "Invalid KVSampler file format (expected matching columns)"},
        cErrorCase{
            "NinePairs",
            kPorts +
                "KPSlotName\tVoiceStealingGroup\tMonoMix\ta_L\ta_R\tb_L\tb_R\tc_L\tc_R\td_L\td_R\te_L\te_"
                "R\tf_L\tf_R\tg_L\tg_R\th_L\th_R\ti_L\ti_R\n",
            "Invalid KVSampler file format (more than 8 mixer channels) (row 5, column 20)"},
        cErrorCase{"NoGroup", kPorts + kSlotTitle + "Kick\n",
                   "Missing column for voice stealing group (row 6, column 2)"},
        cErrorCase{"EmptyRef", kPorts + kSlotTitle + "Kick\tG\t\tL\n", "-not used- (row 6, column 3)"},
        cErrorCase{
            "NoPairForRef", kPorts + "KPSlotName\tVoiceStealingGroup\tMonoMix\nKick\tG\tL\n",
            "Could not map Channel:0 (ChannelRef:L), missing ChannelName in header! (KPSlot Configuration)"},
        cErrorCase{"UnknownRef", kPorts + kSlotTitle + "Kick\tG\tL\tQ\n",
                   "Missing Channel:1 ChannelRef:Q in KPSlot Configuration"},
        cErrorCase{"NoKeymapMarker", kPorts + kSlotTitle + "Kick\tG\n",
                   "Missing start of keymap section (expexted ---)"},
        cErrorCase{"KeymapMarkerLast", kPorts + kSlotTitle + "Kick\tG\n---\n\n",
                   "Missing start of keymap section (expexted ---)"},
        cErrorCase{"NoteNotNumber", kKeymapHead + "x\tKick\tHit\n",
                   "Invalid keymap file format (invalid / missing midi-note column) (row 11, column 1)"},
        cErrorCase{"EmptyNote", kKeymapHead + "\tKick\tHit\n",
                   "Invalid keymap file format (invalid / missing midi-note column) (row 11, column 1)"},
        cErrorCase{"Note128", kKeymapHead + "128\tKick\tHit\n",
                   "Invalid keymap file format (invalid / missing midi-note column) (row 11, column 1)"},
        cErrorCase{"Note1128", kKeymapHead + "1128\tKick\tHit\n",
                   "Invalid keymap file format (invalid / missing midi-note column) (row 11, column 1)"},
        cErrorCase{"NegativeNote", kKeymapHead + "-1\tKick\tHit\n",
                   "Invalid keymap file format (invalid / missing midi-note column) (row 11, column 1)"},
        cErrorCase{"NoSlot", kKeymapHead + "36\n",
                   "Invalid keymap file format (invalid / missing kit-piece slot column) (row 11, column 2)"},
        cErrorCase{"NoType", kKeymapHead + "36\tKick\n",
                   "Invalid keymap file format (invalid / missing stroke type column) (row 11, column 3)"},
        cErrorCase{"UnknownSlot", kKeymapHead + "36\tTom\tHit\n",
                   "Invalid keymap file format (unknown kit-piece) (row 11, column 2)"},
        cErrorCase{"LongType", kKeymapHead + "36\tKick\tHits\n",
                   "Invalid keymap file format (stroke type too long) (row 11, column 3)"},
        cErrorCase{"TwoLetterGroup", kKeymapHead + "36\tKick\tHit\tAB\n",
                   "Invalid keymap file format (invalid group) (row 11, column 4)"},
        cErrorCase{"DigitGroup", kKeymapHead + "36\tKick\tHit\tA\t<1\n",
                   "Invalid keymap file format (invalid group) (row 11, column 5)"},
        cErrorCase{"CCPrefix", kKeymapHead + "36\tKick\tHit\t-\t-\t-\tXC4 \n",
                   "Invalid keymap file format (CCGain must start with CC)"},
        cErrorCase{"CCSpace1", kKeymapHead + "36\tKick\tHit\t-\t-\t-\tCC4\n",
                   "Invalid keymap file format (CCGain: expected space 1)"},
        cErrorCase{"CCSpace2", kKeymapHead + "36\tKick\tHit\t-\t-\t-\tCC4 INVGAMMA 2\n",
                   "Invalid keymap file format (CCGain: expected space 2)"},
        cErrorCase{"CCGammaWord", kKeymapHead + "36\tKick\tHit\t-\t-\t-\tCC4 GAM 2\n",
                   "Invalid keymap file format (CCGain: expected \"GAMMA \")"},
        cErrorCase{"CCGammaValue", kKeymapHead + "36\tKick\tHit\t-\t-\t-\tCC4 GAMMA x\n",
                   "Invalid keymap file format (CCGain: invalid CC number)"},
        cErrorCase{"CCNumber", kKeymapHead + "36\tKick\tHit\t-\t-\t-\tCCx \n",
                   "Invalid keymap file format (CCGain: invalid CC number)"},
        cErrorCase{"CCAbove127", kKeymapHead + "36\tKick\tHit\t-\t-\t-\tCC128 \n",
                   "Invalid keymap file format (CCGain: invalid CC number)"}),
    [](const testing::TestParamInfo<cErrorCase>& i) { return std::string(i.param.fName); });

TEST(scAEGlobals, TooManyRowsNamesTheRow)
{
    std::string rows;
    for (int i = 0; i < 25; ++i)
        rows += "40\tKick\tX\n";
    // The 25 rows sit on rows 11 to 35, so the error names row 35, the first row past the limit of
    // 24.
    EXPECT_EQ(LoadError(kKeymapHead + rows),
              "Invalid keymap file format (more than 24 rows for one midi-note) (row 35, column 1)");
}

TEST(scAEGlobals, EmptyKeymapLoads)
{
    cLoaded l;
    l.Load(kKeymapHead);
    // With no keymap rows a note still yields a cell, marked unused by stroke index -1.
    EXPECT_EQ(l.fKit.GetNoteEntries(36)[0].fStrokeTypeIndex, -1);
}
