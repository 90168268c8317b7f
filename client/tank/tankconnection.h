#pragma once
// Connection of a tank-family recorder (its XML command set comes later).
#include "dvconnection.h"

class TankConnection : public DVConnection
{
    Q_OBJECT
public:
    explicit TankConnection(tpNetNode apNode);

public slots:
    void requestSnapshot(tsSnapshotRequest aRequest) override;
    void sendPtzCommand(int anSite, int anChannel, int anFlag, ePTZCmd aeCommand, int anSpeed,
                        int anPreset) override;
};
