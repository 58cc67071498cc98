/*
 * Lets a block create a parameter with its ".AudioToGui" companion by passing the record's store
 * to the store form.
 */
#include "platform/audio/BlockSystem/BlockConstructionRecord.h"

#include "platform/common/Model/ParamSets.h"

int createParamWithAudioToGui(const Block::cBlockSpec& iSpec, const char* iName, float iDefault)
{
    return createParamWithAudioToGui(iSpec.fStore, iName, iDefault);
}
