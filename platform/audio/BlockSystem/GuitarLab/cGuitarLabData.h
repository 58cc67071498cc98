#pragma once
// What a guitar block plays with, loaded once at construction from the "app" domain: the chord
// database and the translators, the measured rates, the six strings with their sample sets, the pick
// and noise stacks, the test signal, the static noise loops and the voice pool; and the routing of
// MIDI to translators and strings.
#include "platform/audio/BlockSystem/GuitarLab/cAEMakroMode.h"
#include "platform/audio/BlockSystem/GuitarLab/cAEString.h"
#include "platform/audio/BlockSystem/GuitarLab/cAEVoiceManager.h"
#include "platform/audio/BlockSystem/cMidiEventList.h"
#include "platform/common/cCsvTable.h"

#include <memory>
#include <string>
#include <vector>

class iQuilloGlobals;

namespace Block::GuitarLab
{

class cGuitarLabModel;

// A noise loop and its own read position (in frames of the loop, fractional at other rates).
struct cNoiseLoop
{
    std::shared_ptr<cAEDataSupplier> fSupplier;
    double fPosition = 0.0;
};

class cGuitarLabData
{
public:
    static constexpr int kOutputCapacity = 2048;

    // Loads from the globals' "app" domain. An error ends the loading there with one log line; what
    // loaded before it stays.
    cGuitarLabData(const cGuitarLabModel& iModel, const std::shared_ptr<iQuilloGlobals>& iGlobals);

    void prepare(double iSampleRate);
    // Routes the events to strings (channels 9 to 14) and translators (1 to 3), ticks the translators
    // and works off what they produce.
    void route(const cMidiEvent* iEvents, int iCount); // [audio]
    // 64 frames of every voice and the noise loops into ioOut (zeroed first).
    void render(float* ioOut); // [audio]

    // The change rules of MakroMode, Detune and Intonation.
    void applyMakroMode();  // [audio]
    void applyDetune();     // [audio]
    void applyIntonation(); // [audio]

    int getNumStrings() const { return static_cast<int>(fStrings.size()); }
    cAEString& getString(int iIndex) { return *fStrings[static_cast<size_t>(iIndex)]; }
    int getNumTranslators() const { return static_cast<int>(fTranslators.size()); }
    cAEMakroMode_Base* getTranslator(int iIndex) { return fTranslators[static_cast<size_t>(iIndex)].get(); }
    cAEMakroMode_Chords* getChords() { return fChords.get(); }
    const cAEVoiceManager& getVoices() const { return *fVoices; }
    const cCsvTable& getRates() const { return fRates; }
    const std::vector<tSupplierPtr>& getSuppliers() const { return fSuppliers; }
    const cAESampleStack* getPick1() const { return fPick1.get(); }
    const cTiming& getTiming() const { return fTiming; }
    const cMidiEventList& getOutput() const { return fOutput; }
    const std::string& getLoadError() const { return fLoadError; }

private:
    void load(iQuilloGlobals& iGlobals); // throws at the first failure
    // The supplier of an existing "app" file (flat), or none.
    tSupplierPtr loadSample(iQuilloGlobals& iGlobals, const std::string& iName);
    void loadNote(iQuilloGlobals& iGlobals, const std::string& iName, cAENoteEntry& ioEntry);
    std::shared_ptr<cAESampleStack> loadStack(iQuilloGlobals& iGlobals, const std::string& iName);
    void routeOne(const cMidiEvent& iEvent);                     // [audio]
    void tickAll();                                              // [audio]
    void addLoop(cNoiseLoop& ioLoop, float iGain, float* ioOut); // [audio]

    const cGuitarLabModel& fModel;
    cTiming fTiming;
    cCsvTable fRates;
    tSupplierPtr fTestSignal;
    cNoiseLoop fStaticNoise;
    cNoiseLoop fMainsHum;
    std::shared_ptr<cAEVoiceManager> fVoices;
    std::vector<std::unique_ptr<cAEString>> fStrings;
    std::vector<tSupplierPtr> fSuppliers;
    // [0] plays channel 1: a share of [1] or [2] as MakroMode says.
    std::vector<std::shared_ptr<cAEMakroMode_Base>> fTranslators;
    std::shared_ptr<cAEMakroMode_Chords> fChords;
    std::shared_ptr<cAESampleStack> fPick1;
    std::shared_ptr<cAESampleStack> fPick2;
    cMidiEventList fOutput{kOutputCapacity};
    std::string fLoadError;
    std::string fLoading; // the file being read, for the error line
};

} // namespace Block::GuitarLab
