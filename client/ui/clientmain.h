#pragma once
#include <QPalette>
#include <functional>

class QDialog;

// The client from start-up to teardown; returns the exit status.
int runClient(int &argc, char **argv);
QPalette makeDarkPalette(const QPalette &aBase);
// Test seam: called with the login dialog before it runs.
void setLoginDialogHook(std::function<void(QDialog *)> afHook);
