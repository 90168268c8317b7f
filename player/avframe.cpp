/*
 * Supplies the readable names of format codes and stream types for log lines, and registers the
 * frame pointer type with Qt so that queued signals can carry it.
 */
#include "avframe.h"

QString recordFormatName(int anFormat)
{
    switch (anFormat) {
    case eFmtUnknown: return QStringLiteral("Unknown");
    case eFmtH264: return QStringLiteral("H264");
    case eFmtH264Packets: return QStringLiteral("H264 Packets");
    case eFmtMJPEG: return QStringLiteral("MJPEG");
    case eFmtMJPEGPackets: return QStringLiteral("MJPEG Packets");
    case eFmtMPEG4: return QStringLiteral("MPEG 4");
    // Differs from the video counterpart only by its lower-case spelling, so the two unknown codes
    // can be told apart in a log.
    case eFmtUnknownAudio: return QStringLiteral("unknown");
    case eFmtSPCM16: return QStringLiteral("SPCM16");
    case eFmtG711: return QStringLiteral("G711-64k");
    case eFmtG711Alaw: return QStringLiteral("G711-64k-Alaw");
    case eFmtG711Ulaw: return QStringLiteral("G711-64k-ulaw");
    case eFmtG723_6k3: return QStringLiteral("G723-6k3");
    case eFmtG723_5k3: return QStringLiteral("G723-5k3");
    case eFmtG726_16k: return QStringLiteral("G726-16k");
    case eFmtG726_32k: return QStringLiteral("G726-32k");
    case eFmtG726Var32k: return QStringLiteral("G726-var-32k");
    case eFmtG726VarII32k: return QStringLiteral("G726-varII-32k");
    case eFmtH726VarIII16k: return QStringLiteral("H726-varIII-16k");
    case eFmtG729_8k: return QStringLiteral("G729-8k");
    case eFmtG726_24k: return QStringLiteral("G726-24k");
    case eFmtHEVC: return QStringLiteral("HEVC");
    case eFmtHEVCPackets: return QStringLiteral("HEVC Packets");
    case eFmtG711Alaw16k: return QStringLiteral("G711-64k-Alaw-16kHz");
    case eFmtObjectMetadata: return QStringLiteral("Object Metadata");
    default: return QStringLiteral("INVALID");
    }
}

void registerAVFrameType()
{
    // Once: registering again writes Qt's type registry while decoding threads read it.
    static const int id = qRegisterMetaType<tpAVFrame>("tpAVFrame");
    // The id itself is not needed; initialising the static does the registration, once even when
    // several threads call at the same time.
    Q_UNUSED(id);
}

// Unlisted numbers are kept in the text, so a log still shows which value arrived.
QString tcStreamIdentifier::typeName(int anType)
{
    switch (anType) {
    case 1: return QStringLiteral("Live");
    case 2: return QStringLiteral("Server Playback");
    case 3: return QStringLiteral("Remote Playback");
    case 4: return QStringLiteral("Server Export");
    case 5: return QStringLiteral("Export");
    default: return QStringLiteral("Error: unknown stream type [%1]").arg(anType);
    }
}

// An identifier left at its defaults reads "Sid -1:-1:-1 [Error: unknown stream type [0]]",
// because type 0 has no name of its own.
QString tcStreamIdentifier::toString() const
{
    return QStringLiteral("Sid %1:%2:%3 [%4]").arg(SiteIdx).arg(ChannelIdx).arg(StreamIdx).arg(typeName(StreamType));
}
