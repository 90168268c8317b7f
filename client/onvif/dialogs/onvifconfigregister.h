#pragma once
// Hands the configuration dialog to ONVIF cameras' "Configure" action.
void registerOnvifConfigDialog();
