// The default face as a host drives it: one instance over the content of the source tree (and the built
// kit when the build made one), its editor opened on a host GUI, the mouse through the editor, parameters
// and state through the host interface, audio through process.
#include "engine/Gui/cGGUI.h"
#include "engine/Gui/cGUIDrawingContext.h"
#include "engine/Gui/PlugState.h"
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "engine/Quillo/cQuilloInstance.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/KVShared/iAESampleManager.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ParamSets.h"
#include "platform/common/StringUtils.h"
#include "tests/common/LogCapture.h"
#include "tests/quillo/QuilloTestSupport.h"
#include "tests/support/NoAllocScope.h"
#include "tests/support/RunProgram.h"
#include "tests/support/WavImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qrvtest::sourceFile;

std::string builtKit()
{
    return std::string(QRV_BUILD_DIR) + "/plugin/installData/installData_sound";
}

bool haveKit()
{
    return std::filesystem::exists(builtKit() + "/kit.kvsampler");
}

// The face's pictures (plates and fonts) as the build made them, empty when it made none.
std::string builtFacePictures()
{
    const std::string folder = std::string(QRV_BUILD_DIR) + "/plugin/installData/installData_app/Face";
    return std::filesystem::is_directory(folder) ? folder : "";
}

// WCAG's contrast of two RGB colours (0xRRGGBB).
double contrast(uint32_t iA, uint32_t iB)
{
    const auto luminance = [](uint32_t iColour)
    {
        double sum = 0.0;
        const double weights[3] = {0.2126, 0.7152, 0.0722};
        for (int channel = 0; channel < 3; ++channel)
        {
            const double c = double((iColour >> (16 - 8 * channel)) & 0xFF) / 255.0;
            sum += weights[channel] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return sum;
    };
    const double a = luminance(iA), b = luminance(iB);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

class QuietHostGUI : public PlugWrap::iHostGUI
{
public:
    void repaint(int, int, int, int) override { ++fRepaints; }
    PlugWrap::iWebBrowser* createWebBrowser(int, int, int, int, PlugWrap::iWebBrowserEvents*) override
    {
        return nullptr;
    }
    void showTextEditor(int, int, int, int, const std::u16string&, bool, int) override {}
    int fRepaints = 0;
};

// The host side of the instance, keeping the edit gestures it is sent: "begin 25", "set 25 1", "end 25".
class GestureHost : public PlugWrap::iHost
{
public:
    void beginEditParam(int iIndex) override { fGestures.push_back("begin " + std::to_string(iIndex)); }
    void setEditParam(int iIndex, float iValue) override
    {
        char text[64];
        std::snprintf(text, sizeof(text), "set %d %g", iIndex, double(iValue));
        fGestures.push_back(text);
    }
    void endEditParam(int iIndex) override { fGestures.push_back("end " + std::to_string(iIndex)); }
    std::string getWrapperType() override { return ""; }
    std::string getStandaloneAppName() override { return ""; }
    void requestReboot(int) override {}
    std::vector<std::string> fGestures;
};

// Where the face puts things: the kit's strips are 80 x 222 in two rows of six from (150, 76), 4 apart.
struct Strip
{
    int x, y;
    int faderX() const { return x + 40; }
    int faderY() const { return y + 130; }
    int padX() const { return x + 40; }
    int padY() const { return y + 46; }
    int muteX() const { return x + 40; }
    int muteY() const { return y + 207; }
};
Strip strip(int iPiece)
{
    return {150 + (iPiece % 6) * 84, 76 + (iPiece / 6) * 226};
}
constexpr int kKick = 0, kSnare = 1;
// Host indexes: MasterVolume, the twelve levels, the twelve mutes, the groove's play switch.
constexpr int kKickLevel = 1, kSnareLevel = 2, kKickMute = 13, kSnareMute = 14;
constexpr float kLevelDefault = 0.75798231f;

// Runs draw() in the face's script and returns the texts it draws with their top-left corner inside the
// rectangle, joined by "|"; with colours, each followed by "#" and its colour (RRGGBB).
constexpr const char* kShownText = R"(
local x0, y0, x1, y1, colours = ...
draw()
local p, n, i, out = GUIPrimitives, GUIPrimitivesN, 1, {}
local fixed = { [1000] = 9, [1002] = 9, [1003] = 9, [1006] = 9, [1007] = 9, [1008] = 1, [1009] = 9,
                [1010] = 9, [1011] = 9, [1012] = 18, [1015] = 9, [1016] = 9 }
while i <= n do
    local op = p[i]
    if op == 1001 or op == 1013 then
        local count = p[i + 10]
        if p[i + 1] >= x0 and p[i + 1] < x1 and p[i + 2] >= y0 and p[i + 2] < y1 then
            local s = {}
            for k = 1, count do s[k] = string.char(p[i + 10 + k]) end
            out[#out + 1] = table.concat(s) .. (colours and string.format("#%06X", p[i + 6]) or "")
        end
        i = i + 11 + count
    elseif op == 1004 or op == 1005 then
        i = i + 9 + 2 * math.max(0, p[i + 7] - 2)
    elseif op == 1014 then
        i = i + 9 + 2 * p[i + 7]
    else
        i = i + fixed[op]
    end
end
return table.concat(out, "|")
)";

class DefaultFace : public ::testing::Test
{
protected:
    void boot(const std::string& iGuiBoot = sourceFile("content/GUIBoot.lua"), bool iKit = false,
              bool iFacePictures = false, const std::string& iKitFolder = builtKit())
    {
        for (const char* name : {"Params.csv", "Boot.lua", "AudioBoot.lua"})
            fDomains.write("app", name, sourceFile(std::string("content/") + name));
        fDomains.write("app", "GUIBoot.lua", iGuiBoot);
        if (iFacePictures)
            for (const auto& entry : std::filesystem::directory_iterator(builtFacePictures()))
                fDomains.write("app", "Face/" + entry.path().filename().string(),
                               qrvtest::TempRoot::readFile(entry.path().string()));
        if (iKit)
            fDomains.write("NOREDIRECTapp", "config.txt", "sound," + iKitFolder + "/\n");
        fPlug = std::make_unique<cQuilloInstance>(&fHostSide);
        if (iKit)
        {
            std::shared_ptr<iAESampleManager> manager = getQuilloGlobals()->getSampleManager();
            ASSERT_TRUE(manager);
            for (int i = 0; i < 20000 && !manager->IsIdle(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        fEditor.reset(fPlug->createGUI(&fHost));
        ASSERT_TRUE(fEditor);
        fPlug->prepare(0, 16, 48000, 256);
        paintAll();
    }
    ~DefaultFace() override
    {
        fEditor.reset();
        fPlug.reset();
    }
    cLuaGGUIWindow& window() { return *dynamic_cast<cGGUI*>(fPlug->getGUI())->getWindow(); }

    // The whole face, then only what the face itself asks for.
    void paintAll()
    {
        window().addDirtyRect(0, 0, 900, 600);
        window().flushRepaint();
        paintAsked();
    }
    size_t paintAsked()
    {
        std::vector<cGUIUpdateRegion> regions;
        fEditor->draw(0, 0, 900, 600, regions);
        return regions.size();
    }
    // One timer tick: the window's idle with its settle loop, then the paint the host was asked for.
    size_t tick()
    {
        fPlug->idle();
        return paintAsked();
    }
    std::vector<uint32_t> pixels(int iX, int iY, int iW, int iH)
    {
        const sdCanvas& canvas = window().getBackBuffer();
        std::vector<uint32_t> out;
        for (int y = iY; y < iY + iH; ++y)
            for (int x = iX; x < iX + iW; ++x)
                out.push_back(canvas.getPixels()[y * canvas.getWidth() + x]);
        return out;
    }
    std::vector<uint32_t> stripPixels(int iPiece)
    {
        const Strip s = strip(iPiece);
        return pixels(s.x, s.y, 80, 222);
    }
    std::string shown(int iX, int iY, int iW, int iH, bool iColours = false)
    {
        const Diluculum::LuaValueList results = window().getScript()->doString(
            "return (function(...) " + std::string(kShownText) + " end)(" + std::to_string(iX) + ", " +
            std::to_string(iY) + ", " + std::to_string(iX + iW) + ", " + std::to_string(iY + iH) + ", " +
            (iColours ? "true" : "false") + ")");
        return results.empty() ? "" : results[0].asString();
    }
    // The labels of the meters that say their output is unused.
    std::vector<std::string> unusedMeters()
    {
        std::vector<std::string> labels;
        const char* const names[12] = {"Main",  "Kick",  "Snare", "HiHat", "Xtra", "Tom 1",
                                       "Tom 2", "Tom 3", "Tom 4", "OH",    "Room", "Bus"};
        for (int i = 0; i < 12; ++i)
            if (shown(58, 262 + i * 26 + 4, 76, 18) == "unused")
                labels.push_back(names[i]);
        return labels;
    }
    std::string shownLevel(int iPiece)
    {
        const Strip s = strip(iPiece);
        return shown(s.x, s.y + 180, 80, 18);
    }
    void click(int iX, int iY)
    {
        fEditor->mouseMove(float(iX), float(iY));
        fEditor->mouseDown(float(iX), float(iY), 0);
        fEditor->mouseUp(float(iX), float(iY), 0);
    }
    void drag(int iX, int iY, int iDy)
    {
        fEditor->mouseMove(float(iX), float(iY));
        fEditor->mouseDown(float(iX), float(iY), 0);
        for (int step = 1; step <= 4; ++step)
            fEditor->mouseMove(float(iX), float(iY + iDy * step / 4));
        fEditor->mouseUp(float(iX), float(iY + iDy), 0);
    }
    // Enough idle ticks that the next press is not the second of a double click.
    void pause()
    {
        for (int i = 0; i < 15; ++i)
            tick();
    }
    // The default face with a groove chosen, its pattern in the player.
    void bootWithGroove(const std::string& iFile)
    {
        boot(sourceFile("content/GUIBoot.lua"), true);
        fPlug->getStore()->setString(fPlug->getStore()->lookupId("Groove_Chosen"), iFile.c_str(), -1);
        tick();
    }
    // Buffers of 256 frames at 48 kHz under the host's transport, which moves on while it plays, each
    // followed by an idle tick; the content's hooks run in the blocks, allocating nothing. Returns the
    // main pair's peak.
    float roll(PlugWrap::cTransport& ioTransport, int iBuffers)
    {
        float peak = 0.0f;
        std::vector<std::vector<float>> out(16, std::vector<float>(256));
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        for (int i = 0; i < iBuffers; ++i)
        {
            {
                qrvtest::NoAllocScope noAlloc;
                fPlug->process(256, 0, nullptr, 16, pointers.data(), 0, nullptr, &ioTransport);
            }
            for (size_t c = 0; c < 2; ++c)
                for (float sample : out[c])
                    peak = std::max(peak, std::fabs(sample));
            if (ioTransport.fIsPlaying)
                ioTransport.fPpqPosition += 256.0 / 48000.0 * 2.0;
            ioTransport.fResync = false;
            tick();
        }
        return peak;
    }
    float modelValue(const char* iName)
    {
        return fPlug->getStore()->getFloat(fPlug->getStore()->lookupId(iName));
    }
    // The peaks of each output over the given number of 256-frame buffers, after the given host MIDI;
    // optionally with no allocation allowed while they play.
    std::vector<float> render(int iBuffers, const std::vector<cMidiEvent>& iMidi = {}, bool iNoAlloc = false)
    {
        std::vector<std::vector<float>> out(16, std::vector<float>(256));
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        std::vector<float> peaks(16, 0.0f);
        std::vector<cMidiEvent> midi = iMidi;
        std::unique_ptr<qrvtest::NoAllocScope> noAlloc;
        if (iNoAlloc)
            noAlloc = std::make_unique<qrvtest::NoAllocScope>();
        for (int i = 0; i < iBuffers; ++i)
        {
            fPlug->process(256, 0, nullptr, 16, pointers.data(), i == 0 ? int(midi.size()) : 0,
                           midi.empty() ? nullptr : midi.data());
            for (size_t c = 0; c < 16; ++c)
                for (float sample : out[c])
                    peaks[c] = std::max(peaks[c], std::fabs(sample));
        }
        return peaks;
    }

    qrvtest::QuilloRoot fDomains;
    qrvtest::AlertLog fAlerts;
    GestureHost fHostSide;
    QuietHostGUI fHost;
    std::unique_ptr<cQuilloInstance> fPlug;
    std::unique_ptr<PlugWrap::iGUI> fEditor;
};
} // namespace

TEST_F(DefaultFace, ShowsEveryPieceWithItsLevelAndTheMasterFromTheModel)
{
    boot();
    EXPECT_TRUE(fAlerts.fTexts.empty()) << fAlerts.fTexts.front();
    EXPECT_EQ(shown(150, 76, 500, 20), "Kick|Snare|Hi-Hat|Tom High|Tom Mid|Tom Floor");
    EXPECT_EQ(shown(150, 302, 500, 20), "Crash|Splash|Ride|Ride 24|Cowbell|Hand Clap");
    EXPECT_EQ(shownLevel(kKick), "0.0 dB");
    EXPECT_EQ(shown(20, 216, 100, 20), "100 %");
    EXPECT_EQ(fPlug->getParamAsText(kKickLevel), "0.0 dB");
}

// The host's generic controls, its automation and a state restore all reach the face: each change
// repaints the control it concerns, which then shows the host's own text.
TEST_F(DefaultFace, FollowsHostChangesAndAStateRestore)
{
    boot();
    PlugWrap::tStateMap saved;
    fPlug->getState(saved);
    const std::vector<uint32_t> snareBefore = stripPixels(kSnare), kickBefore = stripPixels(kKick);

    fPlug->setParam(kSnareLevel, 0.5f);
    EXPECT_GT(tick(), 0u);
    EXPECT_NE(stripPixels(kSnare), snareBefore);
    EXPECT_EQ(stripPixels(kKick), kickBefore);
    EXPECT_EQ(shownLevel(kSnare), fPlug->getParamAsText(kSnareLevel));
    EXPECT_EQ(shownLevel(kSnare), "-11.0 dB");

    const std::vector<uint32_t> snareAtHalf = stripPixels(kSnare);
    fPlug->setParam(kSnareMute, 1.0f);
    EXPECT_GT(tick(), 0u);
    EXPECT_NE(stripPixels(kSnare), snareAtHalf);

    const std::vector<uint32_t> masterBefore = pixels(20, 100, 100, 140);
    fPlug->setParam(0, 0.25f);
    EXPECT_GT(tick(), 0u);
    EXPECT_NE(pixels(20, 100, 100, 140), masterBefore);
    EXPECT_EQ(shown(20, 216, 100, 20), "25 %");

    fPlug->setState(saved);
    tick();
    EXPECT_EQ(stripPixels(kSnare), snareBefore);
    EXPECT_EQ(pixels(20, 100, 100, 140), masterBefore);
    EXPECT_EQ(shownLevel(kSnare), "0.0 dB");
}

// Drag, wheel, double click and click on the controls set the host parameters the face shows.
TEST_F(DefaultFace, DragWheelDoubleClickAndClickEditTheHostParameters)
{
    boot();
    const Strip kick = strip(kKick);
    drag(kick.faderX(), kick.faderY(), -20); // 20 of the fader's 100 pixels up
    EXPECT_NEAR(fPlug->getParam(kKickLevel), kLevelDefault + 0.2f, 1e-5f);
    tick();
    EXPECT_EQ(shownLevel(kKick), fPlug->getParamAsText(kKickLevel));
    EXPECT_EQ(shownLevel(kKick), "8.3 dB");

    pause();
    fEditor->mouseMove(float(kick.faderX()), float(kick.faderY()));
    fEditor->mouseWheelMove(float(kick.faderX()), float(kick.faderY()), 0.0f, 2 * 50.0f / 90.0f);
    EXPECT_NEAR(fPlug->getParam(kKickLevel), kLevelDefault + 0.2f - 0.04f, 1e-5f);
    tick();
    EXPECT_EQ(shownLevel(kKick), fPlug->getParamAsText(kKickLevel));

    click(kick.faderX(), kick.faderY());
    click(kick.faderX(), kick.faderY());
    EXPECT_EQ(fPlug->getParam(kKickLevel), kLevelDefault);

    pause();
    click(kick.muteX(), kick.muteY());
    EXPECT_EQ(fPlug->getParam(kKickMute), 1.0f);
    pause();
    click(kick.muteX(), kick.muteY());
    EXPECT_EQ(fPlug->getParam(kKickMute), 0.0f);

    // The master keeps its wheel: two notches down over its knob are 0.1 less.
    fEditor->mouseMove(70.0f, 150.0f);
    fEditor->mouseWheelMove(70.0f, 150.0f, 0.0f, 2 * 50.0f / 90.0f);
    EXPECT_FLOAT_EQ(fPlug->getParam(0), 0.9f);
    // Outside every control the wheel and a drag change nothing.
    fEditor->mouseMove(440.0f, 30.0f);
    fEditor->mouseWheelMove(440.0f, 30.0f, 0.0f, 50.0f / 90.0f);
    drag(440, 30, -40);
    EXPECT_FLOAT_EQ(fPlug->getParam(0), 0.9f);
    EXPECT_EQ(fPlug->getParam(kKickLevel), kLevelDefault);
    EXPECT_TRUE(fAlerts.fTexts.empty()) << fAlerts.fTexts.front();
}

// The effects section: each switch toggles its host parameter on a click and lights while on, each
// amount knob drags like the master and shows the host's text, also after a change from the host.
TEST_F(DefaultFace, TheEffectsSectionSwitchesAndSetsTheEffectsAndTheMapping)
{
    boot();
    const auto index = [&](const std::string& iName)
    {
        for (int i = 0; i < fPlug->getParamCount(); ++i)
            if (fPlug->getParamName(i) == iName)
                return i;
        ADD_FAILURE() << "no host parameter " << iName;
        return 0;
    };
    EXPECT_EQ(shown(660, 76, 230, 246), "Effects|Compressor|50 %|Reverb|50 %|Tape|50 %|E-drum mapping");
    struct Switch
    {
        const char* fParam;
        int fY;
    };
    for (const Switch& s : {Switch{"Fx_Comp_On", 132}, Switch{"Fx_Verb_On", 192}, Switch{"Fx_Tape_On", 252},
                            Switch{"Map_EDrum_On", 304}})
    {
        SCOPED_TRACE(s.fParam);
        const std::vector<uint32_t> before = pixels(672, s.fY - 12, 96, 24);
        pause();
        click(724, s.fY);
        EXPECT_EQ(fPlug->getParam(index(s.fParam)), 1.0f);
        tick();
        EXPECT_NE(pixels(672, s.fY - 12, 96, 24), before);
        pause();
        click(724, s.fY);
        EXPECT_EQ(fPlug->getParam(index(s.fParam)), 0.0f);
        tick();
        EXPECT_EQ(pixels(672, s.fY - 12, 96, 24), before);
    }
    pause();
    drag(820, 132, -30); // the compressor's amount, 30 of the knob's 150 pixels up
    EXPECT_NEAR(fPlug->getParam(index("Fx_Comp_Amount")), 0.7f, 1e-5f);
    fPlug->setParam(index("Fx_Verb_Amount"), 0.25f);
    EXPECT_GT(tick(), 0u);
    EXPECT_EQ(shown(660, 76, 230, 246), "Effects|Compressor|70 %|Reverb|25 %|Tape|50 %|E-drum mapping");
    EXPECT_TRUE(fAlerts.fTexts.empty()) << fAlerts.fTexts.front();
}

TEST_F(DefaultFace, APadPlaysItsPieceOnItsOutputAndItsMeterLights)
{
    if (!haveKit())
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    boot(sourceFile("content/GUIBoot.lua"), true);
    render(8); // the graph settles
    // The meters' rows: Main is the first, Snare the third, OH the tenth.
    const auto meterRow = [&](int iRow) { return pixels(56, 262 + iRow * 26, 78, 26); };
    const std::vector<uint32_t> mainBefore = meterRow(0), snareBefore = meterRow(2), ohBefore = meterRow(9);
    const Strip snare = strip(kSnare);
    click(snare.padX(), snare.padY());
    const std::vector<float> peaks = render(20, {}, true);
    EXPECT_GT(peaks[0], 0.0f); // Main
    EXPECT_GT(peaks[3], 0.0f); // Snare
    EXPECT_EQ(peaks[2], 0.0f); // Kick
    EXPECT_EQ(peaks[4], 0.0f); // HiHat
    tick();
    EXPECT_NE(meterRow(0), mainBefore);
    EXPECT_NE(meterRow(2), snareBefore);
    EXPECT_EQ(meterRow(9), ohBefore);
    EXPECT_TRUE(fAlerts.fTexts.empty()) << fAlerts.fTexts.front();
}

// A level dragged on the face changes the piece's sound by the decibels the face shows.
TEST_F(DefaultFace, ADraggedLevelChangesTheRenderByWhatTheFaderShows)
{
    if (!haveKit())
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    boot(sourceFile("content/GUIBoot.lua"), true);
    render(8);
    const cMidiEvent kick = {0, 0x99, 36, 100, 0};
    const float before = render(40, {kick})[2];
    ASSERT_GT(before, 0.0f);
    const Strip strip0 = strip(kKick);
    drag(strip0.faderX(), strip0.faderY(), 15);
    tick();
    const std::string text = shownLevel(kKick);
    ASSERT_EQ(text, fPlug->getParamAsText(kKickLevel));
    const float shownDb = std::stof(text);
    EXPECT_LT(shownDb, -1.0f);
    render(400); // the first hit dies away
    const float after = render(40, {kick})[2];
    EXPECT_NEAR(20.0f * std::log10(after / before), shownDb, 0.06f);
}

// The header's ">" loads the next saved preset: one whose value reads as no number restores that value's
// default and the face says the preset was damaged, not that it loaded.
TEST_F(DefaultFace, APresetWithADamagedValueIsShownAsDamaged)
{
    boot();
    fDomains.write("user", "Presets/Broken.preset",
                   "# Brevanic Drums preset\nStateProductName\tBrevanic Drums\nMasterVolume\tabc\n");
    fDomains.write("user", "Presets/Sound.preset",
                   "# Brevanic Drums preset\nStateProductName\tBrevanic Drums\nMasterVolume\t0.5\n");
    const int masterId = fPlug->getStore()->lookupId("MasterVolume");
    fPlug->getStore()->setFloat(masterId, 0.3f);
    click(800, 26);
    tick();
    EXPECT_EQ(fPlug->getStore()->getFloat(masterId), 1.0f) << "its default, not 0";
    EXPECT_EQ(shown(520, 40, 236, 16), "damaged");
    pause();
    click(800, 26);
    tick();
    EXPECT_EQ(fPlug->getStore()->getFloat(masterId), 0.5f);
    EXPECT_EQ(shown(520, 40, 236, 16), "loaded");
    EXPECT_TRUE(fAlerts.fTexts.empty());
}

// A failing face is reported once; the instance keeps answering the host and playing.
TEST_F(DefaultFace, AScriptErrorIsReportedOnceAndThePlugInPlaysOn)
{
    const bool kit = haveKit();
    boot(sourceFile("content/GUIBoot.lua") +
             "\nlocal drawFace = draw\nfunction draw() drawFace() error('the face broke') end\n",
         kit);
    paintAll();
    paintAll();
    ASSERT_EQ(fAlerts.fTexts.size(), 1u);
    EXPECT_NE(fAlerts.fTexts[0].find("the face broke"), std::string::npos) << fAlerts.fTexts[0];
    fPlug->setParam(kKickLevel, 0.5f);
    tick();
    EXPECT_EQ(fPlug->getParamAsText(kKickLevel), "-11.0 dB");
    const std::vector<float> peaks = render(20, {{0, 0x99, 36, 100, 0}});
    if (kit)
    {
        EXPECT_GT(peaks[2], 0.0f);
    }
    EXPECT_EQ(fAlerts.fTexts.size(), 1u);
}

// The host's transport starts the player only when the user chose to play: rolling alone it moves no
// host parameter (a host recording automation records nothing) and the face's Play stays dark.
TEST_F(DefaultFace, TheHostTransportAloneMovesNoHostParameter)
{
    if (!haveKit())
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    bootWithGroove("Straight Rock_C_Rock.mid");
    const auto store = fPlug->getStore();
    const auto hostValues = [&]
    {
        std::vector<float> values;
        for (int i = 0; i < fPlug->getParamCount(); ++i)
            values.push_back(fPlug->getParam(i));
        return values;
    };
    const std::vector<float> before = hostValues();
    const std::vector<uint32_t> playButton = pixels(666, 540, 70, 24);
    PlugWrap::cTransport rolling{120.0f, true, 0.0, true};
    roll(rolling, 20);
    EXPECT_EQ(hostValues(), before);
    EXPECT_EQ(store->getFloat(store->lookupId("Groove_Play")), 0.0f);
    EXPECT_EQ(pixels(666, 540, 70, 24), playButton);

    // Chosen to play, it follows the rolling transport and Play lights.
    constexpr int on = 25;
    ASSERT_EQ(fPlug->getParamName(on), "Groove_On");
    fPlug->setParam(on, 1.0f);
    roll(rolling, 20);
    EXPECT_EQ(store->getFloat(store->lookupId("Groove_Play")), 1.0f);
    EXPECT_EQ(store->getFloat(store->lookupId("Groove_Synced")), 1.0f);
    EXPECT_NE(pixels(666, 540, 70, 24), playButton);
    // A state from before the switch, with the player's own Play on, restores stopped.
    fPlug->setParam(on, 0.0f);
    roll(rolling, 2);
    store->setFloat(store->lookupId("Groove_Play"), 1.0f);
    roll(rolling, 2);
    EXPECT_EQ(store->getFloat(store->lookupId("Groove_Play")), 0.0f);
    EXPECT_TRUE(fAlerts.fTexts.empty()) << fAlerts.fTexts.front();
}

// With the user's switch on, the host's stop stops the groove and its start plays it again from the
// host's position; the switch itself stays where the user put it, and the face's Play starts it again.
TEST_F(DefaultFace, TheHostStopStopsTheChosenGrooveAndItsStartPlaysItAgain)
{
    if (!haveKit())
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    bootWithGroove("Straight Rock_C_Rock.mid");
    const auto store = fPlug->getStore();
    const auto value = [&](const char* iName) { return store->getFloat(store->lookupId(iName)); };
    constexpr int on = 25;
    fPlug->setParam(on, 1.0f);
    PlugWrap::cTransport transport{120.0f, true, 0.0, true};
    roll(transport, 20);
    ASSERT_EQ(value("Groove_Play"), 1.0f);

    transport.fIsPlaying = false;
    roll(transport, 2);
    const float stoppedAt = value("Groove_Position");
    roll(transport, 20);
    EXPECT_EQ(value("Groove_Play"), 0.0f);
    EXPECT_EQ(value("Groove_Position"), stoppedAt) << "the groove ran on after the host stopped";
    EXPECT_EQ(fPlug->getParam(on), 1.0f);

    transport = {120.0f, true, 9.0, true};
    roll(transport, 2);
    EXPECT_EQ(value("Groove_Play"), 1.0f);
    EXPECT_NEAR(value("Groove_Position"), std::fmod(9.0 * 1920.0, value("Groove_LengthPPQ")), 100.0)
        << "not placed at the host's position";

    transport.fIsPlaying = false;
    roll(transport, 2);
    ASSERT_EQ(value("Groove_Play"), 0.0f);
    pause();
    click(700, 552); // Play
    roll(transport, 20);
    EXPECT_EQ(value("Groove_Play"), 1.0f);
    EXPECT_GT(value("Groove_Position"), 0.0f);
    EXPECT_TRUE(fAlerts.fTexts.empty()) << fAlerts.fTexts.front();
}

// The pattern strip keeps its drawing inside its well (x 150 to 649): after the pattern is cleared and
// drawn again nothing is left beside it.
TEST_F(DefaultFace, ThePatternGridStaysInsideItsWell)
{
    if (!haveKit())
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    boot(sourceFile("content/GUIBoot.lua"), true);
    const std::vector<uint32_t> left = pixels(146, 532, 4, 62), right = pixels(650, 532, 4, 62);
    const auto store = fPlug->getStore();
    store->setString(store->lookupId("Groove_Chosen"), "Straight Rock_C_Rock.mid", -1);
    tick();
    paintAll();
    store->setString(store->lookupId("Groove_Events_1"), "", -1);
    tick();
    store->setString(store->lookupId("Groove_Chosen"), "Shuffle_C_Blues.mid", -1);
    tick();
    ASSERT_GT(store->getFloat(store->lookupId("Groove_LengthPPQ")), 0.0f);
    EXPECT_EQ(pixels(146, 532, 4, 62), left);
    EXPECT_EQ(pixels(650, 532, 4, 62), right);
}

// The groove list's scroll bar scrolls and chooses nothing: a press on the thumb grabs it, the track
// pages, the thumb drags the rows along; a row beside the bar still chooses its groove.
TEST_F(DefaultFace, TheGrooveListsScrollBarScrollsAndChoosesNothing)
{
    if (!haveKit())
        GTEST_SKIP() << "the build made no grooves (drum samples not installed)";
    boot(sourceFile("content/GUIBoot.lua"), true);
    const auto store = fPlug->getStore();
    const auto chosen = [&]
    {
        std::string file;
        store->getString(store->lookupId("Groove_Chosen"), file);
        return file;
    };
    const auto header = [&] { return shown(660, 336, 230, 20); };
    ASSERT_EQ(header(), "Grooves|1-8 of 11");
    click(878, 395); // on the thumb
    tick();
    EXPECT_EQ(chosen(), "");
    EXPECT_EQ(header(), "Grooves|1-8 of 11");
    pause();
    click(878, 520); // the track below the thumb: a page down
    tick();
    EXPECT_EQ(chosen(), "");
    EXPECT_EQ(header(), "Grooves|4-11 of 11");
    pause();
    drag(878, 500, -80); // the thumb, now at the bottom, dragged to the top
    tick();
    EXPECT_EQ(chosen(), "");
    EXPECT_EQ(header(), "Grooves|1-8 of 11");
    pause();
    click(870, 395); // the first row, beside the bar
    tick();
    EXPECT_EQ(chosen(), "Bossa_C_Latin.mid");
    pause();
    click(677, 370); // "<": the last category, Rock, whose rows all fit, so no bar
    tick();
    click(878, 413); // the bar's strip is then its row's: Rock's second
    tick();
    EXPECT_EQ(chosen(), "Straight Rock_C_Rock.mid");
    EXPECT_TRUE(fAlerts.fTexts.empty()) << fAlerts.fTexts.front();
}

// A session or preset saved while its groove played loads armed: the switch stays on for the host, the
// player stays stopped and Play unlit until the host's transport starts or the face's Play, which then
// sends the host no gesture. A load never starts sound by itself, the same state loaded twice included.
TEST_F(DefaultFace, ALoadedStateArmsTheGrooveAndStartsNoSound)
{
    if (!haveKit())
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    bootWithGroove("Straight Rock_C_Rock.mid");
    constexpr int on = 25;
    const std::vector<uint32_t> buttonsStopped = pixels(666, 540, 150, 24);
    PlugWrap::tStateMap state;
    fPlug->getState(state);
    state["Groove_On"] = "1";
    state["Groove_Play"] = "1"; // as saved while it played
    PlugWrap::cTransport stopped{120.0f, false, 0.0, true};
    for (int load = 0; load < 2; ++load)
    {
        fPlug->setState(state);
        EXPECT_EQ(roll(stopped, 40), 0.0f) << "load " << load << " started the groove";
    }
    EXPECT_EQ(modelValue("Groove_Play"), 0.0f);
    EXPECT_EQ(fPlug->getParam(on), 1.0f);
    EXPECT_EQ(pixels(666, 540, 150, 24), buttonsStopped) << "Play lit";

    fHostSide.fGestures.clear();
    click(700, 552); // Play
    EXPECT_GT(roll(stopped, 40), 0.0f);
    EXPECT_EQ(modelValue("Groove_Play"), 1.0f);
    EXPECT_NE(pixels(666, 540, 150, 24), buttonsStopped);
    EXPECT_TRUE(fHostSide.fGestures.empty()) << fHostSide.fGestures.front();
    click(780, 552); // Stop: the host hears the value
    EXPECT_EQ(fHostSide.fGestures, (std::vector<std::string>{"begin 25", "set 25 0", "end 25"}));

    // Loaded while stopped, it waits for the host's start, which plays it.
    fPlug->setState(state);
    roll(stopped, 2);
    EXPECT_EQ(modelValue("Groove_Play"), 0.0f);
    PlugWrap::cTransport rolling{120.0f, true, 0.0, true};
    roll(rolling, 4);
    EXPECT_EQ(modelValue("Groove_Play"), 1.0f);
    EXPECT_TRUE(fAlerts.fTexts.empty()) << fAlerts.fTexts.front();
}

// A host applies a state on its own thread while the audio runs: value by value, with buffers played
// between them, nothing starts the groove before the load is over (neither a Play the state saved nor its
// switch turning on), and the load ends armed.
TEST_F(DefaultFace, AStateBeingAppliedStartsNoSoundBeforeItEnds)
{
    if (!haveKit())
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    bootWithGroove("Straight Rock_C_Rock.mid");
    const auto store = fPlug->getStore();
    PlugWrap::tStateMap state;
    fPlug->getState(state);
    state["Groove_On"] = "1";
    state["Groove_Play"] = "1"; // as sessions saved it while the groove played
    std::vector<int32_t> members;
    Model::readParamSet(store, store->lookupId("Set_State"), members);
    const std::vector<int32_t> hostExposed = hostExposedIds(store);
    PlugWrap::cTransport stopped{120.0f, false, 0.0, true};
    int applied = 0;
    std::string soundingFrom;
    for (int32_t id : members)
    {
        const auto entry = state.find(store->idToName(id));
        if (entry == state.end())
            continue;
        ASSERT_EQ(applyStateValue(store, id, entry->second, hostExposed), eStateValue_Applied)
            << entry->first;
        ++applied;
        if (roll(stopped, 1) > 0.0f && soundingFrom.empty())
            soundingFrom = entry->first;
    }
    EXPECT_GT(applied, 25);
    EXPECT_EQ(soundingFrom, "") << "the groove sounded once this was set";
    fPlug->setState(state);
    EXPECT_EQ(roll(stopped, 20), 0.0f);
    EXPECT_EQ(modelValue("Groove_Play"), 0.0f);
    EXPECT_EQ(fPlug->getParam(25), 1.0f);
    EXPECT_TRUE(fAlerts.fTexts.empty()) << fAlerts.fTexts.front();
}

// A state the host gives with a value that reads as no number plays with that value's default, and the
// face says "damaged" as for its own presets; a sound state clears it.
TEST_F(DefaultFace, AHostStateWithADamagedValueIsShownAsDamaged)
{
    boot();
    PlugWrap::tStateMap state;
    fPlug->getState(state);
    PlugWrap::tStateMap damaged = state;
    damaged["MasterVolume"] = "abc";
    fPlug->setParam(0, 0.3f);
    fPlug->setState(damaged);
    tick();
    EXPECT_EQ(fPlug->getParam(0), 1.0f);
    EXPECT_EQ(shown(520, 40, 236, 16), "damaged");
    fPlug->setState(state);
    tick();
    EXPECT_EQ(shown(520, 40, 236, 16), "");
    EXPECT_TRUE(fAlerts.fTexts.empty()) << fAlerts.fTexts.front();
}

// A pad's note stands out from the pad as the face draws it (at least 4.5:1, as small text needs), idle
// and struck, on the pictures the build made.
TEST_F(DefaultFace, EveryPadsNoteIsReadableIdleAndStruck)
{
    if (!haveKit() || builtFacePictures().empty())
        GTEST_SKIP() << "the build made no kit or no face pictures";
    boot(sourceFile("content/GUIBoot.lua"), true, true);
    const Strip snare = strip(kSnare);
    const int padX = snare.x + 8, padY = snare.y + 24;
    for (const bool struck : {false, true})
    {
        if (struck)
            click(snare.padX(), snare.padY());
        paintAll();
        const std::string note = shown(padX, padY, 64, 44, true);
        ASSERT_EQ(note.rfind("38#", 0), 0u) << note;
        // The pad's own colour beside the centred note, at its left.
        const uint32_t pad = pixels(padX + 6, padY + 22, 1, 1)[0] & 0xFFFFFF;
        const uint32_t text = uint32_t(std::stoul(note.substr(3), nullptr, 16));
        EXPECT_GE(contrast(text, pad), 4.5)
            << (struck ? "struck " : "idle ") << note << " on " << std::hex << pad;
    }
}

// Each pad shows the General MIDI note of its piece where the kit maps several to it (the kick's 36 before
// 35, the floor tom's 43 before 41), as the README's table gives them.
TEST_F(DefaultFace, EachPadShowsItsPiecesGeneralMidiNote)
{
    if (!haveKit())
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    boot(sourceFile("content/GUIBoot.lua"), true);
    const char* const expected[12] = {"36", "38", "42", "48", "45", "43", "49", "55", "51", "59", "56", "39"};
    for (int piece = 0; piece < 12; ++piece)
    {
        const Strip s = strip(piece);
        EXPECT_EQ(shown(s.x + 8, s.y + 24, 64, 44), expected[piece]) << "piece " << piece;
    }
}

// The meters of outputs no piece of the kit plays on say so (Tom 4, Room and Bus in the default kit);
// the others do not. Without a kit none is marked: the face says the kit is missing instead, and where
// it was looked for.
TEST_F(DefaultFace, MetersOfOutputsTheKitLeavesUnusedSaySoAndAMissingKitIsShown)
{
    boot();
    EXPECT_TRUE(unusedMeters().empty());
    const std::string missing = shown(150, 532, 500, 62);
    EXPECT_EQ(missing.rfind("no kit found: the plug-in plays nothing|looked in ", 0), 0u) << missing;
    // The sound domain's folder, where the kit is looked for (its end, when the well shortens it).
    const std::string folder = UTF8FromWideString(fDomains.fIO->getResourcePath("sound", nullptr));
    EXPECT_NE(missing.find(folder.substr(folder.size() - std::min<size_t>(folder.size(), 40))),
              std::string::npos)
        << missing;
    if (!haveKit())
        GTEST_SKIP() << "the build made no kit (drum samples not installed)";
    fEditor.reset();
    fPlug.reset();
    boot(sourceFile("content/GUIBoot.lua"), true);
    EXPECT_EQ(unusedMeters(), (std::vector<std::string>{"Tom 4", "Room", "Bus"}));
    EXPECT_EQ(shown(150, 532, 500, 62), "choose a groove");
}

// A kit of some pieces only (a user's, made by make_kit): the names and pads of the pieces it lacks are
// dim and their pads say so, the meters of the outputs none of its pieces plays on say "unused", and the pad
// of the piece it has plays it.
TEST_F(DefaultFace, PiecesTheKitLacksLookDark)
{
    const qrvtest::TempRoot& root = fDomains.fRoot;
    root.writeFile("user/in/click-1.wav", qrvtest::clickWav());
    const qrvtest::cProgramRun made =
        qrvtest::runProgram(root, {QRV_MAKE_KIT, root.sub("user/in"), root.sub("user/sound"), "--map",
                                   root.writeFile("user/map.tsv", "click\tCrash\thit\t49\n")});
    ASSERT_EQ(made.fExit, 0) << made.fErr;
    boot(sourceFile("content/GUIBoot.lua"), true, false, root.sub("user/sound"));
    constexpr int kCrash = 6;
    // The colour each piece's name is drawn in, after its "#".
    const auto nameColour = [this](int iPiece)
    {
        const std::string name = shown(strip(iPiece).x, strip(iPiece).y + 4, 80, 16, true);
        return name.substr(name.rfind('#') + 1);
    };
    for (int piece = 0; piece < 12; ++piece)
    {
        const Strip s = strip(piece);
        EXPECT_EQ(shown(s.x + 8, s.y + 24, 64, 44), piece == kCrash ? "49" : "not in kit")
            << "piece " << piece;
        if (piece != kCrash)
        {
            EXPECT_NE(nameColour(piece), nameColour(kCrash)) << "piece " << piece;
        }
    }
    EXPECT_EQ(unusedMeters(), (std::vector<std::string>{"Kick", "Snare", "HiHat", "Xtra", "Tom 1", "Tom 2",
                                                        "Tom 3", "Tom 4", "Room", "Bus"}));
    render(8); // the graph settles
    click(strip(kCrash).padX(), strip(kCrash).padY());
    const std::vector<float> peaks = render(20);
    EXPECT_GT(peaks[0], 0.0f);
    EXPECT_GT(peaks[10], 0.0f); // OH
    EXPECT_EQ(peaks[2], 0.0f);  // Kick
}

// The master's dial: its arc is lit from the start up to the value and the gap at the bottom stays dark
// at 100 %, so a full dial never reads as a closed ring.
TEST_F(DefaultFace, TheMastersDialLightsItsArcUpToTheValue)
{
    boot();
    const auto at = [&](double iDegrees)
    {
        const double r = 37.0, a = iDegrees * 3.14159265358979 / 180.0;
        return pixels(int(std::lround(70.0 + r * std::sin(a))), int(std::lround(150.0 - r * std::cos(a))), 1,
                      1)[0];
    };
    fPlug->setParam(0, 1.0f);
    tick();
    const uint32_t lit = at(-90.0);
    EXPECT_EQ(at(0.0), lit);
    EXPECT_EQ(at(130.0), lit);
    EXPECT_NE(at(180.0), lit) << "the gap at the bottom is lit";
    fPlug->setParam(0, 0.5f);
    tick();
    EXPECT_EQ(at(-90.0), lit);
    EXPECT_NE(at(90.0), lit);
    fPlug->setParam(0, 0.0f);
    tick();
    EXPECT_NE(at(-90.0), lit);
    EXPECT_NE(at(0.0), lit);
}

// Without a kit the face reads nothing only a kit makes: the boot and its paints log no script error.
TEST_F(DefaultFace, WithoutAKitTheFaceLogsNoScriptError)
{
    qrvtest::LogCapture log;
    boot();
    paintAll();
    tick();
    for (const std::string& line : log.lines())
    {
        EXPECT_EQ(line.find("Lua Callstack"), std::string::npos) << line;
        EXPECT_EQ(line.find("Groove_"), std::string::npos) << line;
    }
}

// A boot script that fails is reported once, in the alert that reaches the user: at the boot when alerts
// already reach a display, else when the first editor opens. The plug-in answers and plays on.
struct BootFailure
{
    const char* fName;
    const char* fFile;
    const char* fReport;
    bool fDisplayAtBoot;
};

class DefaultFaceBootFailure : public ::testing::TestWithParam<BootFailure>
{
};

TEST_P(DefaultFaceBootFailure, IsShownOnceAndThePlugInRunsOn)
{
    const BootFailure& failure = GetParam();
    qrvtest::QuilloRoot domains;
    for (const char* name : {"Params.csv", "Boot.lua", "AudioBoot.lua", "GUIBoot.lua"})
    {
        std::string text = sourceFile(std::string("content/") + name);
        if (std::string(name) == failure.fFile)
            text = "local broken = = 1\n" + text;
        domains.write("app", name, text);
    }
    std::unique_ptr<qrvtest::AlertLog> alerts;
    if (failure.fDisplayAtBoot)
        alerts = std::make_unique<qrvtest::AlertLog>();
    auto plug = std::make_unique<cQuilloInstance>(nullptr);
    if (!alerts)
        alerts = std::make_unique<qrvtest::AlertLog>(); // an editor's display presenter comes with it
    QuietHostGUI host;
    std::unique_ptr<PlugWrap::iGUI> editor(plug->createGUI(&host));
    ASSERT_TRUE(editor);
    editor.reset();
    editor.reset(plug->createGUI(&host));
    ASSERT_EQ(alerts->fTexts.size(), 1u);
    const std::string& text = alerts->fTexts[0];
    EXPECT_EQ(text.rfind(GetGeneralErrorMessage(false), 0), 0u) << text;
    EXPECT_NE(text.find(failure.fReport), std::string::npos) << text;
    EXPECT_NE(text.find("[string \"line\"]:1:"), std::string::npos) << text;
    plug->prepare(0, 16, 48000, 256);
    EXPECT_EQ(plug->getParamName(0), "MasterVolume");
    plug->setParam(0, 0.5f);
    EXPECT_EQ(plug->getParamAsText(0), "50 %");
    editor.reset();
    plug.reset();
    EXPECT_EQ(alerts->fTexts.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, DefaultFaceBootFailure,
    ::testing::Values(BootFailure{"GUIBootBeforeAnEditor", "GUIBoot.lua",
                                  "cLuaGGUIWindow GUIBoot.lua init caught exception: ", false},
                      BootFailure{"GUIBootOnADisplay", "GUIBoot.lua",
                                  "cLuaGGUIWindow GUIBoot.lua init caught exception: ", true},
                      BootFailure{"AudioBootBeforeAnEditor", "AudioBoot.lua",
                                  "AudioBoot.txt exception: exception: AudioBoot.lua: ", false},
                      BootFailure{"AudioBootOnADisplay", "AudioBoot.lua",
                                  "AudioBoot.txt exception: exception: AudioBoot.lua: ", true}),
    [](const ::testing::TestParamInfo<BootFailure>& iInfo) { return std::string(iInfo.param.fName); });
