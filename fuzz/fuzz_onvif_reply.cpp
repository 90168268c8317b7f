// libFuzzer entry for the ONVIF SOAP reply reader and the durations read from reply values. The
// input's first line names the operation and, after a '/', the item read one by one
// ("GetProfiles/Profiles"); the rest is the reply. It is read as the connection reads it
// (flattened, with attributes), then bare; every value is also read as a duration.
// Seeds: fuzz/seeds_onvif (the tables of the reply and duration tests).
#include "onvifduration.h"
#include "onvifreply.h"

#include <QtGlobal>
#include <cstdint>

namespace {
const QDateTime kFrom(QDate(2024, 1, 31), QTime(10, 0), Qt::UTC);
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray abInput(reinterpret_cast<const char *>(data), int(size));
    const int nLine = abInput.indexOf('\n');
    const QString strHead = QString::fromUtf8(abInput.left(qMax(nLine, 0)));
    const QByteArray abReply = abInput.mid(nLine + 1);
    const int nSlash = strHead.indexOf(QLatin1Char('/'));
    const QString strOperation = nSlash < 0 ? strHead : strHead.left(nSlash);
    const QString strItem = nSlash < 0 ? QString() : strHead.mid(nSlash + 1);

    using R = tcOnvifReplyReader;
    tcOnvifReplyReader reader;
    for (const bool bFull : {true, false}) {
        tmOnvifReply map = reader.parseEnvelope(abReply, strOperation, strItem, bFull, bFull, true);
        // Each item read moves on through the reply, so the items end.
        while (!map.isEmpty()) {
            for (const QString &strValue : map) {
                const tnOnvif::tsDuration d = tnOnvif::parseDuration(strValue);
                tnOnvif::addDuration(d, kFrom);
                tnOnvif::isZeroDuration(d);
            }
            double dMin = 0, dMax = 0;
            R::responseRange(map, R::parts({"Range"}), dMin, dMax);
            R::responseAttribute(map, R::parts({"Profiles", "token"}));
            R::responseMatches(map, R::parts({"Encoding"}), QStringLiteral("H264"));
            if (strItem.isEmpty())
                break;
            map = reader.parseEnvelope(QByteArray(), strOperation, strItem, bFull, bFull, false);
        }
    }
    if (reader.counters().mlDocuments != 2)
        __builtin_trap();
    return 0;
}
