// Load and save times of an encrypted table database with 2,000 node rows.
#include "jsondatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

// Writes a database of generated recorder rows to a temporary directory, then loads and saves it
// five times and prints the mean of each. nodeRow() makes each row from its index, so uuid, name
// and address differ from row to row; row 1999 gets the address 10.0.7.249. Called with --resave
// and two paths, the program does no timing and only rewrites a copy.
static QJsonObject nodeRow(int i)
{
    QJsonArray channels;
    for (int c = 1; c <= 16; ++c)
        channels.append(QJsonObject{{"chNum", c}, {"chName", QString("Camera %1").arg(c)}, {"ptzDome", 0}});
    return QJsonObject{{"uuid", QString("{%1-0000-0000-0000-000000000000}").arg(i, 8, 10, QChar('0'))},
                       {"name", QString("Recorder %1").arg(i)},
                       {"typeId", "DVR / NVR"},
                       {"series", "tank"},
                       {"hostAddress", QString("10.0.%1.%2").arg(i / 250).arg(i % 250)},
                       {"webPort", 80},
                       {"rtspPort", 554},
                       {"userName", "admin"},
                       {"password", "secret"},
                       {"channels", channels}};
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The copy is made first and then saved in place, so the source stays untouched. QFile::copy
    // does not overwrite, so an existing target ends with code 2.
    if (argc == 4 && QByteArray(argv[1]) == "--resave") {
        // Loads a settings file and saves it under another name (to compare bytes).
        if (!QFile::copy(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])))
            return 2;
        tcJsonDatabase db(QString::fromLocal8Bit(argv[3]));
        return db.save() ? 0 : 1;
    }
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;
    const int rounds = 5;
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.json");
    {
        tcJsonDatabase db;
        // A database made without a path needs its file name before create().
        db.mstrFileName = path;
        tpJsonTable t = tcJsonTable::fromJson(QJsonObject{{"name", "RecordersTable"}});
        for (int i = 0; i < rows; ++i)
            t->addRow(nodeRow(i));
        db.create(2, {t});
    }
    double loadMs = 0, saveMs = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        // Constructing with a path loads the file, so this line is what the load time measures.
        tcJsonDatabase db(path);
        loadMs += timer.nsecsElapsed() / 1e6;
        if (db.rows("RecordersTable").size() != rows)
            return 1;
        // Restarting here keeps the row check out of both times.
        timer.restart();
        if (!db.save())
            return 1;
        saveMs += timer.nsecsElapsed() / 1e6;
    }
    std::printf("rows=%d (16 channels each) file=%lld bytes encrypted\n", rows, (long long)QFileInfo(path).size());
    std::printf("load: %.1f ms  save: %.1f ms  (mean of %d)\n", loadMs / rounds, saveMs / rounds, rounds);
    return 0;
}
