#pragma once
// Answers every message box of the client while it lives and keeps what was asked.
#include "messagebox.h"

#include <QList>
#include <QStringList>

class tcBoxRecorder
{
public:
    explicit tcBoxRecorder(QMessageBox::StandardButton aeAnswer = QMessageBox::Ok) : answer(aeAnswer)
    {
        tnMsgBox::setHook([this](const tnMsgBox::tsBoxRequest &r) {
            seen << r;
            return answer;
        });
    }
    ~tcBoxRecorder() { tnMsgBox::setHook(nullptr); }
    tcBoxRecorder(const tcBoxRecorder &) = delete;
    tcBoxRecorder &operator=(const tcBoxRecorder &) = delete;

    // The titles asked, joined with "|".
    QString titles() const
    {
        QStringList t;
        for (const auto &r : seen)
            t << r.strTitle;
        return t.join('|');
    }

    QList<tnMsgBox::tsBoxRequest> seen;
    QMessageBox::StandardButton answer;
};
