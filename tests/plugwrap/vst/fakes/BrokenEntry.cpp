// A library whose entry gives no usable record: null (QRV_NULL_RECORD) or one without the magic.
#include "platform/vst24/VstInterface.h"

extern "C" __attribute__((visibility("default"))) vst24::AEffect* VSTPluginMain(vst24::tHostCallback)
{
#ifdef QRV_NULL_RECORD
    return nullptr;
#else
    static vst24::AEffect record{};
    return &record;
#endif
}
