#pragma once
// The factory's creator of the guitar model block "cGuitarLab".
#include "platform/audio/BlockSystem/BlockConstructionRecord.h"

#include <memory>

namespace Block
{

class iBlock;

std::shared_ptr<iBlock> createGuitarLabBlock(const cBlockSpec& iSpec);

} // namespace Block
