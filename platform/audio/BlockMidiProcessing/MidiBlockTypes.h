#pragma once
// The factory types of the MIDI block library.
#include "platform/audio/BlockSystem/cBlockFactory.h"

namespace Block
{

// Registers "cMidiSustain", "cMidiRecorder", "cMidiTool", "cMidiPlayer", "cMidiFilterMap", "cMidiXMod",
// "cMidiChordTransform" and "cLuaMidiProcessor". The host MIDI input ("cMidiIn") is made by
// the engine through createMidiInBlock, never by the factory.
void registerMidiBlockTypes(cBlockFactory& ioFactory);

} // namespace Block
