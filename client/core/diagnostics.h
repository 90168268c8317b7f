/*
 * Declares the object counters, which classes call by name when an instance is made or destroyed,
 * and the message functions that the diagnostics dialog reads on each refresh.
 */
#pragma once
// Process-wide counts of living objects by class name.
#include <QHash>
#include <QString>
#include <QStringList>

namespace tnDiagnostics {

void objectCreated(const QString &astrClassName);
void objectDestroyed(const QString &astrClassName);
QHash<QString, int> objectCounts();
int objectCount(const QString &astrClassName);

QStringList messages(int anMask);
void log(int anCategory, const QString &astrText);

void setCategoryBits(int anBits);
void clearCategoryBits(int anBits);
void setCategoryMask(int anMask);
int categoryMask();

bool startup();
void shutdown();

} // namespace tnDiagnostics
