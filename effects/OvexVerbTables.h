#pragma once
// The reverb's delay tables: comb, output-tap and all-pass lengths of each network, in the units
// its set-up scales by the rate and the size factor.

namespace OvexVerbTables
{

// Room: comb loop lengths C_1 .. C_16 and their output taps T_1 .. T_16 (ms).
constexpr float kRoomComb[16] = {
    31.7956f, 46.1447f, 33.6863f, 48.8886f, 35.6894f, 51.7956f, 37.8116f, 54.8756f,
    31.748f,  46.214f,  33.6359f, 48.962f,  35.6359f, 51.8735f, 37.755f,  54.958f,
};
constexpr float kRoomTap[16] = {
    11.1594f, 10.4105f, 16.1378f, 16.757f,  21.7948f, 27.9051f, 35.1991f, 38.3042f,
    11.2159f, 10.3854f, 16.1681f, 16.6519f, 21.8837f, 27.791f,  35.2993f, 38.3042f,
};
// Room: all-pass lengths (ms), the left chain first.
constexpr float kRoomAllPass[8] = {
    9.5512495f, 3.578475f, 6.980625f, 2.696475f, 9.1762495f, 3.953475f, 7.130625f, 2.546475f,
};
// Hall: comb frequencies F_1 .. F_20 and output-tap frequencies G_1 .. G_20 (Hz).
constexpr float kHallComb[20] = {
    160.122f, 179.731f, 195.998f, 201.741f, 213.737f, 157.825f, 167.21f,  177.153f, 187.687f, 198.847f,
    162.451f, 182.345f, 198.849f, 204.675f, 216.846f, 160.121f, 169.642f, 179.729f, 190.417f, 201.739f,
};
constexpr float kHallTap[20] = {
    192.5f,  236.5f,  369.6f, 367.4f,  409.2f,  169.6f, 210.6f,  424.5f,  405.2f,  579.6f,
    192.81f, 238.05f, 366.5f, 371.12f, 413.85f, 169.6f, 210.29f, 423.57f, 403.34f, 576.5f,
};
// Hall: all-pass lengths, the left chain first.
constexpr float kHallAllPass[6] = {
    12.235f, 4.7713f, 9.5075f, 12.735f, 4.1713f, 9.2075f,
};
// Ambience: reflection times from the first head (A) and the second head (B), in seconds.
constexpr float kAmbienceA[18] = {
    0.01931f, 0.00723f, 0.01571f, 0.03731f, 0.02793f, 0.0412f,  0.05831f, 0.05314f, 0.05921f,
    0.07231f, 0.06243f, 0.06853f, 0.08531f, 0.07745f, 0.08543f, 0.09731f, 0.09269f, 0.1f,
};
constexpr float kAmbienceB[18] = {
    0.02031f, 0.00731f, 0.01511f, 0.03931f, 0.02693f, 0.0422f,  0.06031f, 0.05414f, 0.05821f,
    0.07131f, 0.06143f, 0.06953f, 0.08331f, 0.07845f, 0.08443f, 0.09831f, 0.09369f, 0.099f,
};
// Ambience: three all-pass lengths per lane, lane 0 first (seconds).
constexpr float kAmbienceAllPass[36] = {
    0.0077044f, 0.00544782f, 0.000915641f, 0.0076044f, 0.00537711f, 0.00102565f,
    0.0087506f, 0.00618759f, 0.000929509f, 0.0083506f, 0.00590475f, 0.0011263f,
    0.0104698f, 0.00740325f, 0.0012443f,   0.0100698f, 0.00712041f, 0.00135817f,
    0.0073044f, 0.00516498f, 0.000868102f, 0.0072044f, 0.00509427f, 0.000971701f,
    0.0077506f, 0.00548049f, 0.000823287f, 0.0073506f, 0.00519765f, 0.00099142f,
    0.0114698f, 0.00811035f, 0.00136315f,  0.0110698f, 0.00782751f, 0.00149305f,
};
// Plate: the 81 segment lengths in tap order: input head, left and right input diffusers, the 24
// tank lanes (long line, then all-pass line), the left and right output networks, the left and right
// reflection lines.
constexpr float kPlateSegment[81] = {
    0.0f,      3.36466f,  4.98375f,  8.12073f,  3.31407f,  5.00905f,  8.14603f,  60.0f,     1.58114f,
    61.75813f, 1.62747f,  63.56779f, 1.67516f,  65.43047f, 1.72424f,  67.34772f, 1.77477f,  69.32116f,
    1.82677f,  71.35242f, 1.8803f,   73.44321f, 1.9354f,   75.59526f, 1.99211f,  77.81037f, 2.05048f,
    80.09039f, 2.11057f,  82.43722f, 2.17241f,  60.6f,     1.59695f,  61.15813f, 1.61166f,  64.16779f,
    1.69097f,  64.83047f, 1.70843f,  67.94772f, 1.79058f,  68.72116f, 1.81096f,  71.95242f, 1.86449f,
    72.84322f, 1.95121f,  76.19527f, 2.00792f,  77.21037f, 2.03467f,  80.69039f, 2.12638f,  81.83722f,
    2.1566f,   1.965f,    2.175f,    3.315f,    3.855f,    1.95f,     2.19f,     3.345f,    3.825f,
    21.4f,     6.525f,    2.325f,    8.4f,      2.04f,     0.255f,    0.45f,     1.71f,     11.895f,
    21.4f,     6.6f,      2.235f,    8.43f,     1.95f,     0.3f,      0.585f,    1.5f,      12.03f,
};
// The ten all-pass biquads: frequency (Hz) and Q.
constexpr float kBiquadFrequency[10] = {1600.0f,   1603.0f,    7127.19f,  6381.352f,  5656.8545f,
                                        5064.883f, 7162.8257f, 6349.604f, 5685.1387f, 5039.684f};
constexpr float kBiquadQ[10] = {1.2f, 1.2f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};

} // namespace OvexVerbTables
