// The first byte: stereo (bit 0) and the prefix (bit 1); the rest is a chain table (see fuzz_plug_chain.cpp).
#include "fuzz/FuzzSeeds.h"

namespace
{
// This is the column header shared by every seed; the rows below stop after three, six or seven
// tab-separated fields.
const char* const kHeader = "plug\tparam\tvalue\tmin\tmax\tscale\tcurve\n";

void table(const std::string& iName, const std::string& iRows)
{
    // The first byte 3 sets bit 0 and bit 1, so these tables load as stereo with the "F_"
    // parameter prefix.
    qrvfuzz::writeSeed(iName, std::string("\x03") + kHeader + iRows);
}
} // namespace

void qrvfuzz::writeSeeds()
{
    table("examples", "lp12\tfreq\tCutoff\t100\t10000\tlog\n-\t[enabled]\t^FilterOn\n"
                      "satLimit\tthreshold\t0\n-\t<0\tMeter\t-60\t0\ngain\tdb\t-6\n");
    table("every_plug", "gain\tgain\tG\n-\tdb\t(G)\t-20\t0\nzrgain\tx\tX\nzrgain\tn\t40\n-\tk\t-29\n"
                        "delay\tmaxTime\tMax\t10\t1000\tplog\n-\ttime\t10\npanWidth\tpan\tP\t-1\t1\tsqr\n"
                        "-\ttype\t2\n-\tphaseinv\t1\nlp6\tfreq\tF\t20\t20000\tcube\nhp6\t0\t100\n"
                        "bp12\tq\tQ\t0.5\t4\tsym\t0.3\nhp12\tfreq\t80\nnotch12\tfreq\t5000\n"
                        "lpShelf\tdb\t-9\nhpShelf\tdb\t12\nbpPeak\tdb\tD\t-12\t12\n");
    table("shaping_plugs", "distort\tamount\tA\n-\tshape\tS\t0\t4\n-\tlowFreq\tL\t1\t20000\tplog\n"
                           "magicDistort\tamount\t100\n-\tmix\tM\nmodernSoftComp\tThreshold\tT\n-\tRatio\tR\n"
                           "-\tMake-up\t1\n-\tMake-upAttack\tK\n-\t<0\tGR\t-60\t0\nambienceVerb\tDecay\tD\n"
                           "roomVerb\tDamp\t0.5\nhallVerb\tAlgorithm\tG\t0\t3\nplateVerb\tDiffusion\t1\n");
    // First byte 0 clears both bits: a mono chain with no prefix.
    writeSeed("mono", std::string("\x00") + kHeader + "lp6\tfreq\t1000\ndelay\ttime\t5\n");
    // Each row becomes a whole table on its own after the header. The rows vary one thing at a
    // time: empty plug or parameter names, too few fields, non-numeric or infinite bounds, bounds
    // paired with the log, plog, sym and quad scales, unknown plugs and parameters, a leading "-",
    // "<0" rows, "^" values and an out-of-range gain.
    const char* const errors[] = {
        "\tfreq\t1\n",
        "gain\t\t1\n",
        "gain\tdb\n",
        "gain\tdb\t1\tx\n",
        "gain\tdb\t1\t0\tinf\n",
        "lp12\tfreq\tF\t\t\tlog\n",
        "lp12\tfreq\tF\t-1\t10\tlog\n",
        "lp12\tfreq\tF\t0\t10\tplog\n",
        "lp12\tfreq\tF\t1\t-10\tplog\n",
        "lp12\tfreq\tF\t1\t10\tsym\n",
        "lp12\tfreq\tF\t1\t10\tquad\n",
        "nope\tfreq\t1\n",
        "-\tfreq\t1\n",
        "satLimit\t<0\tM\t1\t2\tsqr\n",
        "gain\t<0\tM\n",
        "satLimit\t<0\t^\n",
        "gain\tvolume\t1\n",
        "gain\tgain\t150\n",
        "gain\tdb\t^\n",
    };
    // Numbered in array order, so error_0 to error_18 map back to the nineteen rows.
    int n = 0;
    for (const char* row : errors)
        table("error_" + std::to_string(n++), row);
}
