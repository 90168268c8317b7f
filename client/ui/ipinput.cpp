/*
 * Builds an address from four validated line edits and moves the focus between them as the user
 * types. The widget filters its fields' key presses: separators, 0, Backspace and the arrows are
 * judged before the field handles the key, while other keys go through a queued signalTextChanged
 * to slotTextChanged, which sees the text afterwards. That slot advances from a full field and
 * emits textEdited with the joined address.
 */
#include "ipinput.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {
const QString kOctetPattern = QStringLiteral("^(0|[1-9]|[1-9][0-9]|1[0-9][0-9]|2([0-4][0-9]|5[0-5]))$");
const QString kAddressPattern =
    QStringLiteral("^(([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\\.){3}([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])$");
} // namespace

tcIpInput::tcIpInput(QWidget *apParent) : QFrame(apParent)
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    // one entry field to the eye: the dots sit on the fields' background
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QFont font = this->font();
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    const QRegularExpression octetRx(kOctetPattern);

    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            auto *dot = new QLabel(QStringLiteral("."), this);
            layout->addWidget(dot, 0);
        }
        auto *edit = new QLineEdit(this);
        edit->setFrame(false);
        edit->setAlignment(Qt::AlignCenter);
        edit->setFont(font);
        edit->installEventFilter(this);
        edit->setValidator(new QRegularExpressionValidator(octetRx, edit));
        layout->addWidget(edit, 1);
        // Until this assignment indexOf doesn't know the field, so the filter leaves its events
        // alone.
        mpOctets[i] = edit;
    }
    // Queued because the filter emits before the field has taken the key. With "19" in the field
    // and "2" typed, a direct call would still see "19"; the queued one sees "192" and moves on.
    connect(this, &tcIpInput::signalTextChanged, this, &tcIpInput::slotTextChanged, Qt::QueuedConnection);
}

QString tcIpInput::text() const
{
    QStringList parts;
    for (QLineEdit *edit : mpOctets) {
        const QString part = edit->text();
        if (part.isEmpty())
            return QString();
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (ok && (value < 0 || value > 255))
            return QString();
        parts.append(part);
    }
    return parts.join(QLatin1Char('.'));
}

bool tcIpInput::isValidAddress(const QString &astrText)
{
    static const QRegularExpression rx(kAddressPattern);
    return rx.match(astrText).hasMatch();
}

void tcIpInput::setText(QString arVal)
{
    // Empty parts are kept, so "..." splits into four empty texts and clears the fields. "1.2.3"
    // gives three parts and changes nothing.
    const QStringList parts = arVal.split(QLatin1Char('.'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 4) {
        qWarning().noquote() << "Warning: Invalid IP address" << arVal;
        return;
    }
    for (int i = 0; i < 4; ++i) {
        // Keeps the field's own change signals quiet while code, not the user, sets the text.
        const QSignalBlocker blocker(mpOctets[i]);
        mpOctets[i]->setText(parts.at(i));
    }
}

void tcIpInput::setOctetFocus(int anIndex)
{
    if (anIndex >= 0 && anIndex < 4)
        mpOctets[anIndex]->setFocus(Qt::OtherFocusReason);
}

void tcIpInput::focusFirstOctet()
{
    mpOctets[0]->setFocus();
    mpOctets[0]->setCursorPosition(0);
    mpOctets[0]->selectAll();
}

void tcIpInput::focusNextOctet(int anIndex)
{
    if (anIndex < 0 || anIndex > 2)
        return;
    QLineEdit *next = mpOctets[anIndex + 1];
    next->setFocus();
    next->setCursorPosition(0);
    next->selectAll();
}

void tcIpInput::focusPreviousOctet(int anIndex)
{
    if (anIndex < 1 || anIndex > 3)
        return;
    QLineEdit *previous = mpOctets[anIndex - 1];
    previous->setFocus();
    // The cursor goes to the end with nothing selected, so a further Backspace deletes the last
    // digit there.
    previous->setCursorPosition(previous->text().size());
}

int tcIpInput::indexOf(QObject *apObject) const
{
    for (int i = 0; i < 4; ++i) {
        if (mpOctets[i] == apObject)
            return i;
    }
    return -1;
}

bool tcIpInput::eventFilter(QObject *apObject, QEvent *apEvent)
{
    // The base filter's result is what gets returned below, so a handled key still goes on to the
    // field it was typed in.
    const bool result = QFrame::eventFilter(apObject, apEvent);
    const int index = indexOf(apObject);
    if (index < 0 || apEvent->type() != QEvent::KeyPress)
        return result;
    auto *key = static_cast<QKeyEvent *>(apEvent);
    QLineEdit *edit = mpOctets[index];
    const QString text = edit->text();
    const QString typed = key->text();

    if (typed == QLatin1String(".") || typed == QLatin1String(",")) {
        // A separator in an empty field moves nothing, so typing ".." can't skip a field. The
        // validator then refuses the character itself.
        if (!text.isEmpty())
            focusNextOctet(index);
    } else if (typed == QLatin1String("0") && (text.isEmpty() || text == QLatin1String("0"))) {
        // No number continues after a leading 0, so the field is complete. The key still arrives
        // afterwards, but "00" fails the validator and the field stays at "0".
        edit->setText(QStringLiteral("0"));
        focusNextOctet(index);
        emit signalTextChanged(edit);
    } else if (key->key() == Qt::Key_Backspace) {
        if (text.isEmpty() || edit->cursorPosition() == 0)
            focusPreviousOctet(index);
    } else if (key->key() == Qt::Key_Left) {
        if (edit->cursorPosition() == 0)
            focusPreviousOctet(index);
    } else if (key->key() == Qt::Key_Right) {
        if (text.isEmpty() || edit->cursorPosition() == text.size())
            focusNextOctet(index);
    } else {
        emit signalTextChanged(edit);
    }
    return result;
}

void tcIpInput::slotTextChanged(QLineEdit *pEdit)
{
    const int index = indexOf(pEdit);
    if (index >= 0 && index < 3) {
        const QString text = pEdit->text();
        // The cursor must be at the end, so changing a digit in the middle of "192" doesn't throw
        // the user into the next field.
        if ((text.size() == 3 && pEdit->cursorPosition() == text.size()) || text == QLatin1String("0")) {
            QLineEdit *next = mpOctets[index + 1];
            next->setFocus(Qt::OtherFocusReason);
            next->selectAll();
        }
    }
    emit textEdited(text());
}
