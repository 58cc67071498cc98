#pragma once
// Reads a stack file (a tab-separated table) into a sample stack whose samples the manager supplies.
#include "platform/audio/KVSampler/scAEStack.h"
#include "platform/audio/KVShared/iAESampleManager.h"

#include <memory>
#include <string>

// Throws xZRFormatException for a malformed file; iName is the stack's name in messages.
std::shared_ptr<scAEStack> CreateStack(const std::string& iName, const std::string& iText, int iKind,
                                       float iMaxPitchRatio, int iKeyOffset, iAESampleManager* iManager);

// Where the two characters of the channel code lie in a sample name without extension, or -1 when the
// name is too short for them.
int AEChannelCodePosition(const std::string& iName);
