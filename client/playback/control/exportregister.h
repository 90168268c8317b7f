#pragma once
// Makes the export dialog the one the main window runs for a tile's "Begin export".
void registerExportDialog();
