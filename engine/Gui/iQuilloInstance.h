#pragma once
// The instance as the GUI sees it: edit gestures and automation towards the host, the host format, the
// engine's block factory, the state entries kept for parameters this boot lacks.
#include "platform/audio/BlockSystem/cBlockFactory.h"

#include <memory>
#include <string>

class cKeptState;

class iQuilloInstance
{
public:
    virtual void beginEdit(int iModelId) = 0;
    virtual void pushAutomationToHost() = 0;
    virtual std::string getWrapperType() = 0;
    virtual void endEdit(int iModelId) = 0;
    virtual std::shared_ptr<Block::iBlockFactory> getBlockFactory() = 0;
    virtual cKeptState& getKeptState() = 0; // [any]
    virtual ~iQuilloInstance() = default;
};
