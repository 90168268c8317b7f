#pragma once
// Drives a modal dialog from inside its own event loop: once a dialog of type T is the active
// modal widget, runs the step on it, then closes it should the step have left it open.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <functional>

template <class T>
void whenModal(std::function<void(T *)> afStep, int anTriesLeft = 3000)
{
    QTimer::singleShot(10, [afStep, anTriesLeft]() {
        T *pDlg = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!pDlg) {
            if (anTriesLeft > 0)
                whenModal<T>(afStep, anTriesLeft - 1);
            return;
        }
        QPointer<T> pGuard(pDlg);
        afStep(pDlg);
        if (pGuard && pGuard->isVisible())
            pGuard->reject();
    });
}
