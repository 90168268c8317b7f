/*
 * Maps an SDP audio description to an FFmpeg codec id with its rate, channels and sample bits,
 * packs that into one 32-bit word, and rewrites RFC 3640 AAC payloads as ADTS frames. fromRtpmap
 * makes the format and applyFmtp then fills in the AAC fields, so a depacketizer needs the format
 * after both have run. setFormat turns it into the header fields that appendAdts writes before a
 * unit. depacketize carries a partly collected unit from one call to the next, so the packets of
 * one stream go to one object, in order.
 */
#include "audioformat.h"

#include <QStringList>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// The order is that of the MPEG-4 sampling-frequency index, so a position is the value written to
// the ADTS header: 44100 is index 4.
const int kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// Reads big-endian bit fields from a byte string; reads past its end give zeros and set the flag.
class tcBitReader
{
public:
    tcBitReader(const uchar *apData, int anBytes) : mpData(apData), mnBits(qint64(anBytes) * 8) {}
    // Takes the highest bit of a byte first: 0x12 0x10 read as 5, 4 and 4 bits gives 2, 4 and 2. A
    // count of 0 moves nothing, which depacketize relies on when an index length is 0.
    uint read(int anCount)
    {
        uint v = 0;
        for (int i = 0; i < anCount; ++i) {
            v <<= 1;
            if (mnPos < mnBits)
                v |= (mpData[mnPos >> 3] >> (7 - (mnPos & 7))) & 1;
            else
                mbOverrun = true;
            ++mnPos;
        }
        return v;
    }
    bool overrun() const { return mbOverrun; }

private:
    const uchar *mpData;
    qint64 mnBits;
    qint64 mnPos = 0;
    bool mbOverrun = false;
};

int toInt(const QString &astrText, int anDefault)
{
    bool bOk = false;
    const int n = astrText.trimmed().toInt(&bOk);
    return bOk ? n : anDefault;
}

} // namespace

namespace tnAudioFormat {

tsAudioFormat fromRtpmap(int anPayloadType, const QString &astrEncoding, int anClockRate, int anChannels)
{
    tsAudioFormat f;
    f.mnSampleRate = anClockRate > 0 ? anClockRate : 8000;
    f.mnChannels = qBound(1, anChannels, 16);
    const QString name = astrEncoding.trimmed().toUpper();
    // The kbit/s in the name divided by 8 (thousand samples per second) gives the bits per sample:
    // "G726-32" gives 4. The result 0 means no match and lets the chain of tests go on.
    auto g726Bits = [&name](const QString &astrPrefix) {
        if (!name.startsWith(astrPrefix))
            return 0;
        const int kbits = toInt(name.mid(astrPrefix.size()), 0);
        return (kbits == 16 || kbits == 24 || kbits == 32 || kbits == 40) ? kbits / 8 : 0;
    };
    if (anPayloadType == 0 || name == QLatin1String("PCMU")) {
        f.mnCodecId = AV_CODEC_ID_PCM_MULAW;
    } else if (anPayloadType == 8 || name == QLatin1String("PCMA")) {
        f.mnCodecId = AV_CODEC_ID_PCM_ALAW;
    } else if (anPayloadType == 10 || anPayloadType == 11 || name == QLatin1String("L16")) {
        // Network byte order; the static types are 44.1 kHz stereo (10) and mono (11).
        f.mnCodecId = AV_CODEC_ID_PCM_S16BE;
        // A count of 1 or less for type 10 is taken as not stated, so the stereo of the static
        // type applies.
        if (anPayloadType == 10 && anChannels <= 1)
            f.mnChannels = 2;
    } else if (name == QLatin1String("L8")) {
        // RTP's 8-bit linear audio carries an offset of 128 (unsigned samples).
        f.mnCodecId = AV_CODEC_ID_PCM_U8;
    } else if (const int bits = g726Bits(QStringLiteral("G726-"))) {
        f.mnCodecId = AV_CODEC_ID_ADPCM_G726LE; // RTP packing: first sample in the low bits
        f.mnBitsPerSample = bits;
    } else if (const int bits2 = g726Bits(QStringLiteral("AAL2-G726-"))) {
        // The AAL2 packing puts the first sample in the high bits, hence a different decoder for
        // the same bit rates.
        f.mnCodecId = AV_CODEC_ID_ADPCM_G726;
        f.mnBitsPerSample = bits2;
    } else if (name == QLatin1String("MPEG4-GENERIC")) {
        f.mnCodecId = AV_CODEC_ID_AAC;
    } else {
        f.mnCodecId = AV_CODEC_ID_PCM_ALAW;
    }
    return f;
}

// Skips the payload type up to the first space, then reads key=value pairs, with keys in any
// letter case. A line without a colon or without parameters leaves the format as it was. The
// lengths are limited to 32, the width of one bit-reader result.
void applyFmtp(tsAudioFormat &f, const QString &astrFmtpLine)
{
    const int colon = astrFmtpLine.indexOf(QLatin1Char(':'));
    const QString rest = colon < 0 ? QString() : astrFmtpLine.mid(colon + 1).trimmed();
    const int space = rest.indexOf(QLatin1Char(' '));
    if (space < 0)
        return;
    for (const QString &part : rest.mid(space + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString key = part.section(QLatin1Char('='), 0, 0).trimmed().toLower();
        const QString value = part.section(QLatin1Char('='), 1).trimmed();
        if (key == QLatin1String("config"))
            f.mabConfig = QByteArray::fromHex(value.toLatin1());
        else if (key == QLatin1String("sizelength"))
            f.mnSizeLength = qBound(0, toInt(value, 0), 32);
        else if (key == QLatin1String("indexlength"))
            f.mnIndexLength = qBound(0, toInt(value, 0), 32);
        else if (key == QLatin1String("indexdeltalength"))
            f.mnIndexDeltaLength = qBound(0, toInt(value, 0), 32);
    }
}

uint codecWord(const tsAudioFormat &f)
{
    // Stereo big-endian 16-bit PCM (id 0x10001) becomes 0x01010001. Each field is bounded or
    // masked so that it cannot spill into its neighbour.
    return (uint(f.mnCodecId) & 0xFFFFFFu) | (uint(qBound(1, f.mnChannels, 16) - 1) << 24) |
           (uint(qBound(0, f.mnBitsPerSample, 15)) << 28);
}

int codecIdOf(uint auWord)
{
    return int(auWord & 0xFFFFFFu);
}

int channelsOf(uint auWord)
{
    return int((auWord >> 24) & 0xF) + 1;
}

int bitsPerSampleOf(uint auWord)
{
    return int(auWord >> 28);
}

int aacFrequencyIndex(int anRate)
{
    int best = 0;
    // The strict comparison keeps the earlier entry on a tie: 46050 gives index 3 (48000), not 4.
    for (int i = 1; i < 13; ++i)
        if (qAbs(kAacRates[i] - anRate) < qAbs(kAacRates[best] - anRate))
            best = i;
    return best;
}

} // namespace tnAudioFormat

void tcAacDepacketizer::setFormat(const tsAudioFormat &f)
{
    mnSizeLength = f.mnSizeLength;
    mnIndexLength = f.mnIndexLength;
    mnIndexDeltaLength = f.mnIndexDeltaLength;
    mnFrequencyIndex = tnAudioFormat::aacFrequencyIndex(f.mnSampleRate);
    mnChannelConfig = qBound(1, f.mnChannels, 7);
    // The rtpmap values and AAC LC are the starting point; a config of at least two bytes then
    // overrides them where it holds usable values.
    mnProfile = 1;
    if (f.mabConfig.size() >= 2) {
        tcBitReader r(reinterpret_cast<const uchar *>(f.mabConfig.constData()), f.mabConfig.size());
        int objectType = int(r.read(5));
        if (objectType == 31)
            objectType = 32 + int(r.read(6));
        const int index = int(r.read(4));
        // Index 15 announces an explicit 24-bit rate, which has to be consumed here for the
        // channel field to be read from the right place.
        if (index == 15)
            mnFrequencyIndex = tnAudioFormat::aacFrequencyIndex(int(r.read(24)));
        else if (index < 13)
            mnFrequencyIndex = index;
        const int channels = int(r.read(4));
        if (!r.overrun()) {
            if (channels >= 1 && channels <= 7)
                mnChannelConfig = channels;
            // The ADTS profile field has two bits, so only object types 1 to 4 can be expressed;
            // others keep LC.
            if (objectType >= 1 && objectType <= 4)
                mnProfile = objectType - 1;
        }
    }
    mabFragment.clear();
    mnFragmentSize = 0;
}

void tcAacDepacketizer::appendAdts(const uchar *apUnit, int anLength, QByteArray &aabOut)
{
    // The frame length counts the 7 header bytes and is split 2, 8 and 3 bits over three bytes: a
    // unit of 200 bytes gives 207, stored as 0, 25 and 7. The caller keeps units within kMaxUnit,
    // or the 13 bits would overflow.
    const int len = anLength + 7;
    const uchar h[7] = {0xFF,
                        0xF1,
                        uchar((mnProfile << 6) | (mnFrequencyIndex << 2) | (mnChannelConfig >> 2)),
                        uchar(((mnChannelConfig & 3) << 6) | (len >> 11)),
                        uchar((len >> 3) & 0xFF),
                        uchar(((len & 7) << 5) | 0x1F),
                        0xFC};
    aabOut.append(reinterpret_cast<const char *>(h), 7);
    aabOut.append(reinterpret_cast<const char *>(apUnit), anLength);
    ++msCounters.mlUnits;
}

bool tcAacDepacketizer::depacketize(const uchar *p, int n, bool abMarker, QByteArray &aabOut)
{
    ++msCounters.mlPackets;
    if (!p || n <= 0) {
        ++msCounters.mlMalformed;
        return false;
    }
    if (mnSizeLength == 0) {
        // No AU headers: the payload is one unit.
        if (n > kMaxUnit) {
            ++msCounters.mlMalformed;
            return false;
        }
        appendAdts(p, n, aabOut);
        return true;
    }
    if (n < 2) {
        ++msCounters.mlMalformed;
        return false;
    }
    const int headerBits = (p[0] << 8) | p[1];
    // The length prefix counts bits, so it is rounded up to whole bytes: 13 + 3 bits occupy 2.
    const int headerBytes = (headerBits + 7) / 8;
    if (2 + headerBytes > n) {
        ++msCounters.mlMalformed;
        mabFragment.clear();
        return false;
    }
    tcBitReader r(p + 2, headerBytes);
    int sizes[64];
    int count = 0;
    int used = 0;
    // The first header carries an index and later ones a delta, possibly of another width. The
    // size length is above 0 here, so the loop advances, and 64 is the room in the array.
    while (used + mnSizeLength <= headerBits && count < 64) {
        sizes[count] = int(r.read(mnSizeLength));
        r.read(count == 0 ? mnIndexLength : mnIndexDeltaLength);
        used += mnSizeLength + (count == 0 ? mnIndexLength : mnIndexDeltaLength);
        ++count;
    }
    const uchar *data = p + 2 + headerBytes;
    const int dataLen = n - 2 - headerBytes;
    // A fragment's header gives the size of the whole unit: with size 3000 and packets of 1400 and
    // 1600 bytes, the first is only stored and the second, with the marker, yields one frame of
    // 3007 bytes.
    if (count == 1 && (sizes[0] > dataLen || !mabFragment.isEmpty())) {
        // A fragment of one large unit: collected until the marker.
        if (mabFragment.isEmpty())
            mnFragmentSize = sizes[0];
        if (sizes[0] != mnFragmentSize || mabFragment.size() + dataLen > mnFragmentSize ||
            mnFragmentSize > kMaxUnit) {
            ++msCounters.mlMalformed;
            mabFragment.clear();
            return false;
        }
        mabFragment.append(reinterpret_cast<const char *>(data), dataLen);
        if (!abMarker)
            return true;
        // A marker that arrives before all bytes are there means a fragment was lost, so the
        // partial unit is dropped instead of being written.
        const bool complete = mabFragment.size() == mnFragmentSize;
        if (complete)
            appendAdts(reinterpret_cast<const uchar *>(mabFragment.constData()), mabFragment.size(), aabOut);
        else
            ++msCounters.mlMalformed;
        mabFragment.clear();
        return complete;
    }
    int total = 0;
    for (int i = 0; i < count; ++i)
        total += sizes[i];
    // Checked before anything is written, so a packet whose sizes exceed its data adds no frames
    // at all.
    if (count == 0 || total > dataLen) {
        ++msCounters.mlMalformed;
        return false;
    }
    int pos = 0;
    for (int i = 0; i < count; ++i) {
        if (sizes[i] > 0 && sizes[i] <= kMaxUnit)
            appendAdts(data + pos, sizes[i], aabOut);
        else
            ++msCounters.mlMalformed;
        // Advances past a skipped unit too, so that the following units are still cut at the right
        // place.
        pos += sizes[i];
    }
    return true;
}
