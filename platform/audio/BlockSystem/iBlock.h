#pragma once
// A block: an object of the graph with a path, a factory type name, a parameter prefix, the instance's
// store and a table of ports.
#include "platform/audio/BlockSystem/iProcessor.h"
#include "platform/common/Model/iStore.h"

#include <memory>
#include <string>

namespace Block
{

class iConstruct;

class iBlock : public iProcessor
{
public:
    // The full path, for example Root/Reverb.
    virtual const std::string& getPath() const = 0;
    // The text after the last "/" of the path, or the whole path.
    virtual const std::string& getName() const = 0;
    virtual const std::string& getTypeName() const = 0;
    virtual const std::string& getParamPrefix() const = 0;
    virtual const std::shared_ptr<Model::iStore>& getStore() const = 0;
    // Containers only; none for every other block.
    virtual iConstruct* getConstruct() = 0;
    virtual std::shared_ptr<iPortManager> getPortManager() = 0;
};

} // namespace Block
