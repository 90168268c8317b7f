#pragma once
// The channel query of a recorder through the device library, apart from the login object so
// that it can run on a worker thread: the catalogues it is asked to fetch (schedules, alarm
// outputs, alarm sounds), the channel list with each channel's capabilities, and the presets of
// every PTZ channel. A command that fails or comes back unreadable fails the whole answer: no
// channel is given then. Touches nothing but the query record and the library.
#include "tankrecords.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

struct tsTankChannelQuery
{
    int login = -1;
    bool askSchedules = false;  // the catalogues to fetch
    bool askAlarmOuts = false;
    bool askAlarmAudio = false;

    QStringList schedules;  // id\name
    QStringList alarmOuts;  // id\name\device id\device description
    QStringList alarmAudio; // id\name
    QList<tnTank::tsChannelInfo> channels;
    QHash<QString, QStringList> presets; // index\name by PTZ channel id
    QString failed;                      // the first command that could not be read, and why
};

namespace tnTankSdk {

void runChannelQuery(tsTankChannelQuery &arQuery);

} // namespace tnTankSdk
