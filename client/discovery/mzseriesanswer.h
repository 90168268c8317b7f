#pragma once
// The MzSeries broadcast query and the reading of an answer.
#include <QByteArray>
#include <QStringList>

#include "sitedata.h"

namespace mzseries_locate {

constexpr quint16 kPortA = 8300;
constexpr quint16 kPortB = 8301;
constexpr int kAnswerSize = 942;

QByteArray query();

// Model-series codes, longer ones before the shorter codes they contain.
const QStringList &modelSeries();

// The record of an answer, or null when it is not a valid one.
tpSiteData parseAnswer(const QByteArray &aDatagram, const QStringList &alModelSeries = modelSeries());

} // namespace mzseries_locate
