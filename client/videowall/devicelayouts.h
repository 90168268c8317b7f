#pragma once
// Ready-made layouts for a new recorder or server: its channels (and its sites'
// channels) in square grids of at most 16 tiles, named after the device.
#include "layoutrecord.h"

#include <QSharedPointer>
#include <QString>
#include <functional>

class CqlDb;
class CQServer;
class CQSite;
class DVRecorder;
class NetNode;

// Where the layouts go: the layout manager, or the settings database directly.
class tcDeviceLayoutTarget
{
public:
    virtual ~tcDeviceLayoutTarget() = default;
    // A square layout of one page and only its base grid; false when the name is stored.
    virtual bool createLayout(const QString &astrName, int anSize) = 0;
    virtual tpLayoutRecord layoutByName(const QString &astrName) const = 0;
    // Lists the new layout (the layouts tree); nothing by default.
    virtual void addLayoutItem(const tpLayoutRecord &apLayout) { Q_UNUSED(apLayout) }
    virtual bool saveLayout(const tpLayoutRecord &apLayout) = 0;
};

// The settings database as the target: its layouts map and "LayoutsTable".
class tcDbLayoutTarget : public tcDeviceLayoutTarget
{
public:
    explicit tcDbLayoutTarget(CqlDb &arDb, std::function<void(const tpLayoutRecord &)> afAddItem = nullptr);
    bool createLayout(const QString &astrName, int anSize) override;
    tpLayoutRecord layoutByName(const QString &astrName) const override;
    void addLayoutItem(const tpLayoutRecord &apLayout) override;
    bool saveLayout(const tpLayoutRecord &apLayout) override;

private:
    CqlDb &mrDb;
    std::function<void(const tpLayoutRecord &)> mfAddItem;
};

namespace tnDeviceLayouts {
constexpr int kGroupSize = 16;
// The smallest whole number whose square holds the count (1 for 0 or 1).
int gridSize(int anCount);
// By type: a server or a recorder; any other node makes nothing (warning, false).
bool make(tcDeviceLayoutTarget &arTarget, const QSharedPointer<NetNode> &apNode);
bool makeRecorderLayouts(tcDeviceLayoutTarget &arTarget, const QSharedPointer<DVRecorder> &apRecorder);
bool makeServerLayouts(tcDeviceLayoutTarget &arTarget, const QSharedPointer<CQServer> &apServer);
bool makeSiteLayouts(tcDeviceLayoutTarget &arTarget, const QSharedPointer<CQServer> &apServer,
                     const QSharedPointer<CQSite> &apSite);
} // namespace tnDeviceLayouts
