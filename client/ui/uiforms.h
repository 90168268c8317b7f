#pragma once
// The generated form classes of the main window, the site editor, the about box and the playback date dialog.
#include "ui_aboutdlg.h"
#include "ui_mainwindow.h"
#include "ui_serversitedlg.h"
#include "ui_setplaybackdlg.h"
