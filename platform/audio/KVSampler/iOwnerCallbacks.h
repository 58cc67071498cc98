#pragma once
// What a kit-piece slot asks of the engine that owns it.
class iOwnerCallbacks
{
public:
    // Recomputes whether any slot is soloed, and so which slots a mute or a solo silences. // [audio]
    virtual void UpdateSoloState() = 0;
    // Frames per filter-envelope step, 1 .. 64. // [audio]
    virtual int GetFilterEnvUpdateRate() = 0;
    // A slot's kit-piece selection or channel mixer changed. // [audio]
    virtual void OnSlotContentChanged() = 0;
    virtual ~iOwnerCallbacks() = default;
};
