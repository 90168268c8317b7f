#pragma once
// An IPv4 address entered as four number fields with fixed dots between them.
#include <QFrame>
#include <QString>

class QLineEdit;

class tcIpInput : public QFrame
{
    Q_OBJECT
public:
    explicit tcIpInput(QWidget *apParent = nullptr);

    // The four fields joined with "."; empty while any field is empty or above 255.
    QString text() const;
    static bool isValidAddress(const QString &astrText);
    void setOctetFocus(int anIndex);
    void focusFirstOctet();
    void focusNextOctet(int anIndex);
    void focusPreviousOctet(int anIndex);

    QLineEdit *octet(int anIndex) const { return (anIndex >= 0 && anIndex < 4) ? mpOctets[anIndex] : nullptr; }

signals:
    void signalTextChanged(QLineEdit *pEdit);
    void textEdited(QString);

public slots:
    void slotTextChanged(QLineEdit *pEdit);
    void setText(QString arVal);

protected:
    bool eventFilter(QObject *apObject, QEvent *apEvent) override;

private:
    int indexOf(QObject *apObject) const;

    QLineEdit *mpOctets[4] = {nullptr, nullptr, nullptr, nullptr};
};
