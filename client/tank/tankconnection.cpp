#include "tankconnection.h"

TankConnection::TankConnection(tpNetNode apNode) : DVConnection(std::move(apNode))
{
    // Tank recorders get one more resend with the password-hashing Digest form.
    mbAuthRetried = false;
}

void TankConnection::requestSnapshot(tsSnapshotRequest)
{
    qWarning() << "Tank: Attempted to send snapshot command (not implemented)";
}

void TankConnection::sendPtzCommand(int, int, int, ePTZCmd, int, int)
{
    qWarning() << "Tank: Attempted to send PTZ command (not implemented)";
}
