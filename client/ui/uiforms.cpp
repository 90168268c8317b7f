// Has the form headers generated for the library; the windows that use them include uiforms.h.
#include "ui_aboutdlg.h"
#include "ui_mainwindow.h"
#include "ui_serversitedlg.h"
#include "uiforms.h"
