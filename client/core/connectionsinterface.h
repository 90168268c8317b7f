#pragma once
// What the node model needs of the connection manager; the manager implements it.
#include "noderecords.h"
#include "recordingsearch.h"

#include <QSharedPointer>
#include <QString>

class HttpConnection;
class RTSPStreamer;
class VideoViewer;
typedef QSharedPointer<RTSPStreamer> tpRTSPStreamer;

class tcConnectionsInterface
{
public:
    virtual ~tcConnectionsInterface() = default;

    // Whether the connection registered under the node name is active; false without one.
    virtual bool isActive(const QString &astrNodeName) const = 0;
    // Hands the request to the recording search of the node's connection.
    virtual void searchHost(const QString &astrNodeName, tpSearchReq apRequest) = 0;
    // The running stream worker of the same node, site, channel, port and stream, or a new one;
    // the viewer is attached to it.
    virtual tpRTSPStreamer getStreamer(const RtspStreamRecord &aRecord, QSharedPointer<HttpConnection> apConnection,
                                       VideoViewer *apViewer, bool abFlag) = 0;
    // The connection registered under the node name, null when there is none.
    virtual QSharedPointer<HttpConnection> getConnection(const QString &astrNodeName) const = 0;
    // A connection reports its node connected or not (and whether it retries); nothing by default.
    virtual void setConnected(const QString &astrNodeName, bool abConnected, bool abRetry)
    {
        Q_UNUSED(astrNodeName)
        Q_UNUSED(abConnected)
        Q_UNUSED(abRetry)
    }
};
