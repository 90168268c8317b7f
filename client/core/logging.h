#pragma once
// Component logging by mask, the scope tracer and the object-lifetime logger.
#include <atomic>
#include <QDebug>
#include <QObject>
#include <QString>
#include <QTime>

enum teLogComponent {
    eLogRtsp = 0x01,
    eLogEnter = 0x02,
    eLogExit = 0x04,
    eLogUser = 0x08,
    eLogSignals = 0x10,
    eLogHttp = 0x20,
    eLogConnections = 0x40,
    eLogInfo = 0x80
};

// Written by the GUI (log menu, settings), read by every thread.
extern std::atomic<int> gnLogMask;

inline QString logTimeText()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

// A component line: nothing is evaluated unless the component's bit is set.
//   CQ_LOG(eLogRtsp, "RTSP:") << "text" << value;
#define CQ_LOG(bit, prefix)                                                                                            \
    for (bool cq_log_once_ = (gnLogMask & (bit)) != 0; cq_log_once_; cq_log_once_ = false)                           \
    qDebug() << logTimeText() << prefix

#define LOG_RTSP CQ_LOG(eLogRtsp, "RTSP:")
#define LOG_USER CQ_LOG(eLogUser, "USER:")
#define LOG_SIG CQ_LOG(eLogSignals, "SIG :")
#define LOG_HTTP CQ_LOG(eLogHttp, "HTTP:")
#define LOG_CONN CQ_LOG(eLogConnections, "CONN:")
#define LOG_INFO CQ_LOG(eLogInfo, "INFO:")

class ScopeTracer
{
public:
    ScopeTracer(const QObject *apObject, const QString &astrFunction, const QString &astrText = QString());
    ~ScopeTracer();
    ScopeTracer(const ScopeTracer &) = delete;
    ScopeTracer &operator=(const ScopeTracer &) = delete;

private:
    const QObject *mpObject;
    QString mstrFunction;
};

#define CQ_TRACE(...) ScopeTracer cq_scope_tracer_(this, QString::fromLatin1(Q_FUNC_INFO), ##__VA_ARGS__)

class LogObject : public QObject
{
    Q_OBJECT
public:
    explicit LogObject(QObject *apParent);
    ~LogObject() override;

public slots:
    void slot_dumpObject();
};
