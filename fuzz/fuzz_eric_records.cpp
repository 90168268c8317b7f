// libFuzzer entry for the replies of eric command records, read in sequence as a session reads
// them. The input is a flags byte, then steps: a sub-command byte (0xff keeps the one the replies
// left), a 16-bit big-endian length and the reply record. Each step builds the request of its
// sub-command, as the session does, then reads the reply: a clock offset or stream choice that a
// reply sets reaches the next request. Flags: 1 playback, 2 export session, 4 snapshots pending,
// 8 another family, 16 sub stream, 32 no key, 64 a day search pending, 128 export pending.
// Seeds: fuzz/seeds_eric (the reply table of the tests).
#include "ericrecords.h"
#include "quietinit.h"

#include <QDateTime>
#include <QtGlobal>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int nFlags = data[0];
    tcEricCommands e;
    e.setKey(nFlags & 32 ? QByteArray() : QByteArray::fromHex("0102030405060708090a0b0c0d0e0f"));
    e.mfnNowSecs = [] { return qint64(1700000000); };
    e.mfnPendingSearch = [nFlags](int, QDate *apDate) {
        *apDate = QDate(2024, 3, 10);
        return (nFlags & 64) != 0;
    };
    tsEricSessionState &s = e.state();
    s.mbPlayback = nFlags & 1;
    s.mbExportSession = nFlags & 2;
    s.mbSnapshotsPending = nFlags & 4;
    s.mbEricSeries = !(nFlags & 8);
    s.mstrStreamId = nFlags & 16 ? QStringLiteral("2") : QStringLiteral("1");
    s.mbExportPending = nFlags & 128;
    s.mlClipStartMs = Q_INT64_C(1699990000000);
    s.mlPlaybackBaseMs = s.mlClipStartMs;
    s.mlExportEndMs = s.mlClipStartMs + 600000;
    s.mlSnapshotMs = s.mlClipStartMs + 1000;

    for (size_t n = 1; n + 3 <= size;) {
        if (data[n] != 0xff)
            s.meGetState = data[n] % (eGetParam_GetKeyFrame + 1);
        const size_t nLength = qMin<size_t>((size_t(data[n + 1]) << 8) | data[n + 2], size - n - 3);
        QByteArray abRx(reinterpret_cast<const char *>(data + n + 3), int(nLength));
        n += 3 + nLength;
        QByteArray abBody;
        QString strType;
        e.buildGetParamBody(abBody, strType);
        const int nNext = e.processGetParamRsp(abRx);
        if (nNext != tnEric::eNextGetParam && nNext != tnEric::eNextPlay && nNext != tnEric::eNextTeardown &&
            nNext != tnEric::eNextKeepAlive)
            __builtin_trap();
        s.meRtspState = nNext;
    }
    return 0;
}
