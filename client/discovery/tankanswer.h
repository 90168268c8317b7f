#pragma once
// The tank family's "MHED" records: the search probe and the reading of an answer.
#include <QByteArray>

#include "sitedata.h"

namespace tank_locate {

constexpr quint16 kPort = 23456;
constexpr int kProbeSize = 140;
constexpr int kMinAnswerSize = 240;
constexpr char kProbeGroup[] = "234.55.55.55";
constexpr char kAnswerGroup[] = "234.55.55.56";

QByteArray probe();

// The record of an answer, or null when the answer is not one to list.
// In tank-only mode IP cameras are listed too, but only devices with the maker's MAC prefix.
tpSiteData parseAnswer(const QByteArray &aDatagram, bool abTankOnly);

} // namespace tank_locate
