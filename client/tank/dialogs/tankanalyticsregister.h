#pragma once
// Makes a tank recorder's "Analytics" action open the analytics dialog.

void registerTankAnalyticsDialog();
