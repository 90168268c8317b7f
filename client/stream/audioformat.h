#pragma once
// The audio format of a session description (rtpmap and fmtp by encoding name), its packing into the
// codec word that audio packets carry, and RFC 3640 AAC payloads rewritten as ADTS frames.
// Pure code: no sockets, no decoding.
#include <QByteArray>
#include <QString>

struct tsAudioFormat
{
    int mnCodecId = 0;          // FFmpeg AVCodecID
    int mnSampleRate = 8000;
    int mnChannels = 1;
    int mnBitsPerSample = 0;    // G.726: bits per coded sample (2 to 5); 0 otherwise
    // MPEG4-GENERIC (AAC) from the fmtp line.
    QByteArray mabConfig;       // AudioSpecificConfig
    int mnSizeLength = 0;       // AU-size bits; 0 with no AU headers
    int mnIndexLength = 0;
    int mnIndexDeltaLength = 0;
};

namespace tnAudioFormat {

// The format of an a=rtpmap entry (payload type, encoding name, clock rate, channel count). Static
// types 0, 8, 10 and 11 and the names PCMU, PCMA, L16, L8, G726-16/24/32/40, AAL2-G726-16/24/32/40
// and MPEG4-GENERIC are recognised; any other dynamic name is A-law.
tsAudioFormat fromRtpmap(int anPayloadType, const QString &astrEncoding, int anClockRate, int anChannels);

// The parameters of an "a=fmtp:" line of the audio section (config, sizelength, indexlength,
// indexdeltalength of MPEG4-GENERIC).
void applyFmtp(tsAudioFormat &asFormat, const QString &astrFmtpLine);

// The codec word of audio packets: the codec id in the low 24 bits, channels - 1 in bits 24-27 and
// the bits per coded sample in bits 28-31. A mono format without coded-sample bits is the plain id.
uint codecWord(const tsAudioFormat &asFormat);
int codecIdOf(uint auWord);
int channelsOf(uint auWord);
int bitsPerSampleOf(uint auWord);

// The AAC sampling-frequency index of a rate (the nearest one).
int aacFrequencyIndex(int anRate);

} // namespace tnAudioFormat

struct tsAacCounters
{
    quint64 mlPackets = 0;
    quint64 mlMalformed = 0;  // AU headers or sizes inconsistent with the payload
    quint64 mlUnits = 0;      // ADTS frames written
};

// Turns the payloads of an RFC 3640 (MPEG4-GENERIC) stream into ADTS frames, so that a decoder
// needs no out-of-band configuration. An access unit fragmented over packets is collected until
// its last fragment (the marker bit).
class tcAacDepacketizer
{
public:
    static constexpr int kMaxUnit = 8191 - 7; // the ADTS frame length field has 13 bits

    explicit tcAacDepacketizer(const tsAudioFormat &asFormat = tsAudioFormat()) { setFormat(asFormat); }
    void setFormat(const tsAudioFormat &asFormat);

    // Appends the ADTS frames of one payload to aabOut; false when nothing could be taken from it.
    bool depacketize(const uchar *apPayload, int anLength, bool abMarker, QByteArray &aabOut);

    const tsAacCounters &counters() const { return msCounters; }

private:
    void appendAdts(const uchar *apUnit, int anLength, QByteArray &aabOut);

    int mnProfile = 1;        // object type - 1 (AAC LC)
    int mnFrequencyIndex = 11;
    int mnChannelConfig = 1;
    int mnSizeLength = 13, mnIndexLength = 3, mnIndexDeltaLength = 3;
    QByteArray mabFragment;   // the unit being collected over several packets
    int mnFragmentSize = 0;
    tsAacCounters msCounters;
};
