/*
 * Turns RTP packets into whole pictures for a decoder: Annex B streams for H.264 and H.265,
 * complete JFIF images for MJPEG. depacketizeVideo parses the header, assemble picks the path by
 * codec, and the pieces collect in mabAccessUnit until a packet with the marker bit completes the
 * unit and the call returns true. For H.264 and H.265 later packets append to the same buffer, so
 * it has to be emptied with clearAccessUnit between units. mbKeyFrameSeen holds back pictures that
 * arrive before the stream can be decoded. The free functions at the end serve audio packets, JPEG
 * tables and the parameter sets of the SDP.
 */
#include "rtpdepacketizer.h"

#include <QStringList>
#include <cstring>

namespace {

const uchar kStartCode[4] = {0, 0, 0, 1};

inline quint16 be16(const uchar *p)
{
    return quint16((p[0] << 8) | p[1]);
}

// Standard Huffman tables (ITU-T T.81 Annex K.3).
const uchar kLumDcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uchar kLumDcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uchar kChmDcBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uchar kChmDcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uchar kLumAcBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uchar kLumAcVals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uchar kChmAcBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uchar kChmAcVals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Quantisation tables K.1 and K.2 in natural order, and the zig-zag scan.
const uchar kLumaQuant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                              14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                              18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                              49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uchar kChromaQuant[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
const uchar kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                           12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                           35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                           58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Takes ints so that computed values can stand in the list without casts; only the low 8 bits of
// each are kept.
void appendBytes(QByteArray &out, std::initializer_list<int> bytes)
{
    for (int b : bytes)
        out.append(char(b));
}

// The segment length counts itself (2), the table id (1) and the values, hence 67 or 131. size
// must be 64 or 128; 128 means 16-bit values, marked by 0x10 in the id byte.
void appendDqt(QByteArray &out, int tableIndex, const uchar *table, int size)
{
    const int len = size == 128 ? 131 : 67;
    appendBytes(out, {0xFF, 0xDB, 0x00, len, tableIndex + (size == 128 ? 0x10 : 0)});
    out.append(reinterpret_cast<const char *>(table), size);
}

} // namespace

// Finds the payload between header and padding. With 2 CSRC entries and an extension of 3 words it
// starts at 12 + 8 + 4 + 12 = 36. On false, h may already be partly filled and its payload range
// must not be used.
bool parseRtpHeader(const uchar *apData, int anLength, tsRtpHeader &h)
{
    if (!apData || anLength < 12)
        return false;
    h.muVersion = apData[0] >> 6;
    h.mbPadding = (apData[0] & 0x20) != 0;
    h.mbExtension = (apData[0] & 0x10) != 0;
    h.muCsrcCount = apData[0] & 0x0F;
    h.mbMarker = (apData[1] & 0x80) != 0;
    h.muPayloadType = apData[1] & 0x7F;
    h.muSeq = be16(apData + 2);
    h.muTimestamp = (quint32(apData[4]) << 24) | (quint32(apData[5]) << 16) | (quint32(apData[6]) << 8) | apData[7];
    h.muSsrc = (quint32(apData[8]) << 24) | (quint32(apData[9]) << 16) | (quint32(apData[10]) << 8) | apData[11];
    int offset = 12 + 4 * h.muCsrcCount;
    if (offset > anLength)
        return false;
    if (h.mbExtension) {
        if (offset + 4 > anLength)
            return false;
        // The extension's length field counts 32-bit words and leaves out its own 4-byte header.
        offset += 4 + 4 * be16(apData + offset + 2);
        if (offset > anLength)
            return false;
    }
    int end = anLength;
    if (h.mbPadding) {
        // The last byte tells how many padding bytes there are, itself included, so 0 is invalid.
        // Padding that takes up the whole payload is accepted and gives length 0.
        const int pad = apData[anLength - 1];
        if (pad == 0 || pad > end - offset)
            return false;
        end -= pad;
    }
    h.mnPayloadOffset = offset;
    h.mnPayloadLength = end - offset;
    return true;
}

tcRtpDepacketizer::tcRtpDepacketizer()
{
    // Reserved up front so that appending fragments seldom has to reallocate.
    mabAccessUnit.reserve(256 * 1024);
}

// Drops the unit being built together with its fragment state. mbKeyFrameSeen is left alone:
// losing one unit does not close the key frame gate again.
void tcRtpDepacketizer::clearAccessUnit()
{
    mabAccessUnit.resize(0); // keeps the reserved capacity
    mbJpegStarted = false;
    mbFuOpen = false;
}

// Zero bytes behind the data for a decoder that reads past the end. They count in the buffer's
// size, so they belong behind a finished unit only: a JPEG fragment's offset is checked against
// that size.
void tcRtpDepacketizer::appendPadding()
{
    mabAccessUnit.append(gnInputPadding, '\0');
}

// False means that the whole unit was thrown away, not only the new piece. As this also closes an
// open fragment, its remaining parts are then rejected until a new start arrives.
bool tcRtpDepacketizer::checkCap(int anMore)
{
    if (mabAccessUnit.size() + anMore <= kMaxAccessUnit)
        return true;
    ++msCounters.mlOversize;
    clearAccessUnit();
    return false;
}

void tcRtpDepacketizer::appendNal(const uchar *apNal, int anLength)
{
    // A whole NAL unit arriving inside a fragmented one means the end of that one was lost; later
    // continuations must not be glued on behind this unit.
    mbFuOpen = false;
    if (!checkCap(anLength + 4))
        return;
    mabAccessUnit.append(reinterpret_cast<const char *>(kStartCode), 4);
    mabAccessUnit.append(reinterpret_cast<const char *>(apNal), anLength);
}

// Puts the stored parameter sets in front of a key frame, in the order a decoder needs them: VPS,
// SPS, PPS. Only an empty unit gets them, so further slices of the same picture do not repeat
// them. They are appended as they are and must already carry a start code, as
// parseSpropParameterSets builds them.
void tcRtpDepacketizer::appendParameterSetPrefix()
{
    if (!mabAccessUnit.isEmpty())
        return;
    if (mnCodec == tnCodec::eH265 && !mabVps.isEmpty())
        mabAccessUnit.append(mabVps);
    if (!mabSps.isEmpty())
        mabAccessUnit.append(mabSps);
    if (!mabPps.isEmpty())
        mabAccessUnit.append(mabPps);
}

// One fragment of an H.264 FU-A or H.265 FU: the start opens the unit with the
// rebuilt NAL header, the end completes it.
bool tcRtpDepacketizer::fragmentUnit(const uchar *p, int n, int anHeaderLen, uchar auFu, const char *apNalHeader,
                                     int anNalHeaderLen, bool abIdr, bool abMarker)
{
    // 0x80 is the start bit and 0x40 the end bit of the FU header.
    if (auFu & 0x80) {
        if (abIdr)
            appendParameterSetPrefix();
        if (!checkCap(4 + anNalHeaderLen + n))
            return false;
        mabAccessUnit.append(reinterpret_cast<const char *>(kStartCode), 4);
        mabAccessUnit.append(apNalHeader, anNalHeaderLen);
        mbFuOpen = true;
    } else if (!mbFuOpen) {
        ++msCounters.mlMalformed; // continuation of a fragment whose start was lost
        return false;
    } else if (!checkCap(n)) {
        return false;
    }
    // The FU headers are left out; on a start fragment the rebuilt NAL header was written in their
    // place.
    mabAccessUnit.append(reinterpret_cast<const char *>(p + anHeaderLen), n - anHeaderLen);
    if (!(auFu & 0x40)) {
        if (abIdr)
            mbKeyFrameSeen = true;
        return false;
    }
    mbFuOpen = false;
    if (abIdr) {
        mbKeyFrameSeen = true;
        return abMarker && !mabAccessUnit.isEmpty();
    }
    return completeWithMarker(abMarker);
}

// Decides at the end of a picture whether it is handed out. Before the first key frame the unit is
// dropped and counted in mlGated. An empty unit with the gate open, as after checkCap dropped it,
// is not counted here.
bool tcRtpDepacketizer::completeWithMarker(bool abMarker)
{
    if (!abMarker)
        return false;
    if (mbKeyFrameSeen && !mabAccessUnit.isEmpty())
        return true;
    if (!mbKeyFrameSeen)
        ++msCounters.mlGated;
    clearAccessUnit();
    return false;
}

bool tcRtpDepacketizer::depacketizeVideo(const uchar *apPacket, int anLength, tsRtpHeader *apHeader)
{
    ++msCounters.mlPackets;
    tsRtpHeader h;
    if (!parseRtpHeader(apPacket, anLength, h)) {
        ++msCounters.mlBadHeader;
        return false;
    }
    // Copied only after a successful parse, so on a bad header the caller's struct is untouched.
    if (apHeader)
        *apHeader = h;
    return depacketizePayload(apPacket + h.mnPayloadOffset, h.mnPayloadLength, h.mbMarker);
}

// Entry for a payload whose RTP header is already removed; depacketizeVideo ends here too, so
// mlUnits counts the finished units of both ways.
bool tcRtpDepacketizer::depacketizePayload(const uchar *p, int n, bool abMarker)
{
    const bool done = assemble(p, n, abMarker);
    if (done)
        ++msCounters.mlUnits;
    return done;
}

// Removes stray start codes, then sends the payload to the handler for its packet type. True means
// that mabAccessUnit holds a finished picture.
bool tcRtpDepacketizer::assemble(const uchar *p, int n, bool abMarker)
{
    if (mnCodec == tnCodec::eMJPEG)
        return n > 7 ? depacketizeJpeg(p, n, abMarker) : false;

    // Leading zeros are dropped only where they cannot be a NAL header: an H.265 header of type 0
    // (TRAIL_N) begins 00 followed by a non-zero byte, so there a single zero stays.
    const bool h265Header = mnCodec == tnCodec::eH265 && n > 1 && p[0] == 0 && p[1] != 0;
    if (n > 0 && p[0] == 0 && !h265Header) {
        int z = 0;
        while (z < n && p[z] == 0)
            ++z;
        if (z == n) {
            ++msCounters.mlEmpty;
            return false;
        }
        // Two or more zeros and a 1 are a start code: for 00 00 00 01 65, z goes from 3 to 4 and
        // the NAL unit begins at 65. After a single zero the 01 stays, since it can be a NAL
        // header itself.
        if (z >= 2 && p[z] == 1)
            ++z;
        p += z;
        n -= z;
    }
    // Also catches a payload that was nothing but a start code, which leaves n at 0.
    if (n <= 0) {
        ++msCounters.mlEmpty;
        return false;
    }

    if (mnCodec == tnCodec::eH264) {
        const int type = p[0] & 0x1F;
        if (type == 24)
            return aggregate(p, n, 1, 1, &tcRtpDepacketizer::h264Nal, abMarker);
        // Type 28 is FU-A. The original NAL header is rebuilt from the upper three bits of the
        // first byte and the type in the second: 0x7C, 0x85 gives 0x60 | 5 = 0x65, the start of an
        // IDR slice.
        if (type == 28 && n > 1) {
            const int fragType = p[1] & 0x1F;
            const char nal[1] = {char((p[0] & 0xE0) | fragType)};
            return fragmentUnit(p, n, 2, p[1], nal, 1, fragType == 5, abMarker);
        }
        return h264Nal(p, n, abMarker);
    }

    if (mnCodec == tnCodec::eH265) {
        const int type = (p[0] >> 1) & 0x3F;
        if (type == 48)
            return aggregate(p, n, 2, 2, &tcRtpDepacketizer::h265Nal, abMarker);
        // Type 49 is the H.265 fragment. The type sits in bits 1 to 6 of the first header byte, so
        // it is shifted back in: 0x62, 0x01, 0x93 gives type 19 and the header 0x26, 0x01.
        if (type == 49 && n > 2) {
            const int fragType = p[2] & 0x3F;
            const char nal[2] = {char((p[0] & 0x81) | (fragType << 1)), char(p[1])};
            return fragmentUnit(p, n, 3, p[2], nal, 2, fragType >= 16 && fragType <= 23, abMarker);
        }
        return h265Nal(p, n, abMarker);
    }

    // Any other codec: the payload as it is.
    if (!checkCap(n))
        return false;
    mabAccessUnit.append(reinterpret_cast<const char *>(p), n);
    return completeWithMarker(abMarker);
}

bool tcRtpDepacketizer::h264Nal(const uchar *p, int n, bool abMarker)
{
    const int type = p[0] & 0x1F;
    if (type == 5) {
        appendParameterSetPrefix();
        appendNal(p, n);
        mbKeyFrameSeen = true;
        // The unit is empty here when appendNal ran into the size cap, and then there is nothing
        // to hand out.
        return abMarker && !mabAccessUnit.isEmpty();
    }
    // SEI, SPS and PPS come before the picture they belong to, so the marker is ignored and the
    // unit stays open. They also open the key frame gate, and because the unit is no longer empty,
    // a following IDR slice gets no stored sets in front.
    if (type >= 6 && type <= 8) {
        appendNal(p, n);
        mbKeyFrameSeen = true;
        return false;
    }
    appendNal(p, n);
    return completeWithMarker(abMarker);
}

bool tcRtpDepacketizer::h265Nal(const uchar *p, int n, bool abMarker)
{
    const int type = (p[0] >> 1) & 0x3F;
    if (type >= 16 && type <= 23) { // IRAP: BLA, IDR, CRA
        appendParameterSetPrefix();
        appendNal(p, n);
        mbKeyFrameSeen = true;
        return abMarker && !mabAccessUnit.isEmpty();
    }
    // VPS, SPS, PPS and prefix SEI: treated like types 6 to 8 in h264Nal, without ending the unit.
    if ((type >= 32 && type <= 34) || type == 39) {
        appendNal(p, n);
        mbKeyFrameSeen = true;
        return false;
    }
    appendNal(p, n);
    return completeWithMarker(abMarker);
}

// Aggregation packet (H.264 STAP-A: one header byte; H.265 AP: two): then 16-bit size + NAL unit,
// repeated. The whole packet is checked first so that a malformed one adds nothing.
bool tcRtpDepacketizer::aggregate(const uchar *p, int n, int anHeaderLen, int anMinNal, tfNalHandler afNal,
                                  bool abMarker)
{
    int count = 0;
    for (int pos = anHeaderLen; pos < n;) {
        if (pos + 2 > n) {
            ++msCounters.mlMalformed;
            return false;
        }
        const int size = be16(p + pos);
        // anMinNal is the codec's NAL header length, so a handler never gets a unit too short for
        // its header.
        if (size < anMinNal || pos + 2 + size > n) {
            ++msCounters.mlMalformed;
            return false;
        }
        pos += 2 + size;
        ++count;
    }
    if (count == 0) {
        ++msCounters.mlMalformed;
        return false;
    }
    bool result = false;
    for (int pos = anHeaderLen, i = 1; pos < n; ++i) {
        const int size = be16(p + pos);
        // Only the last NAL unit sees the marker; otherwise the picture would count as complete
        // while units of the same packet were still to come. The result of that last call is
        // therefore the result of the packet.
        result = (this->*afNal)(p + pos + 2, size, abMarker && i == count);
        pos += 2 + size;
    }
    return result;
}

// Rebuilds a JPEG file from RTP fragments, which carry scan data but no JPEG headers. The first
// fragment (offset 0) writes all the headers, later ones only append. There is no key frame gate,
// since each JPEG decodes on its own, so the marker alone completes the picture.
bool tcRtpDepacketizer::depacketizeJpeg(const uchar *p, int n, bool abMarker)
{
    if (n < 8) {
        ++msCounters.mlMalformed;
        return false;
    }
    const int offset = (p[1] << 16) | (p[2] << 8) | p[3];
    const int type = p[4];
    const int q = p[5];
    // Sizes travel in blocks of 8 pixels: 240 means 1920.
    const int width = p[6] * 8;
    const int height = p[7] * 8;
    int pos = 8;
    int restartInterval = 0;
    // These types carry 4 more header bytes with the restart interval, which moves the tables or
    // the scan data from 8 to 12.
    if (type >= 64 && type <= 127) {
        if (n < 12) {
            ++msCounters.mlMalformed;
            return false;
        }
        restartInterval = be16(p + 8);
        pos = 12;
    }

    if (offset != 0) {
        // A fragment belongs behind what came before it; a gap means a lost packet and the frame is dropped.
        if (!mbJpegStarted || offset != mabAccessUnit.size() - mnJpegScanStart) {
            ++msCounters.mlMalformed;
            clearAccessUnit();
            return false;
        }
        if (!checkCap(n - pos))
            return false;
        mabAccessUnit.append(reinterpret_cast<const char *>(p + pos), n - pos);
        return abMarker;
    }

    // First fragment: collect the quantisation tables before touching the access unit.
    const uchar *tables[4] = {};
    int tableSizes[4] = {};
    int tableCount = 0;
    uchar derivedLuma[64], derivedChroma[64];
    // From 128 on the quantisation tables travel in the packet itself; below that they are
    // computed from q.
    if (q >= 128) {
        if (n - pos < 4) {
            ++msCounters.mlMalformed;
            return false;
        }
        const int precision = p[pos + 1];
        const int length = be16(p + pos + 2);
        pos += 4;
        if (n - pos < length) {
            ++msCounters.mlMalformed;
            return false;
        }
        int used = 0;
        while (used < length) {
            // Bit n of precision tells whether table n has 16-bit values. A precision of 2 means
            // 64 bytes for table 0 and 128 for table 1, so length must be 192. The test for 4
            // tables keeps the writes below inside the arrays.
            const int size = (precision >> tableCount) & 1 ? 128 : 64;
            if (tableCount == 4 || used + size > length) {
                ++msCounters.mlMalformed;
                return false;
            }
            tables[tableCount] = p + pos + used;
            tableSizes[tableCount] = size;
            ++tableCount;
            used += size;
        }
        pos += length;
    } else {
        makeJpegQuantTables(q, derivedLuma, derivedChroma);
        tables[0] = derivedLuma;
        tables[1] = derivedChroma;
        tableSizes[0] = tableSizes[1] = 64;
        tableCount = 2;
    }
    // With a single table, the colour components share table 0 with luma.
    const int chromaTable = tableCount == 1 ? 0 : 1;

    clearAccessUnit();
    QByteArray &out = mabAccessUnit;
    appendBytes(out, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00,
                      0x01, 0x00, 0x00});
    if (restartInterval != 0)
        appendBytes(out, {0xFF, 0xDD, 0x00, 0x04, restartInterval >> 8, restartInterval & 0xFF});
    for (int i = 0; i < tableCount; ++i)
        appendDqt(out, i, tables[i], tableSizes[i]);
    // Baseline frame header with three components. The lowest bit of type picks the luma sampling:
    // 0x22 halves the colour in both directions (4:2:0), 0x21 only horizontally (4:2:2).
    appendBytes(out, {0xFF, 0xC0, 0x00, 0x11, 0x08, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 0x03, 0x01,
                      (type & 1) ? 0x22 : 0x21, 0x00, 0x02, 0x11, chromaTable, 0x03, 0x11, chromaTable});
    appendHuffmanTable(out, kLumDcBits, kLumDcVals, 12, 0, 0);
    appendHuffmanTable(out, kLumAcBits, kLumAcVals, 162, 0, 1);
    appendHuffmanTable(out, kChmDcBits, kChmDcVals, 12, 1, 0);
    appendHuffmanTable(out, kChmAcBits, kChmAcVals, 162, 1, 1);
    appendBytes(out, {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
    // Fragment offsets count scan bytes only, so the header length is kept to compare them. With
    // two 8-bit tables and no restart interval the headers take 623 bytes; after 1400 bytes of
    // scan data the buffer holds 2023 and the next offset must be 1400.
    mnJpegScanStart = out.size();
    mbJpegStarted = true;
    out.append(reinterpret_cast<const char *>(p + pos), n - pos);
    return abMarker;
}

// Writes one DHT segment. Its length counts itself (2), the class and id byte (1), the 16 code
// counts and the values: 162 values give 181. The counts in abBits must add up to anCount, or a
// decoder misreads what follows.
void appendHuffmanTable(QByteArray &aabOut, const uchar abBits[16], const uchar *apValues, int anCount, int anTableId,
                        int anTableClass)
{
    const int len = 19 + anCount;
    appendBytes(aabOut, {0xFF, 0xC4, len >> 8, len & 0xFF, (anTableClass << 4) | anTableId});
    aabOut.append(reinterpret_cast<const char *>(abBits), 16);
    aabOut.append(reinterpret_cast<const char *>(apValues), anCount);
}

// Scales the standard tables by the quality factor, 50 leaving them unchanged. The results are in
// zig-zag order, as a DQT segment stores them. For i = 2 the luma value is entry 8, which is 12: a
// factor of 25 has scale 200 and gives 24, a factor of 75 has scale 50 and gives 6.
void makeJpegQuantTables(int anQ, uchar abLuma[64], uchar abChroma[64])
{
    const int factor = qBound(1, anQ, 99);
    const int scale = factor < 50 ? 5000 / factor : 200 - factor * 2;
    for (int i = 0; i < 64; ++i) {
        // The lower bound matters at high quality: a factor of 99 has scale 2, and 12 would become
        // 0, which is no valid divisor. The upper bound keeps the value in one byte.
        abLuma[i] = uchar(qBound(1, (kLumaQuant[kZigZag[i]] * scale + 50) / 100, 255));
        abChroma[i] = uchar(qBound(1, (kChromaQuant[kZigZag[i]] * scale + 50) / 100, 255));
    }
}

// Leaves only the audio data in the packet, in place. On false the packet is unchanged.
bool stripAudioRtpHeader(QByteArray &aabPacket)
{
    const int n = aabPacket.size();
    const uchar *p = reinterpret_cast<const uchar *>(aabPacket.constData());
    tsRtpHeader h;
    if (!parseRtpHeader(p, n, h))
        return false;
    int header = h.mnPayloadOffset;
    const int end = h.mnPayloadOffset + h.mnPayloadLength;
    // Some payloads begin with a header of their own, known by 7E 7E 01; the fourth byte is its
    // length counted from the first 7E. It is skipped only if that length is below 41 and fits in
    // the payload, otherwise the bytes are kept as audio.
    if (end - header >= 4 && p[header] == 0x7E && p[header + 1] == 0x7E && p[header + 2] == 0x01 &&
        p[header + 3] < 41 && header + p[header + 3] <= end)
        header += p[header + 3];
    // The tail goes first, because end is counted from the old start of the packet. p points into
    // this buffer, so all reading has to be finished by now.
    aabPacket.truncate(end);
    aabPacket.remove(0, header);
    return true;
}

// Reads the parameter sets from an SDP line such as "a=fmtp:96 name=value;name=value" and puts a
// start code before each. A set that the line does not name keeps its old value.
void parseSpropParameterSets(const QString &astrFmtpLine, QByteArray &aabSps, QByteArray &aabPps, QByteArray &aabVps,
                             bool abIsH265)
{
    const int colon = astrFmtpLine.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    const QString rest = astrFmtpLine.mid(colon + 1);
    // The space ends the payload type number; the parameters begin behind it.
    const int space = rest.indexOf(QLatin1Char(' '));
    if (space < 0)
        return;
    const QByteArray start(reinterpret_cast<const char *>(kStartCode), 4);
    const QStringList parts = rest.mid(space + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // Splits at the first equals sign only, since base64 text may itself end in such signs.
        const int eq = part.indexOf(QLatin1Char('='), 1);
        if (eq < 1)
            continue;
        const QString value = part.mid(eq + 1).trimmed();
        if (!abIsH265 && part.contains(QLatin1String("sprop-parameter-sets"), Qt::CaseInsensitive)) {
            // H.264 carries both sets in one value, SPS first and then PPS, split by a comma;
            // items after the second are ignored.
            const QStringList items = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
            if (!items.isEmpty())
                aabSps = start + QByteArray::fromBase64(items.at(0).toLatin1());
            if (items.size() > 1)
                aabPps = start + QByteArray::fromBase64(items.at(1).toLatin1());
            continue;
        }
        if (part.contains(QLatin1String("sprop-pps"), Qt::CaseInsensitive))
            aabPps = start + QByteArray::fromBase64(value.toLatin1());
        else if (part.contains(QLatin1String("sprop-sps"), Qt::CaseInsensitive))
            aabSps = start + QByteArray::fromBase64(value.toLatin1());
        else if (part.contains(QLatin1String("sprop-vps"), Qt::CaseInsensitive))
            aabVps = start + QByteArray::fromBase64(value.toLatin1());
    }
}
