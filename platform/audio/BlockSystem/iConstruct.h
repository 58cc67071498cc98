#pragma once
// A block holding named child blocks and resolving paths: "/" descends into a child container, "."
// separates a block name from a port name.
#include <map>
#include <memory>
#include <string>

namespace Block
{

class iBlock;

class iConstruct
{
public:
    virtual ~iConstruct() = default;

    // The children by local name, in byte-wise name order.
    virtual const std::map<std::string, std::shared_ptr<iBlock>>& getChildren() = 0;
    // The block at that path, none when there is none.
    virtual std::shared_ptr<iBlock> getBlock(const std::string& iPath) = 0;
    // Adds (or replaces) the child; a replaced child's connections are removed first.
    virtual void addBlock(const std::string& iPath, const std::shared_ptr<iBlock>& iChild) = 0;
    // Removes every connection to and from the child's ports, then the child.
    virtual void removeBlock(const std::string& iPath) = 0;
    virtual void connect(const std::string& iFromPath, const std::string& iToPath) = 0;
    virtual void disconnect(const std::string& iFromPath, const std::string& iToPath) = 0;
};

} // namespace Block
