#pragma once
// The parts of the main window that later subsystems build: the playback
// controller, the dome control dock and the sequence manager. The window holds
// them through these interfaces; each subsystem registers a maker.
#include <QDateTime>
#include <QMap>
#include <QSharedPointer>
#include <QWidget>
#include <functional>

class HttpConnection;
class LayoutRecord;
class QDockWidget;
class QTimer;
class VideoNode;

class tcPlayControllerPart
{
public:
    virtual ~tcPlayControllerPart() = default;
    virtual QObject *object() = 0; // carries the controller's signals and slots
    virtual bool isActive() const = 0;
    // The operator paused the playing wall.
    virtual bool isPaused() const = 0;
    virtual void startPlayback(const QDateTime &adtTime, bool abFlag) = 0;
    virtual void stopPlayback() = 0;
    virtual void jumpToTime(int aiSeconds) = 0;
    virtual int pendingSearches() const = 0;
    virtual int playedNodeCount() const = 0;
    // The played set: channel uuid to channel; the thumbnail search narrows it to one channel.
    virtual QMap<QString, QSharedPointer<VideoNode>> playedNodes() const = 0;
    virtual void setPlayedNodes(const QMap<QString, QSharedPointer<VideoNode>> &amNodes) = 0;
    // Runs the playback date dialog; true when accepted, with the chosen time and its record bar.
    virtual bool runDateDialog(QWidget *apParent, const QSharedPointer<LayoutRecord> &apLayout, QDateTime &arTime,
                               QByteArray &arBar) = 0;
};

class tcDomeDockPart
{
public:
    virtual ~tcDomeDockPart() = default;
    virtual QDockWidget *widget() = 0;
    virtual void setTarget(const QSharedPointer<HttpConnection> &apConnection, int aiSite, int aiChannel,
                           bool abFlag) = 0;
    virtual bool hasTarget() const = 0;
    virtual void setFloatingMargins(bool abRight) = 0;
    // The device was deleted: it is no longer steered and its running tours end.
    virtual void nodeRemoved(const QString &astrName) = 0;
    // The device was edited: its tours follow a new name (a running one ends), and a target
    // steers its new connection.
    virtual void nodeReplaced(const QString &astrOldName, const QSharedPointer<HttpConnection> &apConnection) = 0;
};

class tcSequencePart
{
public:
    virtual ~tcSequencePart() = default;
    virtual bool isRunning() const = 0;
    virtual void stopSequence() = 0;
    virtual void renameLayout(const QString &astrOld, const QString &astrNew) = 0;
    // Runs the sequence editor on the named sequence (empty: a new one).
    virtual void openEditor(const QString &astrName) = 0;
};

struct tsWindowPartMakers {
    std::function<tcPlayControllerPart *(QWidget *apWindow)> playController;
    std::function<tcDomeDockPart *(QWidget *apWindow)> domeDock;
    std::function<tcSequencePart *(QWidget *apWindow)> sequences;
};

// The makers registered by the subsystems linked into the program (none yet).
tsWindowPartMakers &windowPartMakers();
