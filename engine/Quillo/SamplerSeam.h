#pragma once
// Installs the sampler's sample manager and stack maker into the globals' seam, so the globals made
// afterwards play kits. Every program that boots an instance calls it before the first globals object.
void installSamplerMakers();
