#pragma once
// The root container of an audio graph, as the engine and the GUI build it, and its reflection text.
#include "platform/audio/BlockSystem/iBlock.h"
#include "platform/common/Model/iStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Block
{
class iBlockFactory;

// The live-object registry kind of a root holder (a std::shared_ptr<Block::iBlock>), "ROOT".
constexpr uint32_t kAudioRootHolderKind = 0x524F4F54u;

// A container "Root" whose own ports have 32 channels.
std::shared_ptr<iBlock> createRootContainer(iBlockFactory& iFactory,
                                            const std::shared_ptr<Model::iStore>& iStore);
// The chains of ports and blocks feeding the outputs of the root and of every container inside it, one
// row per port or block with its depth.
std::string blockReflectionText(const std::shared_ptr<iBlock>& iRoot);
// The reflection text into "BlockReflectionCSV".
void writeBlockReflectionCSV(const std::shared_ptr<iBlock>& iRoot,
                             const std::shared_ptr<Model::iStore>& iStore);
// The ports without sources that a pull of the root's outputs reaches, by full path, each once: pulled,
// they play silence. The root's own inputs are left out (the engine feeds them); a block counts as
// pulling all its inputs.
std::vector<std::string> findUnconnectedPorts(iBlock& iRoot);
// Logs a warning for each of them, when the graph is connected (message thread).
void logUnconnectedPorts(iBlock& iRoot);
} // namespace Block
