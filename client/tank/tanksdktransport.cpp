/*
 * Sends one XML command to the device library and judges what comes back. askLibrary repeats a
 * query with a larger buffer when needed, cleans the reply and holds it to the XML bounds;
 * replyProblem then checks that the text parses and, on request, that its status is success.
 * Nothing is kept between calls: failures travel in the error text of tsReply, which replyProblem
 * passes on first.
 */
#include "tanksdktransport.h"

#include "dvrnetsdk.h"
#include "tanksdkrequests.h"
#include "tankxmlbounds.h"

#include <QDebug>
#include <QXmlStreamReader>

namespace tnTankSdk {

quint32 lastLibraryError(QString *apText)
{
    const quint32 code = NET_SDK_GetLastError();
    // With a null apText only the code is read; the code written by the message call is dropped.
    if (apText) {
        quint32 textCode = 0;
        const char *text = NET_SDK_GetErrorMsg(&textCode);
        *apText = text ? QString::fromLocal8Bit(text) : QString();
    }
    return code;
}

tsReply askLibrary(int anLogin, const QString &astrCommand, const QString &astrRequestXml)
{
    tsReply out;
    const QByteArray request = astrRequestXml.toUtf8();
    const QByteArray command = astrCommand.toUtf8();
    // Asking again repeats a query only: an edit is never sent twice.
    const bool query = astrCommand.startsWith(QLatin1String("query"), Qt::CaseInsensitive);
    quint32 size = NET_SDK_REPLY_SIZE;
    // At most three asks: the first with the standard size, then up to two with the length the
    // library last told.
    for (int attempt = 0;; ++attempt) {
        QByteArray buffer(int(size), '\0');
        quint32 told = 0;
        const bool ok =
            NET_SDK_TransparentConfig(anLogin, request.constData(), command.constData(), buffer.data(), size, &told) != 0;
        if (!ok || told == 0) {
            QString text;
            const quint32 code = lastLibraryError(&text);
            qDebug().noquote() << QStringLiteral("\"%1\" returned %2 %3").arg(astrCommand).arg(code).arg(text);
            out.error = !ok ? QStringLiteral("error %1%2").arg(code).arg(text.isEmpty() ? QString() : QStringLiteral(": ") + text)
                            : QStringLiteral("no reply");
            // A call that succeeded without a reply still counts as sent, although error says "no
            // reply".
            out.sent = ok;
            return out;
        }
        if (told <= size) {
            out.length = told;
            out.text = cleanReply(buffer, told);
            break;
        }
        if (!query || told > kMaxReplyBytes || attempt >= 2) {
            if (told > kMaxReplyBytes)
                out.error = QStringLiteral("reply of %1 bytes is over the bound of %2 bytes").arg(told).arg(kMaxReplyBytes);
            else if (attempt > 0)
                out.error = QStringLiteral("reply grew from %1 to %2 bytes between asks").arg(size).arg(told);
            else
                out.error = QStringLiteral("reply of %1 bytes does not fit in %2").arg(told).arg(size);
            qWarning().noquote() << "tcTankSDK:" << astrCommand << out.error;
            return out;
        }
        // Reached only with told within kMaxReplyBytes, so the next buffer size fits an int.
        size = told; // the whole length: asked again with room for it
    }
    tcTankXmlBounds bounds(kMaxReplyBytes);
    if (bounds.check(out.text) != tcTankXmlBounds::eWithin) {
        out.error = bounds.errorText();
        qWarning().noquote() << "tcTankSDK:" << astrCommand << "reply refused:" << out.error;
        // The refused text is dropped so that no caller can parse it.
        out.text.clear();
        out.length = 0;
        return out;
    }
    out.sent = true;
    return out;
}

QString replyProblem(const tsReply &aReply, bool abStatus)
{
    if (!aReply.error.isEmpty())
        return aReply.error;
    QXmlStreamReader r(aReply.text);
    QString status;
    bool statusSeen = false;
    // Reads to the end even after the status is found, so a document broken or cut further on is
    // still noticed. Only the first status element counts.
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement && !statusSeen &&
            r.name().compare(QLatin1String("status"), Qt::CaseInsensitive) == 0) {
            statusSeen = true;
            status = r.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        }
    }
    if (r.hasError())
        return QStringLiteral("reply is not well-formed XML (%1)").arg(r.errorString());
    // A reply without a status element passes even with abStatus.
    if (abStatus && statusSeen && status.compare(QLatin1String("success"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("the recorder answered \"%1\"").arg(status);
    return QString();
}

} // namespace tnTankSdk
