#pragma once
// What a stream needs of the SDK stream client that plays QR-code tank
// recorders. The tank library provides the implementation (tcHxSeriesQRClient)
// and registers a factory for it; without one such streams stay idle.
#include "netnode.h"
#include "playtimes.h"

#include <QObject>
#include <functional>

class tcRTSPStream;

class tcP2PStreamClient : public QObject
{
    Q_OBJECT
public:
    explicit tcP2PStreamClient(QObject *apParent = nullptr) : QObject(apParent) {}
    ~tcP2PStreamClient() override = default;

    virtual void startLive(int aiUnused, int aiChannel, bool abHighRes) = 0;
    virtual void startPlayback(const PlayTimes &aTimes, int aiChannel, bool abHighRes) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void setSpeed(int aiSpeed) = 0;
    virtual void switchStream() = 0;
    virtual void stop(bool abLive, bool abAll) = 0;
    // Time of the last video frame, ms since the epoch.
    virtual qint64 lastFrameMs() const = 0;

    using tfFactory = std::function<tcP2PStreamClient *(tcRTSPStream *apOwner, const tpNetNode &apNode)>;
    static void setFactory(const tfFactory &afFactory);
    // A new client without parent, or null when no factory is registered.
    static tcP2PStreamClient *create(tcRTSPStream *apOwner, const tpNetNode &apNode);
};
