// Stack files of every version: loops, splices, envelopes, pitch headers and a few malformed ones.
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    // Two layers of two slots each. A slot row holds a number, three optional fields and a sample
    // name with or without ".omac", and every name is one the fuzzer's sample manager knows.
    const std::string slots =
        " --- Layer 1 ---\n1\t\t\t\t000101_hit_CL_v01a.omac\n2\t1000\t2\t200\t000101_hit_OH_v01a\n"
        " --- Layer 2 ---\n3\t500\t4\t10\t000101_hit_CL_v02a.omac\n4\t\t\t\t000101_hit_03_v01b\n";
    writeSeed("version1", "caption\n2\t30\n\n\n0\t-3\n" + slots);
    writeSeed("version3", "Version 3\n\n\n\nLayers\n2\t24\n\n\n2\t12\n1\t12\n\n\n0\t0\t-6\n" + slots);
    writeSeed("version5_pitch",
              "Version 5\n\n\n\nPitch 2\nKey2Pitch 1\nKey2Gain 0.5\nLayers\n2\t24\n\n\n2\t12\n1\t12\n\n\n"
              "0\n" +
                  slots);
    writeSeed("version6_envelope",
              "Version 6\n\n\n\nLayers\n2\t24\n\n\n2\t6\t3\t0.01\t900\t0.2\t0.1\t800\t0.5\t0.5\t300\t0.9\n"
              "1\t6\t1\t0\t500\t0.5\n\n\n0\t-6\t0\n" +
                  slots);
    // The one known name that has dashes in it.
    writeSeed("dashed_name", "caption\n1\t20\n\n\n0\n --- Layer 1 ---\n1\t\t\t\tab-cdefghijklmnoCLyz.omac\n");
    // Slots 1 and 2 each name the other in their third field.
    writeSeed("cyclic", "caption\n1\t20\n\n\n0\n --- Layer 1 "
                        "---\n1\t5\t2\t0\t000101_hit_CL_v01a\n2\t5\t1\t0\t000101_hit_CL_v02a\n");
    // Block comments, a ";" line and a "//" line placed between the sections.
    writeSeed("comments", "Version 2\n/*\n*/\n1\t10\n\n\n1\t10\n\n\n; gains\n0\n// slots\n --- Layer 1 "
                          "---\n1\t\t\t\t000101_hit_CL_v01a\n");
}
