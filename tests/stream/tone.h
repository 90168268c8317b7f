#pragma once
// Tone helpers of the audio tests: a sine as samples, and the frequency of decoded 16-bit PCM.
#include <QByteArray>
#include <QtGlobal>
#include <cmath>

namespace tnTone {

// Frequency in Hz of 16-bit mono PCM at anRate, from the rising zero crossings between the first
// and the last one (samples in [-anDeadBand, anDeadBand] do not count as a crossing). 0 when
// fewer than two crossings.
inline double frequency(const QByteArray &aabPcm, int anRate, int anSkipSamples = 0, int anDeadBand = 200)
{
    const qint16 *s = reinterpret_cast<const qint16 *>(aabPcm.constData());
    const int n = aabPcm.size() / 2;
    int first = -1, last = -1, count = 0;
    bool below = false;
    for (int i = anSkipSamples; i < n; ++i) {
        if (s[i] < -anDeadBand) {
            below = true;
        } else if (s[i] > anDeadBand && below) {
            below = false;
            if (first < 0)
                first = i;
            else
                ++count;
            last = i;
        }
    }
    if (count < 1)
        return 0;
    return double(count) * anRate / double(last - first);
}

// Largest absolute sample.
inline int peak(const QByteArray &aabPcm)
{
    const qint16 *s = reinterpret_cast<const qint16 *>(aabPcm.constData());
    int p = 0;
    for (int i = 0; i < aabPcm.size() / 2; ++i)
        p = qMax(p, qAbs(int(s[i])));
    return p;
}

// anSamples of a sine at adHz, amplitude 0..1, mapped by f(double) to one sample's bytes.
template <typename F> QByteArray sine(double adHz, int anRate, int anSamples, F f)
{
    QByteArray out;
    for (int i = 0; i < anSamples; ++i)
        out += f(0.5 * std::sin(2 * M_PI * adHz * i / anRate));
    return out;
}

} // namespace tnTone
