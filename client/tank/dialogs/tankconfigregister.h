#pragma once
// Hands the site configuration dialog to tank recorders' "Configure" action.
void registerTankConfigDialog();
