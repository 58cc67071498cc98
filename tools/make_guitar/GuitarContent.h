#pragma once
// The guitar model's default data, made by code: tones that are sums of harmonics of their frequency
// with a decay and a short noisy attack, picks and noises, the measured rates and a chord database.
// Deterministic: the same bytes on every run. Header-only, so test programs use it without a library.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct cGuitarContentOptions
{
    float fToneSeconds = 1.5f; // length of each "N" tone
};

// Files by their path below the "app" folder: "ChordDatabase.csv" and "rates.txt" at the top, the WAV
// files (44,100 Hz, 16-bit, mono) in "Guitar/".
std::map<std::string, std::string> makeGuitarContent(const cGuitarContentOptions& iOptions = {});

// The frequency a string's "N" file is tuned to: string 2 sounds 30 cents flat.
double guitarToneFrequency(int iString, int iFret);

// A 16-bit WAV image of interleaved samples (clipped to -1 .. 1).
std::string guitarWav(const float* iSamples, size_t iCount, int iNumChannels = 1);

namespace GuitarContentDetail
{

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int kOpenPitch[6] = {40, 45, 50, 55, 59, 64};

// A small generator of its own, so the data never depends on anyone else's sequence.
class cNoise
{
public:
    explicit cNoise(uint32_t iSeed) : fState(iSeed * 2654435761u + 1u) {}
    float next()
    {
        fState = fState * 1664525u + 1013904223u;
        return static_cast<float>(fState >> 8) / 8388608.0f - 1.0f;
    }

private:
    uint32_t fState;
};

inline void appendLE(std::string& ioBytes, uint32_t iValue, int iBytes)
{
    for (int i = 0; i < iBytes; ++i)
        ioBytes += static_cast<char>((iValue >> (8 * i)) & 0xFF);
}

inline double noteFrequency(int iNote)
{
    return 440.0 * std::pow(2.0, (iNote - 69) / 12.0);
}

// Harmonics 1 to 8 of the frequency (amplitude 1/k, higher ones decaying faster), an exponential decay
// and a noisy attack of 5 ms.
inline std::vector<float> tone(double iFrequency, double iSeconds, double iDecay, float iLevel,
                               uint32_t iSeed)
{
    const size_t frames = static_cast<size_t>(iSeconds * kRate);
    std::vector<float> samples(frames);
    cNoise noise(iSeed);
    const int attack = static_cast<int>(0.005 * kRate);
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / kRate;
        double value = 0.0;
        for (int k = 1; k <= 8 && k * iFrequency < kRate / 2.0; ++k)
            value += std::sin(2.0 * kPi * k * iFrequency * t) / k * std::exp(-iDecay * k * 0.5 * t);
        value *= 0.4 * std::exp(-iDecay * t);
        if (static_cast<int>(i) < attack)
            value += 0.3 * noise.next() * (1.0 - static_cast<double>(i) / attack);
        // 2 ms of fade at the end.
        const double tail = static_cast<double>(frames - i) / (0.002 * kRate);
        samples[i] = static_cast<float>(value * std::min(1.0, tail)) * iLevel;
    }
    return samples;
}

// A burst of decaying noise, optionally coloured by a one-pole low-pass.
inline std::vector<float> burst(double iSeconds, double iDecay, float iLevel, float iSmooth, uint32_t iSeed)
{
    const size_t frames = static_cast<size_t>(iSeconds * kRate);
    std::vector<float> samples(frames);
    cNoise noise(iSeed);
    float state = 0.0f;
    for (size_t i = 0; i < frames; ++i)
    {
        state += (noise.next() - state) * (1.0f - iSmooth);
        samples[i] = state * iLevel * static_cast<float>(std::exp(-iDecay * static_cast<double>(i) / kRate));
    }
    return samples;
}

inline std::string wavOf(const std::vector<float>& iSamples)
{
    return guitarWav(iSamples.data(), iSamples.size());
}

const char* const kChordDatabase = "Name,Root,Grip,Grip2,Grip3\r\n"
                                   "C,1,'X32010,'X35553\r\n"
                                   "D,3,'XX0232,'XX0233\r\n"
                                   "E,5,'022100\r\n"
                                   "F,6,'133211\r\n"
                                   "G,8,'320003,'355433\r\n"
                                   "A,10,'X02220\r\n"
                                   "Am,10,'X02210,'577655\r\n"
                                   "Em,5,'022000\r\n"
                                   "Dm,3,'XX0231\r\n"
                                   "C7,1,'X32310\r\n"
                                   "G7,8,'320001\r\n"
                                   "A7,10,'X02020\r\n"
                                   "E7,5,'020100\r\n"
                                   "B7,12,'X21202\r\n";

} // namespace GuitarContentDetail

inline std::string guitarWav(const float* iSamples, size_t iCount, int iNumChannels)
{
    const uint32_t dataBytes = static_cast<uint32_t>(iCount * 2);
    std::string bytes = "RIFF";
    GuitarContentDetail::appendLE(bytes, 36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    GuitarContentDetail::appendLE(bytes, 16, 4);
    GuitarContentDetail::appendLE(bytes, 1, 2); // PCM
    GuitarContentDetail::appendLE(bytes, static_cast<uint32_t>(iNumChannels), 2);
    GuitarContentDetail::appendLE(bytes, 44100, 4);
    GuitarContentDetail::appendLE(bytes, static_cast<uint32_t>(44100 * 2 * iNumChannels), 4);
    GuitarContentDetail::appendLE(bytes, static_cast<uint32_t>(2 * iNumChannels), 2);
    GuitarContentDetail::appendLE(bytes, 16, 2);
    bytes += "data";
    GuitarContentDetail::appendLE(bytes, dataBytes, 4);
    for (size_t i = 0; i < iCount; ++i)
    {
        const float clipped = std::clamp(iSamples[i], -1.0f, 1.0f);
        GuitarContentDetail::appendLE(
            bytes, static_cast<uint32_t>(static_cast<int16_t>(std::lround(clipped * 32767.0f))), 2);
    }
    return bytes;
}

inline double guitarToneFrequency(int iString, int iFret)
{
    const double frequency =
        GuitarContentDetail::noteFrequency(GuitarContentDetail::kOpenPitch[iString - 1] + iFret);
    return iString == 2 ? frequency * std::pow(2.0, -30.0 / 1200.0) : frequency;
}

inline std::map<std::string, std::string> makeGuitarContent(const cGuitarContentOptions& iOptions)
{
    using namespace GuitarContentDetail;
    std::map<std::string, std::string> files;
    std::string rates;
    char name[64];
    uint32_t seed = 1;
    for (int n = 1; n <= 6; ++n)
    {
        for (int f = 0; f <= 5; ++f)
        {
            const double frequency = guitarToneFrequency(n, f);
            for (char alternate : {'a', 'b'})
            {
                std::snprintf(name, sizeof(name), "N%d_%02d_%c.wav", n, f, alternate);
                const float level = alternate == 'a' ? 1.0f : 0.9f;
                files[std::string("Guitar/") + name] =
                    wavOf(tone(frequency, iOptions.fToneSeconds, 1.5, level, seed++));
                char line[96];
                std::snprintf(line, sizeof(line), "%s\t%.4f\r\n", name, frequency);
                rates += line;
            }
            // Damped notes: short and dull; release noises: a breath at the pitch.
            std::snprintf(name, sizeof(name), "G%d_%02d_a.wav", n, f);
            files[std::string("Guitar/") + name] = wavOf(tone(frequency, 0.3, 12.0, 0.6f, seed++));
            std::snprintf(name, sizeof(name), "O%d_%02d_a.wav", n, f);
            files[std::string("Guitar/") + name] = wavOf(burst(0.2, 25.0, 0.3f, 0.8f, seed++));
        }
        std::snprintf(name, sizeof(name), "DampNoise%d_00_a.wav", n);
        files[std::string("Guitar/") + name] = wavOf(burst(0.08, 60.0, 0.4f, 0.9f, seed++));
        std::snprintf(name, sizeof(name), "FretNoise%dSoft_00_a.wav", n);
        files[std::string("Guitar/") + name] = wavOf(burst(0.05, 80.0, 0.2f, 0.6f, seed++));
        std::snprintf(name, sizeof(name), "FretNoise%dHard_00_a.wav", n);
        files[std::string("Guitar/") + name] = wavOf(burst(0.05, 80.0, 0.4f, 0.3f, seed++));
    }
    // A measurement three semitones off, which the model ignores.
    std::snprintf(name, sizeof(name), "G1_00_a.wav\t%.4f\r\n", noteFrequency(40) * std::pow(2.0, 3.0 / 12.0));
    rates += name;
    for (const char* pick : {"Pick1_00_a.wav", "Pick1_32_a.wav", "Pick1_48_a.wav", "Pick2_00_a.wav"})
        files[std::string("Guitar/") + pick] = wavOf(burst(0.03, 150.0, 0.5f, 0.2f, seed++));
    files["Guitar/StaticNoise.wav"] = wavOf(burst(1.0, 0.0, 0.05f, 0.5f, seed++));
    std::vector<float> hum(44100);
    for (size_t i = 0; i < hum.size(); ++i)
        hum[i] = static_cast<float>(0.05 * std::sin(2.0 * kPi * 50.0 * static_cast<double>(i) / kRate) +
                                    0.02 * std::sin(2.0 * kPi * 150.0 * static_cast<double>(i) / kRate));
    files["Guitar/StaticNoise50Hz.wav"] = wavOf(hum);
    files["rates.txt"] = rates;
    files["ChordDatabase.csv"] = kChordDatabase;
    return files;
}
