#pragma once
// The block factory with every block type of the libraries built.
#include "platform/audio/BlockSystem/cBlockFactory.h"

#include <memory>

namespace Block
{

// Made once by the audio engine (and by the GUI and tools that build graphs).
std::shared_ptr<cBlockFactory> createBlockFactory();

} // namespace Block
