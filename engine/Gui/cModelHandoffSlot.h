#pragma once
// One hand-over of objects to the audio thread: the object announced last and the one before it stay
// alive until the audio side has echoed the announcement after them. Each announced object is named in
// its blob through a live-object handle, withdrawn before the object is released.
#include "platform/common/Model/cLiveObjectRegistry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct cModelHandoffSlot
{
    // The blob parameter that carries the announcement.
    int fBlobId = -1;
    // An announcement waits for its echo.
    bool fPending = false;
    std::shared_ptr<void> fObjects[2];
    Model::cLiveObjectRegistry::tHandle fHandles[2] = {0, 0};
    // The slot of the object announced last.
    int64_t fIndex = 0;
    // For roots: each one's reflection text, made when it was announced, before the audio thread could
    // run it (walking a graph the audio thread pulls would race with it).
    std::string fReflections[2];
    // Waiting to be announced.
    std::shared_ptr<void> fQueued;
};

// Keyed by the model id of the echo counter.
using tModelHandoffTable = std::map<int, cModelHandoffSlot>;
