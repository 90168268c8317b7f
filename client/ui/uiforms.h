#pragma once
// The generated form classes of the main window, the site editor and the about box.
#include "ui_aboutdlg.h"
#include "ui_mainwindow.h"
#include "ui_serversitedlg.h"
