/*
 * Holds the few functions behind the tank value records: counting polygon corners, giving a stream
 * its values before parsing, and registering the records with Qt's meta-type system.
 * registerMetaTypes has to run before the records travel through queued signals.
 */
#include "tankrecords.h"

namespace tnTank {

int cornerCount(const tsIntrusionArea &aArea)
{
    int n = 0;
    // The bound is tested first, so a full polygon of 8 corners never reads points[8]. With
    // corners (0,0), (5,0), (-1,-1), (7,7) the result is 2: later corners are ignored.
    while (n < 8 && aArea.points[n].first >= 0 && aArea.points[n].second >= 0)
        ++n;
    return n;
}

tsStreamConfig parsedStreamDefaults()
{
    // Differs from the record's own zero defaults: -1 marks numbers not yet read. Bitrate type and
    // quality start at 0, which is also a real value.
    tsStreamConfig c;
    c.channel = -1;
    c.width = -1;
    c.height = -1;
    c.frameRate = -1;
    c.bitrateType = 0;
    c.maxBitrate = -1;
    c.encoding = eEncH265;
    c.gop = -1;
    c.quality = 0;
    return c;
}

void registerMetaTypes()
{
    // Qt finds a queued argument's type by its name as text, so each string must match the
    // spelling used in the signal declarations.
    qRegisterMetaType<tnTank::teVidEncoding>("tnTank::teVidEncoding");
    qRegisterMetaType<tnTank::teAnalyticsType>("tnTank::teAnalyticsType");
    qRegisterMetaType<tnTank::tsTriggerLinks>("tnTank::tsTriggerLinks");
    qRegisterMetaType<tnTank::tsIntrusionCfg>("tnTank::tsIntrusionCfg");
    qRegisterMetaType<tnTank::tsTripwireCfg>("tnTank::tsTripwireCfg");
    qRegisterMetaType<tnTank::tsLPRInfo>("tnTank::tsLPRInfo");
    qRegisterMetaType<tnTank::tsVFDInfo>("tnTank::tsVFDInfo");
    qRegisterMetaType<tnTank::tsChannelInfo>("tnTank::tsChannelInfo");
    qRegisterMetaType<tnTank::tsChannelStatus>("tnTank::tsChannelStatus");
    qRegisterMetaType<tnTank::tsUserData>("tnTank::tsUserData");
    qRegisterMetaType<tnTank::tsUserGroup>("tnTank::tsUserGroup");
    qRegisterMetaType<tnTank::tsResolutionCap>("tnTank::tsResolutionCap");
    qRegisterMetaType<tnTank::tsStreamCaps>("tnTank::tsStreamCaps");
    qRegisterMetaType<tnTank::tsStreamConfig>("tnTank::tsStreamConfig");
    qRegisterMetaType<tnTank::tsImageConfig>("tnTank::tsImageConfig");
    qRegisterMetaType<QList<tnTank::tsChannelInfo>>("QList<tnTank::tsChannelInfo>");
    qRegisterMetaType<QList<tnTank::tsUserData>>("QList<tnTank::tsUserData>");
    qRegisterMetaType<QHash<QString, tnTank::tsUserData>>("QHash<QString,tnTank::tsUserData>");
    qRegisterMetaType<QHash<QString, tnTank::tsUserGroup>>("QHash<QString,tnTank::tsUserGroup>");
    qRegisterMetaType<QVector<tnTank::tsChannelStatus>>("QVector<tnTank::tsChannelStatus>");
}

} // namespace tnTank
