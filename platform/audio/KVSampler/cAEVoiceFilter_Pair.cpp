// The voice filter kernels over a channel pair's four signals at once, one signal per lane. Every lane
// takes the operations of the one-signal kernels in their order (no fused multiply-add), so each signal
// gets the same floats as it would alone.
#include "platform/audio/KVSampler/cAEVoiceFilter.h"

#include <emmintrin.h>

namespace
{
inline __m128 Add(__m128 a, __m128 b)
{
    return _mm_add_ps(a, b);
}
inline __m128 Sub(__m128 a, __m128 b)
{
    return _mm_sub_ps(a, b);
}
inline __m128 Mul(__m128 a, __m128 b)
{
    return _mm_mul_ps(a, b);
}

inline __m128 DenormalGuard4(__m128 v)
{
    // Adding and then subtracting 0.0001 rounds magnitudes far below that value's precision to
    // exactly zero. Other values come back rounded to that precision, the same in every lane.
    const __m128 k = _mm_set1_ps(0.0001f);
    return Sub(Add(v, k), k);
}

inline __m128 Abs4(__m128 v)
{
    // -0.0f has only the sign bit set, so andnot clears that bit and leaves |v|.
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
}

// clamp(v, -4, 4) with a value that is not a number passed through, as std::clamp does.
inline __m128 Limit4(__m128 v)
{
    // The operand order matters: max and min return their second operand when either input is NaN.
    // Putting v second in max, and the max result second in min, passes NaN through.
    return _mm_min_ps(_mm_set1_ps(4.0f), _mm_max_ps(_mm_set1_ps(-4.0f), v));
}

inline __m128 ClearTiny4(__m128 v)
{
    // Lanes with |v| <= 1e-9 get an all-ones mask and are cleared. NaN compares false and is kept.
    return _mm_andnot_ps(_mm_cmple_ps(Abs4(v), _mm_set1_ps(1e-9f)), v);
}

inline __m128 Select(__m128 iMask, __m128 iYes, __m128 iNo)
{
    // This is a bitwise blend, so each mask lane must be all-ones or all-zeros, as comparisons and
    // iLanes provide.
    return _mm_or_ps(_mm_and_ps(iMask, iYes), _mm_andnot_ps(iMask, iNo));
}

// Runs iStep(coefficients, frame) over the block, the coefficients of set i broadcast once for the
// frames min(n / u, 64/u - 1) = i.
template <class tCoef, class tSet, class tStep>
void RunSets(const tSet* iSets, int u, __m128* x, tStep&& iStep)
{
    const int count = kAEBlockFrames / u;
    for (int i = 0; i < count; ++i)
    {
        const tCoef k(iSets[i]);
        // The last set runs to frame 64, matching SetIndex: u = 24 gives set 0 for frames 0..23
        // and set 1 for frames 24..63.
        const int end = i == count - 1 ? kAEBlockFrames : (i + 1) * u;
        for (int n = i * u; n < end; ++n)
            x[n] = iStep(k, x[n]);
    }
}

struct cSvf4
{
    // Only f and q are broadcast, because Pass reads nothing else.
    explicit cSvf4(const cAESvfCoefficients& c) : fF(_mm_set1_ps(c.fF)), fQ(_mm_set1_ps(c.fQ)) {}
    __m128 fF, fQ;
};

struct cSvfStage4
{
    // These are references into the pair state, so each pass updates it in place and nothing needs
    // copying back.
    __m128 &fLow, &fBand, &fHigh, &fNotch;

    void Pass(const cSvf4& c, __m128 x)
    {
        fLow = Add(fLow, Mul(c.fF, fBand));
        fNotch = Sub(x, Mul(c.fQ, fBand));
        fHigh = Sub(fNotch, fLow);
        fBand = DenormalGuard4(Add(fBand, Mul(c.fF, fHigh)));
    }
    __m128 Output(int iWhich) const
    {
        return iWhich == 0 ? fLow : iWhich == 1 ? fHigh : iWhich == 2 ? fBand : fNotch;
    }
};

struct cOnePole4
{
    explicit cOnePole4(const cAEOnePoleCoefficients& c)
        : fC(_mm_set1_ps(c.fC)), fOneMinusC(_mm_set1_ps(c.fOneMinusC)),
          fHalfOnePlusC(_mm_set1_ps(c.fHalfOnePlusC))
    {
    }
    __m128 fC, fOneMinusC, fHalfOnePlusC;
};

struct cTwoState4
{
    explicit cTwoState4(const cAETwoStateCoefficients& k)
    {
        // Broadcasts all eight coefficients once per set, each to all four lanes.
        for (int i = 0; i < 8; ++i)
            fC[i] = _mm_set1_ps(k.fC[i]);
    }
    // One step of states s1, s2; returns output A and sets B and C.
    __m128 Step(__m128& s1, __m128& s2, __m128 x, __m128& oB, __m128& oC) const
    {
        s1 = Add(s1, Mul(fC[6], s2));
        const __m128 v = Sub(Sub(Mul(fC[0], x), s1), Mul(fC[7], s2));
        s2 = Add(s2, Mul(fC[6], v));
        oB = Mul(fC[4], v);
        oC = Sub(Mul(fC[5], s2), Mul(fC[3], v));
        return Add(Mul(fC[1], s1), Mul(fC[2], v));
    }
    __m128 fC[8];
};

struct cBiquad4
{
    explicit cBiquad4(const cAEBiquadCoefficients& c)
        : fB0(_mm_set1_ps(c.fB0)), fB1(_mm_set1_ps(c.fB1)), fB2(_mm_set1_ps(c.fB2)), fA1(_mm_set1_ps(c.fA1)),
          fA2(_mm_set1_ps(c.fA2))
    {
    }
    __m128 fB0, fB1, fB2, fA1, fA2;
};

void Drive4(float iDrive, __m128* x)
{
    float g, h;
    // When G is 0 the frames are left untouched, as in the one-signal drive.
    if (!FilterDriveFactors(iDrive, g, h))
        return;
    const __m128 G = _mm_set1_ps(g), G1 = _mm_set1_ps(g + 1.0f), H = _mm_set1_ps(h), one = _mm_set1_ps(1.0f);
    for (int n = 0; n < kAEBlockFrames; ++n)
        x[n] = Mul(_mm_div_ps(Mul(x[n], G1), Add(Mul(Abs4(x[n]), G), one)), H);
}

void Kernel4(const cAEVoiceFilter& f, cAEPairFilterState& st, __m128* x)
{
    const int t = f.fType;
    const int u = f.fUpdateRate;
    // first and second bind to state index 0 and 1, the same stages the one-signal kernels use.
    cSvfStage4 first{st.fLow[0], st.fBand[0], st.fHigh[0], st.fNotch[0]};
    cSvfStage4 second{st.fLow[1], st.fBand[1], st.fHigh[1], st.fNotch[1]};
    switch (AEFilterKindOf(t))
    {
    case eAEFilterKind_Svf:
    case eAEFilterKind_SvfSine:
    {
        const int which = t % 10;
        // Makes two passes on first, then feeds first's low through two passes of second and
        // returns second's low.
        if (which == 1)
            RunSets<cSvf4>(f.fSvf, u, x,
                           [&](const cSvf4& c, __m128 v)
                           {
                               first.Pass(c, v);
                               first.Pass(c, v);
                               second.Pass(c, first.fLow);
                               second.Pass(c, first.fLow);
                               return second.fLow;
                           });
        else
        {
            // which 0 reads low; 2, 3 and 4 map to 1 (high), 2 (band) and 3 (notch).
            const int output = which == 0 ? 0 : which - 1;
            RunSets<cSvf4>(f.fSvf, u, x,
                           [&](const cSvf4& c, __m128 v)
                           {
                               first.Pass(c, v);
                               first.Pass(c, v);
                               return first.Output(output);
                           });
        }
        break;
    }
    case eAEFilterKind_OnePass:
        if (t == 21 || t == 32)
        {
            const bool low = t == 21;
            RunSets<cSvf4>(f.fSvf, u, x,
                           [&](const cSvf4& c, __m128 v)
                           {
                               first.Pass(c, v);
                               second.Pass(c, low ? first.fLow : first.fHigh);
                               return low ? second.fLow : second.fHigh;
                           });
        }
        else
        {
            // 20 gives 0 (low), 22 gives 1 (high), 23 gives 2 (band) and 24 gives 3 (notch).
            const int output = t == 20 ? 0 : t - 21; // low, high, band, notch
            RunSets<cSvf4>(f.fSvf, u, x,
                           [&](const cSvf4& c, __m128 v)
                           {
                               first.Pass(c, v);
                               return first.Output(output);
                           });
        }
        break;
    case eAEFilterKind_OnePole:
        if (t == 30)
            RunSets<cOnePole4>(f.fOnePole, u, x,
                               [&](const cOnePole4& c, __m128 v)
                               {
                                   const __m128 y = Add(Mul(c.fC, st.fPoleY1), Mul(c.fOneMinusC, v));
                                   // x1 is stored in both forms so a switch between types 30 and
                                   // 31 finds current history.
                                   st.fPoleX1 = v;
                                   st.fPoleY1 = DenormalGuard4(y);
                                   return st.fPoleY1;
                               });
        else
            RunSets<cOnePole4>(f.fOnePole, u, x,
                               [&](const cOnePole4& c, __m128 v)
                               {
                                   const __m128 y =
                                       Add(Mul(c.fHalfOnePlusC, Sub(v, st.fPoleX1)), Mul(c.fC, st.fPoleY1));
                                   st.fPoleX1 = v;
                                   st.fPoleY1 = DenormalGuard4(y);
                                   return st.fPoleY1;
                               });
        break;
    case eAEFilterKind_TwoState:
    {
        // The two states of the limited and unlimited filter, or the second stage's of the series.
        for (int i = t == 41 ? 2 : 0, end = i + 2; i < end; ++i)
            st.fS[i] = ClearTiny4(st.fS[i]);
        // b and c are shared by the lambdas and overwritten on each step; only the limited
        // single-stage lambda returns them.
        __m128 b, c;
        if (t == 41)
            RunSets<cTwoState4>(f.fTwoState, u, x,
                                [&](const cTwoState4& k, __m128 v)
                                {
                                    const __m128 a = k.Step(st.fS[0], st.fS[1], v, b, c);
                                    st.fS[2] = Limit4(st.fS[2]);
                                    st.fS[3] = Limit4(st.fS[3]);
                                    return k.Step(st.fS[2], st.fS[3], a, b, c);
                                });
        else if (t == 36)
            RunSets<cTwoState4>(f.fTwoState, u, x,
                                [&](const cTwoState4& k, __m128 v)
                                { return k.Step(st.fS[0], st.fS[1], v, b, c); });
        else
            RunSets<cTwoState4>(f.fTwoState, u, x,
                                [&](const cTwoState4& k, __m128 v)
                                {
                                    st.fS[0] = Limit4(st.fS[0]);
                                    st.fS[1] = Limit4(st.fS[1]);
                                    const __m128 a = k.Step(st.fS[0], st.fS[1], v, b, c);
                                    st.fS[0] = Limit4(st.fS[0]);
                                    st.fS[1] = Limit4(st.fS[1]);
                                    return t == 33 ? a : t == 34 ? b : c;
                                });
        break;
    }
    case eAEFilterKind_Biquad:
        RunSets<cBiquad4>(
            f.fBiquad, u, x,
            [&](const cBiquad4& c, __m128 v)
            {
                // Direct form I: the feed-forward terms from v, x1 and x2, minus the feedback from
                // y1 and y2, then the denormal guard.
                const __m128 y = DenormalGuard4(Sub(
                    Sub(Add(Add(Mul(c.fB1, st.fX1), Mul(c.fB0, v)), Mul(c.fB2, st.fX2)), Mul(c.fA1, st.fY1)),
                    Mul(c.fA2, st.fY2)));
                // Histories are shifted oldest first, so x2 and y2 receive the previous x1 and y1
                // before those are overwritten.
                st.fX2 = st.fX1;
                st.fX1 = v;
                st.fY2 = st.fY1;
                st.fY1 = y;
                return y;
            });
        break;
    default:
        break;
    }
}
} // namespace

namespace
{
// The state holds 18 vectors: 8 for the state-variable stages, 4 for the biquad, 4 for the
// two-state stages and 2 for the one-pole. The assertion confirms the struct is whole vectors
// only, so Clear and the restore loop cover all of it.
constexpr int kPairStateVectors = int(sizeof(cAEPairFilterState) / sizeof(__m128));
static_assert(sizeof(cAEPairFilterState) == kPairStateVectors * sizeof(__m128));

// The state as its vectors (__m128 may alias).
__m128* Vectors(cAEPairFilterState& s)
{
    return reinterpret_cast<__m128*>(&s);
}
} // namespace

void cAEPairFilterState::Clear()
{
    __m128* v = Vectors(*this);
    for (int i = 0; i < kPairStateVectors; ++i)
        v[i] = _mm_setzero_ps();
}

void cAEVoiceFilter::RunPair(const cAEFilterSettings& s, cAEPairFilterState& st, __m128* x,
                             __m128 iLanes) const
{
    // movemask gathers the four sign bits; 15 means every lane is active, so the restore below is
    // skipped.
    const bool all = _mm_movemask_ps(iLanes) == 15;
    // Copied before the kernel runs, because Kernel4 advances every lane's state.
    cAEPairFilterState before = st;
    Drive4(s.fDrive, x);
    Kernel4(*this, st, x);
    if (all)
        return;
    // Lanes that did not take part: their states as they were, their frames zeros.
    __m128* now = Vectors(st);
    const __m128* old = Vectors(before);
    for (int i = 0; i < kPairStateVectors; ++i)
        now[i] = Select(iLanes, now[i], old[i]);
    for (int n = 0; n < kAEBlockFrames; ++n)
        x[n] = _mm_and_ps(iLanes, x[n]);
}
