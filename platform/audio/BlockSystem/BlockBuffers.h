#pragma once
// Channel-buffer operations of the pull: iNumFrames samples of each of iNumChannels channels.
namespace Block
{

void zeroChannels(float* const* ioBuffers, int iNumChannels, int iNumFrames);                      // [audio]
void copyChannels(float* const* oTo, const float* const* iFrom, int iNumChannels, int iNumFrames); // [audio]
void addChannels(float* const* ioTo, const float* const* iFrom, int iNumChannels, int iNumFrames); // [audio]
void scaleChannels(float* const* ioBuffers, float iFactor, int iNumChannels, int iNumFrames);      // [audio]
void scaleChannel(float* ioSamples, float iFactor, int iNumFrames);                                // [audio]
void copyChannel(float* oTo, const float* iFrom, int iNumFrames);                                  // [audio]
// oTo = iFrom * iFactor, sample by sample (oTo and iFrom the same or apart): the bits of a copy then a
// scale, in one pass.
void scaleChannelsInto(float* const* oTo, const float* const* iFrom, float iFactor, int iNumChannels,
                       int iNumFrames); // [audio]

} // namespace Block
