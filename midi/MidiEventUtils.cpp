/*
 * Sorts a note into lane 0 .. 5 by fixed number ranges. Bass drum 36 is tested first because it
 * sits between the two snare ranges.
 */
#include "midi/MidiEventUtils.h"

int NoteToDrumLane(int iNote)
{
    if (iNote == 36)
        return 5;
    if ((iNote >= 26 && iNote <= 35) || (iNote >= 37 && iNote <= 44))
        return 4;
    if (iNote >= 48 && iNote <= 59)
        return 3;
    if (iNote >= 65 && iNote <= 72)
        return 2;
    if (iNote == 45 || (iNote >= 60 && iNote <= 63))
        return 1;
    return 0;
}
