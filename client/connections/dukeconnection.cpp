/*
 * Connects to a recorder in two requests, first for its RTSP port and then for its channel titles.
 * mnDukeState carries the sequence: tryConnect() sends the first request, and
 * slot_onNetworkReply() parses each good reply by the current state and moves on. A reply without
 * titles, or an error that is not being resent, sets the state back to 0, so the next tryConnect()
 * begins again with the port. The parsers leave their error text in mstrError.
 */
#include "dukeconnection.h"

#include "dvrecorder.h"
#include "mutexlocker.h"

#include <QRegularExpression>

DukeConnection::DukeConnection(tpNetNode apNode) : DVConnection(std::move(apNode)) {}

void DukeConnection::tryConnect(bool abRetry)
{
    // A sequence under way or already completed is left alone, so repeated retries do not restart
    // it.
    if (mnDukeState != 0)
        return;
    HttpConnection::tryConnect(abRetry);
    mnDukeState = 1;
    sendHTTPCmd(QStringLiteral("cgi-bin/configManager.cgi?action=getConfig&name=RTSP"));
}

void DukeConnection::requestChannelTitles()
{
    // The state changes before the request is sent, because the reply is interpreted by the state
    // and not by the request it belongs to.
    mnDukeState = 2;
    sendHTTPCmd(QStringLiteral("cgi-bin/configManager.cgi?action=getConfig&name=ChannelTitle"));
}

void DukeConnection::disConnect()
{
    // Back to 0, or the guard in tryConnect() would block a later connection.
    mnDukeState = 0;
    HttpConnection::disConnect();
}

// Active covers the two requests under way as well; connected needs the titles to have arrived.
bool DukeConnection::isActive() const { return mnDukeState != 0; }
bool DukeConnection::isConnected() const { return mnDukeState == 3; }

void DukeConnection::requestSnapshot(tsSnapshotRequest)
{
    qWarning() << "Duke: Attempted to send snapshot command (not implemented)";
}

void DukeConnection::sendPtzCommand(int, int, int, ePTZCmd, int, int)
{
    qWarning() << "Duke: Attempted to send PTZ command (not implemented)";
}

void DukeConnection::slot_onNetworkReply(QNetworkReply *apReply)
{
    QString titleError;
    if (apReply->error() == QNetworkReply::NoError && meState != eHttpDisconnected) {
        if (mnDukeState == 1) {
            const int port = parseGetRtspPort(apReply->readAll());
            // A reply without a usable port keeps the configured one.
            if (port != 0 && mpNode)
                mpNode->setRtspPort(port);
            // The titles are requested even when the port was unusable, since the configured port
            // then still applies.
            requestChannelTitles();
        } else if (mnDukeState == 2) {
            const QMap<int, tpVideoNode> channels = parseGetChannels(apReply->readAll());
            if (!channels.isEmpty()) {
                if (const auto recorder = qSharedPointerDynamicCast<DVRecorder>(mpNode)) {
                    QMap<int, tpDVChannel> map;
                    for (auto it = channels.cbegin(); it != channels.cend(); ++it)
                        map.insert(it.key(), qSharedPointerCast<DVChannel>(it.value()));
                    // Stored before the signals, so that a listener finds the channels already in
                    // the recorder.
                    recorder->setChannels(map);
                }
                emit sig_maxChannels(channels.size());
                mnDukeState = 3;
                LOG_SIG << this << "slot_onNetworkReply" << "DukeConnection::sig_connected";
                emit sig_connected();
            } else {
                // The recorder's stored channels stay; the sequence starts over on the next retry.
                titleError = mstrError;
                mstrError.clear();
                mnDukeState = 0;
            }
        }
    }
    const bool failed = apReply->error() != QNetworkReply::NoError;
    HttpConnection::slot_onNetworkReply(apReply);
    // After an error that is not being answered by a resend, the next retry starts over.
    if (failed && meState != eHttpCommandPosted)
        mnDukeState = 0;
    // Reported with the state already at 0, so a listener that retries at once gets past the guard
    // in tryConnect().
    if (!titleError.isEmpty())
        reportConnError(titleError);
}

int DukeConnection::parseGetRtspPort(const QByteArray &aabBody)
{
    mstrError.clear();
    const QString prefix = QStringLiteral("table.RTSP.Port=");
    int port = 0;
    for (const QByteArray &raw : aabBody.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.startsWith(prefix))
            continue;
        bool ok = false;
        const int n = line.section(QLatin1Char('='), 1).toInt(&ok);
        // "table.RTSP.Port=554" gives 554, while 0, 70000 or a word gives 0. The first matching
        // line decides, even if its value is unusable.
        port = ok && n > 0 && n <= 65535 ? n : 0;
        break;
    }
    if (port == 0) {
        mstrError = QStringLiteral("getConfig:RTSP bad response");
        qWarning() << "Error:" << this << "parseGetRtspPort" << mstrError;
    }
    return port;
}

QMap<int, tpVideoNode> DukeConnection::parseGetChannels(const QByteArray &aabBody)
{
    mstrError.clear();
    static const QRegularExpression re(QStringLiteral("^table\\.ChannelTitle\\[(\\d{1,3})\\]\\.Name=(.*)$"));
    QMap<int, tpVideoNode> result;
    const QString owner = nodeName();
    for (const QByteArray &raw : aabBody.split('\n')) {
        QString line = QString::fromUtf8(raw);
        // Only the carriage return is cut, not all white space as in parseGetRtspPort(), so spaces
        // in a title survive.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QRegularExpressionMatch m = re.match(line);
        if (!m.hasMatch())
            continue;
        // The recorder counts from 0: "table.ChannelTitle[0].Name=Door" becomes channel 1 with the
        // title Door.
        const int channel = m.captured(1).toInt() + 1;
        if (!tsChInfo::isValidChannel(channel))
            continue;
        auto ch = QSharedPointer<DVChannel>::create(m.captured(2), channel, owner);
        ch->setEnabled(true);
        // If an index appears twice, the later line replaces the earlier one. An empty title still
        // makes a channel.
        result.insert(channel, ch);
    }
    if (result.isEmpty()) {
        mstrError = QStringLiteral("getConfig:ChannelTitle bad or empty response");
        qWarning() << "Error:" << this << "parseGetChannels" << mstrError;
    }
    return result;
}
