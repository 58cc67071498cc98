/*
 * Binds each MIDI block type name to the function that creates that block, so the block factory
 * can build a block from its type name. The host MIDI input block is not registered here.
 */
#include "platform/audio/BlockMidiProcessing/MidiBlockTypes.h"

#include "platform/audio/BlockMidiProcessing/cLuaMidiProcessor.h"
#include "platform/audio/BlockMidiProcessing/cMidiChordTransformBlock.h"
#include "platform/audio/BlockMidiProcessing/cMidiFilterMapBlock.h"
#include "platform/audio/BlockMidiProcessing/cMidiPlayerBlock.h"
#include "platform/audio/BlockMidiProcessing/cMidiRecorderBlock.h"
#include "platform/audio/BlockMidiProcessing/cMidiSustainBlock.h"
#include "platform/audio/BlockMidiProcessing/cMidiToolBlock.h"
#include "platform/audio/BlockMidiProcessing/cMidiXModBlock.h"

namespace Block
{

void registerMidiBlockTypes(cBlockFactory& ioFactory)
{
    // Each string is the name a caller passes to the factory to get that block. The creator
    // functions are declared in the block headers included above.
    ioFactory.registerCreator("cMidiSustain", createMidiSustainBlock);
    ioFactory.registerCreator("cMidiRecorder", createMidiRecorderBlock);
    ioFactory.registerCreator("cMidiTool", createMidiToolBlock);
    ioFactory.registerCreator("cMidiPlayer", createMidiPlayerBlock);
    ioFactory.registerCreator("cMidiFilterMap", createMidiFilterMapBlock);
    ioFactory.registerCreator("cMidiXMod", createMidiXModBlock);
    ioFactory.registerCreator("cMidiChordTransform", createMidiChordTransformBlock);
    ioFactory.registerCreator("cLuaMidiProcessor", createLuaMidiProcessorBlock);
}

} // namespace Block
