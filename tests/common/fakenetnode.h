/*
 * Answers the NetNode queries from public fields, so a changed field shows in the next call. The
 * session id is the one piece of state the node changes itself, in setSessionID.
 */
#pragma once
// A device node for stream tests: family key, type name, stream address and
// session-id sharing are set by the test.
#include "netnode.h"

#include <QList>
#include <QPair>

class tcFakeNetNode : public NetNode
{
    Q_OBJECT
public:
    // Leaves type, series and address empty; the defaults such as "N/A" come from make() only.
    explicit tcFakeNetNode(const QString &astrName = QStringLiteral("node"), const tsHostInfo &aHost = tsHostInfo())
        : NetNode(astrName, aHost)
    {
    }

    // A node in its shared pointer.
    static QSharedPointer<tcFakeNetNode> make(const QString &astrSeries = QStringLiteral("N/A"),
                                              const QString &astrType = QStringLiteral("IP Camera"),
                                              const QString &astrUrl = QString());

    QString typeName() const override { return mstrType; }
    QString series() const override { return mstrSeries; }
    bool rtpSeqRestartsOnPlay() const override { return mbSeqRestarts; }
    // Tied to the series key, compared with case: "Eric" would give false.
    bool usesGetParamControl() const override { return mstrSeries == QLatin1String("eric"); }
    // Ignores every argument, so all channels and streams share one address.
    QString streamUrl(int, int, const QString &, bool, bool, const PlayTimes &) const override { return mstrUrl; }
    int setSessionID(int anSessionId, const QString &astrStream) override;
    tpVideoNode videoNode(int, int) override { return {}; }
    QMap<int, tpVideoNode> channels() const override { return {}; }
    int channelCount() const override { return 1; }
    QList<tsStreamRef> streamChoices() const override { return {}; }

    QString mstrType;
    QString mstrSeries;
    QString mstrUrl;
    bool mbSeqRestarts = false;
    int mnStoredSession = 0;
    // Holds every call in order, including those with 0 that clear the id.
    QList<QPair<int, QString>> mlSessionCalls;
};
