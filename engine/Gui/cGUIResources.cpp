/*
 * Loads bitmaps, fonts and WAV sample data as shared user resources through the globals, appends
 * each to a list and returns its index, which later procedures use to address it. cListEntry turns
 * such an index back into its object for the length of one procedure, and throws when the index or
 * the object's kind does not match. Drawing procedures build one float record in fProcDrawScratch
 * (the opcode, then the arguments and any defaults) and pass it to the drawing context. Sample
 * edits go from a record to its data to one channel span, and clip their ranges to that channel.
 */
#include "engine/Gui/cGUIResources.h"

#include "engine/Gui/cGUIDrawingContext.h"
#include "engine/Gui/cGUIHandOver.h"
#include "engine/Gui/cGUIProcedures.h"
#include "engine/Gui/cProcArgs.h"
#include "engine/Gui/cQuilloGUIBitmap.h"
#include "engine/Gui/cQuilloGUIFont.h"
#include "engine/Gui/cQuilloSampleData.h"
#include "engine/Gui/cUseCachedResourceInScope.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/audio/BlockSystem/SampleHandOver.h"
#include "raster/sdFont.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

namespace
{

// The fields of the records the drawing procedures give fewer of: all but text have 8.
constexpr size_t kRecordFields = 8;

// The object of a list entry, acquired for the scope; "no such <what>: N" for an index no creating
// procedure returned.
template <typename T> class cListEntry
{
public:
    // An index outside the list gives fUse no resource, which throws below; so does a resource
    // that does not hold a T.
    cListEntry(const std::vector<std::shared_ptr<iSharedUserResource>>& iList, int iIndex, const char* iWhat)
        : fUse(iIndex >= 0 && static_cast<size_t>(iIndex) < iList.size() ? iList[static_cast<size_t>(iIndex)]
                                                                         : nullptr)
    {
        if (!fUse.getHandle())
            throw noSuchEntry(iWhat, iIndex);
        fObject = fUse.as<T>();
        if (!fObject)
            throw noSuchEntry(iWhat, iIndex);
    }
    T& operator*() const { return *fObject; }
    T* operator->() const { return fObject; }

private:
    cUseCachedResourceInScope fUse;
    T* fObject = nullptr;
};

// The range [iStart, iStart + iCount) cut to [0, iLength): its first index and length.
std::pair<int64_t, int64_t> clampedRange(int64_t iStart, int64_t iCount, int64_t iLength)
{
    // The start is lifted to 0, a negative count counts as 0, and the end is cut to the length.
    // With length 5, start -3 and count 10 give (0, 5); start 4 and count 10 give (4, 1); start 8
    // gives length 0, so nothing is touched.
    const int64_t first = std::max<int64_t>(iStart, 0);
    const int64_t end = std::min<int64_t>(iStart + std::max<int64_t>(iCount, 0), iLength);
    return {first, std::max<int64_t>(end - first, 0)};
}
} // namespace

cGUIResources::cGUIResources(cGUIProcedures& iProcedures, cGUIDrawingContext& iDrawing,
                             cGUIHandOver& iHandOver)
    : fProcedures(iProcedures), fDrawing(iDrawing), fHandOver(iHandOver)
{
}

cGUIResources::~cGUIResources() = default;

int cGUIResources::loadBitmap(const std::string& iDomain, const std::string& iName, bool iFlat,
                              int iFrameCount, int iExtra1, int iExtra2)
{
    cQuilloGUIBitmapInfo info;
    info.fFrameCount = iFrameCount;
    info.fExtra1 = iExtra1;
    info.fExtra2 = iExtra2;
    // The name's options are read before the lookup, so they override iFrameCount, and a bad
    // option throws even for a missing resource.
    parseBitmapFilenameForInfo(iName, info);
    const std::shared_ptr<iQuilloGlobals> globals = getQuilloGlobals();
    // No globals and a missing resource both give -1, and nothing is appended.
    if (!globals || !globals->resourceExists(iDomain.c_str(), iName.c_str(), iFlat))
        return -1;
    fDrawing.fBitmaps.push_back(globals->getSharedUserResource(iDomain.c_str(), iName.c_str(), iFlat,
                                                               &createQuilloGUIBitmap, &info, sizeof info));
    // The index of the entry just appended.
    return static_cast<int>(fDrawing.fBitmaps.size()) - 1;
}

int cGUIResources::loadFont(const std::string& iDomain, const std::string& iName, bool iFlat)
{
    const std::shared_ptr<iQuilloGlobals> globals = getQuilloGlobals();
    if (!globals || !globals->resourceExists(iDomain.c_str(), iName.c_str(), iFlat))
        return -1;
    const int32_t value = 0;
    fDrawing.fFonts.push_back(globals->getSharedUserResource(iDomain.c_str(), iName.c_str(), iFlat,
                                                             &createQuilloGUIFont, &value, sizeof value));
    return static_cast<int>(fDrawing.fFonts.size()) - 1;
}

int cGUIResources::appendWaveformBitmap(int iSampleIndex, int iWidth, int iHeight, const std::string& iDomain,
                                        const std::string& iName, bool iFlat)
{
    cWaveformBitmapDescription description;
    // A key cut to the description's fields would picture another WAV.
    if (iDomain.size() >= sizeof description.fDomain || iName.size() >= sizeof description.fName)
        return -1;
    const std::shared_ptr<iQuilloGlobals> globals = getQuilloGlobals();
    if (!globals)
        return -1;
    description.fWidth = iWidth;
    description.fHeight = iHeight;
    // The size check above leaves room for the terminator, which the copy of size + 1 bytes
    // includes.
    std::memcpy(description.fDomain, iDomain.c_str(), iDomain.size() + 1);
    std::memcpy(description.fName, iName.c_str(), iName.size() + 1);
    description.fFlat = iFlat ? 1 : 0;
    // The key holds only the sample index, not the size or the WAV's name.
    const std::string name = "VirtualWavBitmap_" + std::to_string(iSampleIndex);
    fDrawing.fBitmaps.push_back(globals->getSharedUserResource(
        "app", name.c_str(), true, &createQuilloGUIBitmapFromWav, &description, sizeof description));
    return static_cast<int>(fDrawing.fBitmaps.size()) - 1;
}

cGUIResources::cSampleChannelSpan cGUIResources::sampleChannel(cQuilloSampleData& iData, int iChannel)
{
    if (iChannel < 0 || iChannel >= static_cast<int>(iData.fChannels.size()))
        throw noSuchEntry("channel", iChannel);
    const cQuilloSampleData::cChannelRange& range = iData.fChannels[static_cast<size_t>(iChannel)];
    // The span starts at the channel's first sample in the shared buffer; a range of 100 to 250
    // gives 150 frames from sample 100.
    return {iData.fSamples.data() + range.fStart, static_cast<int64_t>(range.fEnd) - range.fStart};
}

std::shared_ptr<iSharedUserResource> cGUIResources::getSampleResource(int iIndex) const
{
    // Unlike sampleRecord, an index outside the list gives a null resource instead of throwing.
    return iIndex >= 0 && static_cast<size_t>(iIndex) < fSampleData.size()
               ? fSampleData[static_cast<size_t>(iIndex)].fResource
               : nullptr;
}

const cGUIResources::cSampleDataRecord& cGUIResources::sampleRecord(int iIndex) const
{
    if (iIndex < 0 || static_cast<size_t>(iIndex) >= fSampleData.size())
        throw noSuchEntry("sample", iIndex);
    return fSampleData[static_cast<size_t>(iIndex)];
}

void cGUIResources::drawRecord(float iOpcode, const cProcArgs& iArgs, int iNumArgs)
{
    // Cleared first so each procedure builds its record from nothing in the same storage.
    fProcDrawScratch.clear();
    fProcDrawScratch.push_back(iOpcode);
    for (int i = 1; i <= iNumArgs; ++i)
        fProcDrawScratch.push_back(iArgs.single(i));
}

void cGUIResources::registerProcedures()
{
    using tArgs = const cProcArgs&;
    // Shorthand so each registration below passes only a name and a body.
    auto addProcedure = [this](const char* iName, cGUIProcedures::tArgsProcedure iBody)
    { fProcedures.add(iName, std::move(iBody)); };
    addProcedure("loadFont",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     const std::string &domain = a.string(1), &name = a.string(2);
                     const bool flat = a.boolean(3);
                     oResults.push_back(LuaValue(loadFont(domain, name, flat)));
                 });
    addProcedure("getTextExtent",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     const std::string& text = a.string(1);
                     // The font index defaults to 0; a negative index skips the list and measures
                     // with the drawing context's default font.
                     const int font = a.integer(2, 0);
                     const int spacing = a.integer(3, 0);
                     // Held in a pointer so the entry, when there is one, keeps the font acquired
                     // until the body ends, after the text box is released.
                     std::unique_ptr<cListEntry<cQuilloGUIFont>> entry;
                     if (font >= 0)
                         entry = std::make_unique<cListEntry<cQuilloGUIFont>>(fDrawing.fFonts, font, "font");
                     sdImage* const* image = entry ? &(*entry)->fFont : &fDrawing.fDefaultFont;
                     sdTextBox* box = nullptr;
                     sdTextBox::create(&box, text.c_str(), image, -1, -1, 0,
                                       spacing == INT32_MIN ? INT32_MIN : spacing - 1);
                     oResults.push_back(LuaValue(sdTextBox::getWidth(&box)));
                     oResults.push_back(LuaValue(sdTextBox::getHeight(&box)));
                     sdTextBox::release(&box);
                 });
    addProcedure("loadBitmap",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     const std::string &domain = a.string(1), &name = a.string(2);
                     const bool flat = a.boolean(3);
                     // The frame count defaults to 1 and the two extras to 0, as in loadBitmap.
                     const int frames = a.integer(4, 1), extra1 = a.integer(5, 0), extra2 = a.integer(6, 0);
                     oResults.push_back(LuaValue(loadBitmap(domain, name, flat, frames, extra1, extra2)));
                 });
    addProcedure("getBitmapSize",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     const cListEntry<cQuilloGUIBitmap> bitmap(fDrawing.fBitmaps, a.integer(1), "bitmap");
                     oResults.push_back(LuaValue(bitmap->fCanvas.getWidth()));
                     // The width is the whole canvas's; the height is one frame's.
                     oResults.push_back(LuaValue(bitmap->getFrameHeight()));
                 });
    addProcedure("getBitmapFrameCount",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     const cListEntry<cQuilloGUIBitmap> bitmap(fDrawing.fBitmaps, a.integer(1), "bitmap");
                     oResults.push_back(LuaValue(bitmap->fFrameCount));
                 });

    // One record drawn at once: the arguments, then what the procedure leaves out.
    struct cDrawProcedure
    {
        const char* fName;
        eDrawingOpcode fOpcode;
        // The count of arguments read from the call; fields 7 and 8 are filled from the table only
        // when the call gives fewer than 7 or 8.
        int fNumArgs;
        float fField7; // drawLine: its 2 points; drawCircle: a ring width of -1
        float fField8; // drawLine: a width of 1
    };
    // Every record built from this table has 9 floats. drawLine reads 6 arguments and adds 2 and
    // 1, drawRect reads 7 and adds fField8, and drawBitmap reads all 8 and adds nothing.
    static const cDrawProcedure kDrawProcedures[] = {
        {"drawBitmap", eDrawingOpcode_drawBitmap, 8, 0.0f, 0.0f},
        {"drawFilledRect", eDrawingOpcode_drawFilledRect, 6, 0.0f, 0.0f},
        {"drawRect", eDrawingOpcode_drawRect, 7, 0.0f, 0.0f},
        {"drawLine", eDrawingOpcode_drawLine, 6, 2.0f, 1.0f},
        {"drawCircle", eDrawingOpcode_drawCircle, 6, -1.0f, 0.0f},
    };
    for (const cDrawProcedure& procedure : kDrawProcedures)
        addProcedure(procedure.fName,
                     [this, &procedure](tArgs a, LuaValueList&)
                     {
                         drawRecord(static_cast<float>(procedure.fOpcode), a, procedure.fNumArgs);
                         if (procedure.fNumArgs < 7)
                             fProcDrawScratch.push_back(procedure.fField7);
                         if (procedure.fNumArgs < 8)
                             fProcDrawScratch.push_back(procedure.fField8);
                         fDrawing.drawFromFloatSpec(static_cast<int>(fProcDrawScratch.size()),
                                                    fProcDrawScratch.data(), fProcDrawScratch.size());
                     });
    addProcedure("drawText",
                 [this](tArgs a, LuaValueList&)
                 {
                     // The text record takes the 8 common fields, then argument 10 (default 0),
                     // the text's byte count and each byte as a float. For "ab" with argument 10
                     // absent, it ends 0, 2, 97, 98, so the record has 11 + length floats.
                     drawRecord(static_cast<float>(eDrawingOpcode_drawText), a,
                                static_cast<int>(kRecordFields));
                     const std::string text = a.string(9, std::string());
                     fProcDrawScratch.push_back(static_cast<float>(a.integer(10, 0)));
                     fProcDrawScratch.push_back(static_cast<float>(text.size()));
                     for (const char c : text)
                         fProcDrawScratch.push_back(static_cast<float>(static_cast<unsigned char>(c)));
                     fDrawing.drawFromFloatSpec(static_cast<int>(fProcDrawScratch.size()),
                                                fProcDrawScratch.data(), fProcDrawScratch.size());
                 });
    addProcedure("createBitmapFromWav",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     const int index = a.integer(1);
                     const float width = a.single(2), height = a.single(3);
                     // Width and height must lie in [1, kMaxWaveformSide + 1), so after the cast
                     // below they run from 1 to kMaxWaveformSide. A width of 2.7 becomes 2, and
                     // NaN fails every comparison and gives -1.
                     const bool sized = width >= 1.0f && width < kMaxWaveformSide + 1.0f && height >= 1.0f &&
                                        height < kMaxWaveformSide + 1.0f;
                     if (index < 0 || static_cast<size_t>(index) >= fSampleData.size() || !sized)
                     {
                         oResults.push_back(LuaValue(-1));
                         return;
                     }
                     const cSampleDataRecord& record = fSampleData[static_cast<size_t>(index)];
                     // The picture is made from the record's domain, name and flat flag, under a
                     // key of the sample index.
                     oResults.push_back(LuaValue(
                         appendWaveformBitmap(index, static_cast<int>(width), static_cast<int>(height),
                                              record.fDomain, record.fName, record.fFlat)));
                 });
    addProcedure("loadWavFile",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     const std::string &domain = a.string(1), &name = a.string(2);
                     const bool flat = a.boolean(3);
                     // Unlike loadBitmap and loadFont, missing globals throw "no globals" here
                     // instead of giving -1.
                     iQuilloGlobals& globals = fProcedures.globals();
                     if (!globals.resourceExists(domain.c_str(), name.c_str(), flat))
                     {
                         oResults.push_back(LuaValue(-1));
                         return;
                     }
                     // The domain, name and flat flag are kept so createBitmapFromWav can picture
                     // this WAV later.
                     fSampleData.push_back(
                         {globals.getSharedUserResource(domain.c_str(), name.c_str(), flat,
                                                        &createQuilloSampleDataFromWav, nullptr, 0),
                          domain, name, flat});
                     oResults.push_back(LuaValue(static_cast<int>(fSampleData.size()) - 1));
                 });
    addProcedure("createSampleBuffer",
                 [this](tArgs a, LuaValueList& oResults)
                 {
                     const cQuilloSampleDataCreation creation{a.integer(1), a.integer(2)};
                     // One buffer for the process: the first request's size holds for every later one.
                     fSampleData.push_back({fProcedures.globals().getSharedUserResource(
                                                "app", "createSampleBufferDummy", true,
                                                &createQuilloSampleData, &creation, sizeof creation),
                                            "app", "createSampleBufferDummy", true});
                     // Each call appends a new record, and all of them name the same resource key.
                     oResults.push_back(LuaValue(static_cast<int>(fSampleData.size()) - 1));
                 });
    addProcedure("clearSampleData",
                 [this](tArgs a, LuaValueList&)
                 {
                     const int sample = a.integer(1), start = a.integer(2), channel = a.integer(3),
                               count = a.integer(4);
                     // The record's resource is wrapped in a one-entry list so cListEntry can
                     // acquire it at index 0 and check that it holds sample data.
                     const cListEntry<cQuilloSampleData> data({sampleRecord(sample).fResource}, 0, "sample");
                     const cSampleChannelSpan span = sampleChannel(*data, channel);
                     // Only positions inside the channel are zeroed: start -5, count 20 and length
                     // 10 clear samples 0 to 9.
                     const auto [first, length] = clampedRange(start, count, span.fLength);
                     std::fill(span.fSamples + first, span.fSamples + first + length, 0.0f);
                 });
    addProcedure("addSampleData",
                 [this](tArgs a, LuaValueList&)
                 {
                     const int source = a.integer(1), sourceStart = a.integer(2),
                               sourceChannel = a.integer(3), count = a.integer(4), target = a.integer(5),
                               targetStart = a.integer(6), targetChannel = a.integer(7);
                     // The fade defaults to 0 (no fade) and the gain to 1.
                     const int fade = a.integer(8, 0);
                     const float gain = a.single(9, 1.0f);
                     // Source and target are acquired separately and may name the same record.
                     const cListEntry<cQuilloSampleData> from({sampleRecord(source).fResource}, 0, "sample");
                     const cListEntry<cQuilloSampleData> to({sampleRecord(target).fResource}, 0, "sample");
                     addSampleData(sampleChannel(*from, sourceChannel), sourceStart,
                                   sampleChannel(*to, targetChannel), targetStart, count, fade, gain);
                 });
    addProcedure("swapWavData",
                 [this](tArgs a, LuaValueList&)
                 {
                     const cSampleDataRecord& record = sampleRecord(a.integer(1));
                     const std::string& name = a.string(2);
                     // The holder is moved into publish with the channel pointers, which point
                     // into the data it holds.
                     auto holder = std::make_shared<cUseCachedResourceInScope>(record.fResource);
                     auto* data = holder->as<cQuilloSampleData>();
                     // Throws when the record's resource does not hold sample data.
                     if (!data)
                         throw noSuchEntry("sample", a.integer(1));
                     std::vector<Block::cSampleChannel> channels;
                     for (int c = 0; c < static_cast<int>(data->fChannels.size()); ++c)
                     {
                         const cSampleChannelSpan span = sampleChannel(*data, c);
                         // Each channel goes as a begin and end pointer pair over the shared
                         // buffer.
                         channels.push_back({span.fSamples, span.fSamples + span.fLength});
                     }
                     fHandOver.samplePublisher(name).publish(channels, std::move(holder));
                 });
}

void cGUIResources::addSampleData(const cSampleChannelSpan& iSource, int64_t iSourceStart,
                                  const cSampleChannelSpan& iTarget, int64_t iTargetStart, int64_t iCount,
                                  int iFade, float iGain)
{
    // A zero or negative count, or a gain that is NaN or infinite, returns before anything is
    // touched, so step below never divides by zero.
    if (iCount <= 0 || !std::isfinite(iGain))
        return;
    // Only the positions inside both channels are touched; the gain curve keeps its own positions.
    const int64_t first = std::max<int64_t>({0, -iSourceStart, -iTargetStart});
    // k runs over [first, end), the positions inside both channels. With count 100, a source start
    // of -10 and length 1000, and a target start of 0 and length 50, k runs from 10 to 49, and
    // those positions keep the gain the full curve gives them.
    const int64_t end =
        std::min<int64_t>({iCount, iSource.fLength - iSourceStart, iTarget.fLength - iTargetStart});
    // a is the gain 60 dB down, and step spreads three decades of gain over the count.
    const float a = 1.0e-3f * iGain;
    const float step = 3.0f / static_cast<float>(iCount);
    for (int64_t k = first; k < end; ++k)
    {
        float g = iGain;
        // For a fade-in, g = gain × 10^(3(k+1)/count − 3), so the last position gets the full
        // gain; with count 3 the gains are 0.01, 0.1 and 1 times the gain. For a fade-out the
        // exponent counts down from the end, so g falls as k rises; with count 3 it is 0.1, 0.01
        // and 0.001 times the gain.
        if (iFade > 0)
            g = std::pow(10.0f, static_cast<float>(k + 1) * step) * a;
        else if (iFade < 0)
            g = std::pow(10.0f, static_cast<float>(iCount - 1 - k) * step) * a;
        // The read stays inside the source because k lies inside [first, end).
        const float value = iSource.fSamples[iSourceStart + k];
        // With no fade and unit gain, the sample is added as it is, with no multiplication.
        if (iFade == 0 && iGain == 1.0f)
            iTarget.fSamples[iTargetStart + k] += value;
        else
            iTarget.fSamples[iTargetStart + k] += g * value;
    }
}
