#pragma once
// The synthesiser and sampler blocks of the block library, by factory type name.
namespace Block
{

class cBlockFactory;

// "cSimpleSynth", "cBassSynth", "cBasicSampler", "cGranularSampler", "cGuitarLab".
void registerInstrumentBlockTypes(cBlockFactory& ioFactory);

} // namespace Block
