// Graph scripts of every command, as the tool's users write them.
#include "fuzz/FuzzSeeds.h"

void qrvfuzz::writeSeeds()
{
    writeSeed("through", std::string("connect inAudio outAudio\n"));
    writeSeed("gain", std::string("create G cGain A*!B\nset A 0.5\nset B 0.2\nconnect inAudio G.in\n"
                                  "connect G.out outAudio\nat 2 set A 0.25\n"));
    // The target's argumentFile returns "in,2,2,out,2" for any file name, so "@args" reads that
    // text here.
    writeSeed("mixer", std::string("rate 48000\ncreate M cMixer @args M_ 0 1\nconnect inAudio M.i00\n"
                                   "connect inAudio M.i01\nconnect M.o00 outAudio\nfloats M_Setup 1 0.5 0 2\n"
                                   "at 1 hex M_Setup 0000803f\n"));
    writeSeed("midi", std::string("create S cSwitch in,2,out,2,2 S_\nconnect inMidi S.i00\n"
                                  "connect S.o01 outAudio\nmidi 70 90 3c 64\nat 1 set S_Switch 1\n"));
    // A name with a slash places a block inside a container, and Sub/in and Sub/out reach the
    // container's own ends from inside.
    writeSeed("sub", std::string("create Sub cContainer out=2\ncreate Sub/X cGain -\n"
                                 "connect Sub/in Sub/X.in\nconnect Sub/X.out Sub/out\n"
                                 "connect inAudio Sub.in\nconnect Sub.out outAudio\nprint TimeStamp\n"));
    // The utility blocks are chained one after another from the input to the output. The text line
    // carries a trailing "#" part.
    writeSeed("utility",
              std::string("create C cClickFix\ncreate P cPeakMeasure - P_\ncreate R cAudioRecorder - R_\n"
                          "create Mo cConvertMono L,R\ncreate Me cMerge 1,1\ncreate X cMix - X_\n"
                          "connect inAudio C.in\nconnect C.out P.in\nconnect P.out R.in\n"
                          "connect R.out outAudio\nset R_Recording 1\nat 1 set GlobalClickFix 1\n"
                          "text T two words # comment\n"));
    // The class and the block named here appear in no other seed, so this input leads the target
    // to its error handling.
    writeSeed("errors", std::string("create X cNope\nconnect Nope.out outAudio\n"));
}
