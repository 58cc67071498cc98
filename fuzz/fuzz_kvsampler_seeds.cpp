/*
 * Writes kit texts for the sampler fuzzer: a shared head of three tab-separated tables split by
 * "---" lines (output ports, slots, note columns), then note rows that vary note numbers, types
 * and controller text, plus a text of only comments and headings.
 */
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    const std::string head = "OutPortName\tNum\tChannels\nMain\t2\tL\tR\nKick\t1\tK\n---\n"
                             "KPSlotName\tVoiceStealingGroup\tMonoMix\tClose_L\tClose_R\tOH_L\tOH_R\n"
                             "Kick\tDrums\tK\tL\tR\tL\tR\nHat\tCymbals\n---\nNote\tSlot\tType\n";
    writeSeed(
        "kit",
        head + "36\tKick\t036\n1036\tKick\tHit\ta\t<b\tKickGain\tCC4 INV GAMMA 0.5\n(38)\tHat\tCls\tA\tB\n");
    writeSeed("errors", head + "128\tKick\tHit\n");
    writeSeed("cc", head + "36\tKick\tHit\t-\t-\t-\tCC11 GAMMA 2.5\n");
    writeSeed("comments",
              std::string(
                  "/*\nx\n*/\n// c\nOutPortName\n---\nSampleSetName\tVoiceStealingGroup\tMonoMix\n---\n\n"));
}
