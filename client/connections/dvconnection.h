#pragma once
// The base of the recorder families' connections, and the family factory.
#include "httpconnection.h"

#include <functional>

class DVConnection : public HttpConnection
{
    Q_OBJECT
public:
    explicit DVConnection(tpNetNode apNode);

    // The family's new connection for a recorder node (deleted later when released),
    // or null when the node's family key names no family with a connection.
    static QSharedPointer<DVConnection> create(tpNetNode apNode);

    // Families that live above this library register their connection class here.
    typedef std::function<DVConnection *(const tpNetNode &)> tfConnectionCreator;
    static void registerFamilyConnection(int anFamily, tfConnectionCreator afCreate);

public slots:
    // Recorder families without recording search ignore searches.
    void startSearch(tpSearchReq apSearch) override;

signals:
    void sig_maxChannels(int anChannels);
    void sig_channelName(int anChannel, QString astrName);
};

typedef QSharedPointer<DVConnection> tpDVConnection;
