#pragma once
// The device-library stand-in seeded with one recorder, and a settings database
// naming the NAT-traversal host its QR-code logins go through.
#include "appglobals.h"
#include "cqldb.h"
#include "sdkstandin.h"
#include "tanksdk.h"

struct tsSdkStandInRig
{
    explicit tsSdkStandInRig(const tnSdkStandIn::tsRecorder &aRecorder,
                             const QString &astrNat = QStringLiteral("nat.example.test"))
        : mpSaved(gpSettingsDb)
    {
        tnSdkStandIn::reset();
        tnSdkStandIn::addRecorder(aRecorder);
        tnSdkStandIn::setNatHost(astrNat);
        mDb.setValue(tcTankSDK::kNatHostKey, astrNat);
        gpSettingsDb = &mDb;
    }
    ~tsSdkStandInRig() { gpSettingsDb = mpSaved; }
    CqlDb mDb;
    CqlDb *mpSaved;
};
