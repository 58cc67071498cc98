#pragma once
// Makes blocks by factory type name. The block library registers its own types; each library above it
// offers a function that registers its types on a factory (see platform/audio/BlockTypes).
#include "platform/audio/BlockSystem/BlockConstructionRecord.h"
#include "platform/audio/BlockSystem/iBlock.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Block
{

using tCreateBlockFunction = std::function<std::shared_ptr<iBlock>(const cBlockSpec&)>;

class iBlockFactory
{
public:
    // The block of the description's type name (exact, case-sensitive); std::runtime_error
    // "Unknown block type: <name>" for a type that is not registered.
    virtual void create(std::shared_ptr<iBlock>& oBlock, const cBlockSpec& iSpec) = 0;
    virtual ~iBlockFactory() = default;
};

class cBlockFactory : public iBlockFactory
{
public:
    // Registers the types of the block library.
    cBlockFactory();

    void create(std::shared_ptr<iBlock>& oBlock, const cBlockSpec& iSpec) override;
    // Adds the type, or replaces the create function of a registered one.
    void registerCreator(const char* iTypeName, tCreateBlockFunction iCreate);
    // The registered type names in byte-wise order.
    std::vector<std::string> getTypeNames() const;

private:
    std::map<std::string, tCreateBlockFunction> fCreators;
};

} // namespace Block
