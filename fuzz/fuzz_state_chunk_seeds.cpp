// State chunks: the state a booted instance saves (its kit's slot parameters among them), the same with
// a slot level and with ints far beyond their range, the product name with one entry, an empty entry,
// and a foreign, a short and an odd chunk; and the chunk a host gets (through wrapper mode unchanged) after
// it moved the exposed parameter and the instance played.
#include "fuzz/FuzzInstance.h"
#include "fuzz/FuzzSeeds.h"
#include "platform/PlugWrap/StateChunk.h"

namespace
{
void writeChunk(const std::string& iName, const PlugWrap::tStateMap& iState)
{
    qrvfuzz::writeSeed(iName, PlugWrap::writeStateChunk(iState));
}
} // namespace

void qrvfuzz::writeSeeds()
{
    PlugWrap::tStateMap saved;
    PlugWrap::tStateMap hosted;
    {
        cFuzzInstance plug;
        plug.instance().getState(saved);
        plug.instance().setParam(0, 0.25f);
        plug.renderFinite(4);
        plug.instance().getState(hosted);
    }
    writeChunk("saved", saved);
    writeChunk("hosted_after_host_change", hosted);
    PlugWrap::tStateMap loud = saved;
    loud["Kit_Kick_Level"] = "25";
    writeChunk("saved_level_25", loud);
    PlugWrap::tStateMap far = saved;
    far["Kit_Kick_KPSelection"] = "1e30";
    far["Kit_Kick_Filter_Type"] = "-1e30";
    writeChunk("saved_int_beyond_range", far);
    writeChunk("product_and_one_entry",
               {{"StateProductName", saved["StateProductName"]}, {"Kit_Kick_Pitch_Semitones", "-12"}});
    writeSeed("empty_entry", literal("QUIL\0\0"));
    writeSeed("foreign", literal("RIFF\0\0\0\0"));
    writeSeed("short", "QUI");
    writeSeed("odd", literal("QUILVol\0"));
}
