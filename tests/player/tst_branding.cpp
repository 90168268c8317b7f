// Branding packages: finding, loading, resolving, and unpacking that stays inside its folder.
#include "branding.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "zipfixture.h"

using tnZipFixture::writeZip;

namespace {
// Only compared as a path. The tests expect it back from newStyleSheetPath or resolve() when a
// loaded package gives no usable style sheet.
const QString kDefaultSheet = QStringLiteral(":/missing/dark.qss");
// Section and key of the INI joined by a slash: the line PlayerEmptyView.png=one.png under [Logos]
// is looked up as Logos/PlayerEmptyView.png.
const QString kEmptyView = QStringLiteral("Logos/PlayerEmptyView.png");
} // namespace

// The loading tests share the one tcBranding::instance(), so a package loaded by one test is still
// in force when the next begins. Qt Test runs the slots in the order declared here. notAPackage
// expects an empty unpackedDir() and must therefore stay ahead of the first test that loads a
// package successfully. Tests that look at signals create their spies just before the load they
// check, so they see nothing from earlier ones.
class tst_Branding : public QObject
{
    Q_OBJECT
private slots:
    void safePaths_data();
    void safePaths();
    void findPackage();
    void packageBesideProgramWins();
    void notAPackage();
    void loadStyleSheetOnly();
    void secondLoadReplacesFirst();
    void hostileEntriesStayInside();
    void packageCaps_data();
    void packageCaps();
};

void tst_Branding::safePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("safe");
    QTest::newRow("plain") << "style.qss" << true;
    QTest::newRow("sub folder") << "Logos/PlayerEmptyView.png" << true;
    QTest::newRow("inner dots clean inside") << "a/./b.png" << true;
    QTest::newRow("parent") << "../evil.txt" << false;
    // The first .. cancels a and the second climbs out: the path cleans to ../evil.txt. Looking
    // only at how the path begins would miss it.
    QTest::newRow("parent after clean") << "a/../../evil.txt" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    // Where only / separates folders this is a single odd file name, but on Windows it climbs to
    // the parent, so it is refused on every platform.
    QTest::newRow("backslash") << "..\\evil.txt" << false;
    // Has no slash at all, yet on Windows it means a file in the current folder of drive C, not
    // one below the unpacking folder.
    QTest::newRow("drive letter") << "C:evil.txt" << false;
    QTest::newRow("drive path") << "c:/evil.txt" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_Branding::safePaths()
{
    QFETCH(QString, path);
    QFETCH(bool, safe);
    QCOMPARE(tcBranding::isSafeRelativePath(path), safe);
}

void tst_Branding::findPackage()
{
    QTemporaryDir dir;
    // An empty string means nothing was found. This also relies on no package lying beside the
    // test program, since that place is searched too and wins.
    QCOMPARE(tcBranding::findBrandingFile(dir.path()), QString());
    for (const char *name : {"b.cqb", "A.cqb", "c.zip"})
        QVERIFY(writeZip(dir.filePath(QString::fromLatin1(name)), {{QStringLiteral("x"), "x"}}));
    // b.cqb was written first, so the order of creation does not decide; A comes before b with or
    // without regard to letter case.
    QCOMPARE(tcBranding::findBrandingFile(dir.path()), dir.filePath(QStringLiteral("A.cqb")));
}

void tst_Branding::packageBesideProgramWins()
{
    QTemporaryDir dir;
    QVERIFY(writeZip(dir.filePath(QStringLiteral("A.cqb")), {{QStringLiteral("x"), "x"}}));
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/Corvalisten.cqb");
    // Stops before writeZip could overwrite a file that is already there and the clean-up below
    // delete it.
    QVERIFY(!QFile::exists(beside));
    QVERIFY(writeZip(beside, {{QStringLiteral("x"), "x"}}));
    const QString found = tcBranding::findBrandingFile(dir.path());
    // Removed before the comparison, because a failing QCOMPARE returns at once and the file left
    // behind would disturb findPackage and later runs.
    QFile::remove(beside);
    QCOMPARE(found, beside);
}

// An archive whose INI name differs in letter case, one that is no zip, and no archive at all.
void tst_Branding::notAPackage()
{
    QTemporaryDir dir;
    const QString wrongCase = dir.filePath(QStringLiteral("w.cqb"));
    QVERIFY(writeZip(wrongCase, {{QStringLiteral("replacementfiles.ini"), "stylesheet.qss=s.qss\n"},
                                 {QStringLiteral("s.qss"), "QWidget{}"}}));
    QFile junk(dir.filePath(QStringLiteral("junk.cqb")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a zip");
    junk.close();
    tcBranding *pBranding = tcBranding::instance();
    QSignalSpy sheets(pBranding, &tcBranding::newStyleSheet);
    for (const QString &path : {wrongCase, junk.fileName(), QString()}) {
        QVERIFY(!pBranding->load(path, kDefaultSheet));
        QVERIFY(pBranding->unpackedDir().isEmpty());
    }
    QCOMPARE(sheets.count(), 0);
    // With no package in force, resolve() hands back the caller's default unchanged.
    QCOMPARE(pBranding->resolve(kEmptyView, QStringLiteral("def.png")), QStringLiteral("def.png"));
}

void tst_Branding::loadStyleSheetOnly()
{
    QTemporaryDir dir;
    const QString package = dir.filePath(QStringLiteral("p.cqb"));
    // The key stands in no section, so it is looked up by its bare name, stylesheet.qss. Its value
    // is a path relative to the unpacked folder.
    QVERIFY(writeZip(package, {{QStringLiteral("ReplacementFiles.ini"), "stylesheet.qss=css/s.qss\n"},
                               {QStringLiteral("css/s.qss"), "QWidget { color: red; }"}}));
    tcBranding *pBranding = tcBranding::instance();
    QSignalSpy sheets(pBranding, &tcBranding::newStyleSheet);
    QSignalSpy paths(pBranding, &tcBranding::newStyleSheetPath);
    QVERIFY(pBranding->load(package, kDefaultSheet));
    QCOMPARE(sheets.count(), 1);
    QCOMPARE(sheets.first().first().toString(), QStringLiteral("QWidget { color: red; }"));
    QCOMPARE(paths.first().first().toString(), pBranding->unpackedDir() + QStringLiteral("/css/s.qss"));
    QCOMPARE(pBranding->resolve(QStringLiteral("stylesheet.qss"), kDefaultSheet),
             pBranding->unpackedDir() + QStringLiteral("/css/s.qss"));
    // A picture the INI does not name falls back to the default, even though a package is loaded.
    QCOMPARE(pBranding->resolve(kEmptyView, QStringLiteral(":/def.png")), QStringLiteral(":/def.png"));
    QCOMPARE(pBranding->archivePath(), package);
}

void tst_Branding::secondLoadReplacesFirst()
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("1.cqb"));
    const QString second = dir.filePath(QStringLiteral("2.cqb"));
    QVERIFY(writeZip(first, {{QStringLiteral("ReplacementFiles.ini"), "[Logos]\nPlayerEmptyView.png=one.png\n"},
                             {QStringLiteral("one.png"), "1"}}));
    // A style sheet named but missing: the default one is announced.
    QVERIFY(writeZip(second, {{QStringLiteral("ReplacementFiles.ini"), "stylesheet.qss=gone.qss\n"}}));
    tcBranding *pBranding = tcBranding::instance();
    QVERIFY(pBranding->load(first, kDefaultSheet));
    // Kept now, because unpackedDir() names another folder after the second load.
    const QString firstDir = pBranding->unpackedDir();
    QCOMPARE(pBranding->resolve(kEmptyView, QString()), firstDir + QStringLiteral("/one.png"));
    QVERIFY(QFile::exists(firstDir + QStringLiteral("/one.png")));
    // Created after the first load, so first() below is the announcement made by the second.
    QSignalSpy paths(pBranding, &tcBranding::newStyleSheetPath);
    QVERIFY(pBranding->load(second, kDefaultSheet));
    QVERIFY(!QDir(firstDir).exists());
    QCOMPARE(paths.first().first().toString(), kDefaultSheet);
    // The first package's entries are gone too: nothing is merged from one package into the next.
    QCOMPARE(pBranding->resolve(kEmptyView, QStringLiteral("d")), QStringLiteral("d"));
}

// Entries and INI values that would leave the temporary folder are skipped; the rest is unpacked.
void tst_Branding::hostileEntriesStayInside()
{
    QTemporaryDir dir;
    // Two levels deep, so that a path climbing out of the archive's own folder still lands inside
    // dir, where the listings below would show it.
    const QString outside = dir.filePath(QStringLiteral("work/x"));
    QVERIFY(QDir().mkpath(outside));
    const QString package = dir.filePath(QStringLiteral("work/x/h.cqb"));
    QVERIFY(writeZip(package, {{QStringLiteral("ReplacementFiles.ini"),
                                "stylesheet.qss=../../evil.qss\n[Logos]\nPlayerEmptyView.png=ok.png\n"
                                "ExportWatermark.png=/etc/hostname\n"},
                               {QStringLiteral("../evil.txt"), "e"},
                               {QStringLiteral("a/../../evil2.txt"), "e"},
                               {QStringLiteral("..\\evil3.txt"), "e"},
                               {QStringLiteral("C:evil4.txt"), "e"},
                               {QStringLiteral("ok.png"), "ok"}}));
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QString tmpRoot = QDir::tempPath();
    // The system's temporary folder is shared and may already hold such names, so the test
    // compares before and after instead of expecting none.
    const QStringList tmpBefore = QDir(tmpRoot).entryList({QStringLiteral("evil*")});
    tcBranding *pBranding = tcBranding::instance();
    QVERIFY(pBranding->load(package, kDefaultSheet));
    const QString unpacked = pBranding->unpackedDir();
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("work"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("x")});
    QCOMPARE(QDir(tmpRoot).entryList({QStringLiteral("evil*")}), tmpBefore);
    QStringList inside = QDir(unpacked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Sorting here is case-sensitive, which puts the capital R before the small o whatever order
    // the folder listing had.
    inside.sort();
    // The folder a must be missing as well: a skipped entry leaves no empty parent folder behind.
    QCOMPARE(inside, (QStringList{QStringLiteral("ReplacementFiles.ini"), QStringLiteral("ok.png")}));
    QCOMPARE(pBranding->resolve(QStringLiteral("stylesheet.qss"), kDefaultSheet), kDefaultSheet);
    QCOMPARE(pBranding->resolve(QStringLiteral("Logos/ExportWatermark.png"), QStringLiteral("d")), QStringLiteral("d"));
    QCOMPARE(pBranding->resolve(kEmptyView, QString()), unpacked + QStringLiteral("/ok.png"));
}

// A package beyond a cap (unpacked size, number of entries) is refused and the package in force stays.
void tst_Branding::packageCaps_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("bytes"); // of the style sheet
    // One byte over the cap with the style sheet alone. The cap plus one has to fit in an int.
    QTest::newRow("size") << 0 << int(tcBranding::kMaxUnpackedBytes) + 1;
    // The INI and the style sheet come on top, giving kMaxEntries + 2 entries; ten bytes of style
    // sheet keep the size cap out of play.
    QTest::newRow("entry count") << tcBranding::kMaxEntries << 10;
}

void tst_Branding::packageCaps()
{
    QFETCH(int, entries);
    QFETCH(int, bytes);
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.cqb"));
    const QString bomb = dir.filePath(QStringLiteral("bomb.cqb"));
    QVERIFY(writeZip(good, {{QStringLiteral("ReplacementFiles.ini"), "[Logos]\nPlayerEmptyView.png=g.png\n"},
                            {QStringLiteral("g.png"), "g"}}));
    QList<QPair<QString, QByteArray>> content{{QStringLiteral("ReplacementFiles.ini"), "stylesheet.qss=big.qss\n"},
                                              {QStringLiteral("big.qss"), QByteArray(bytes, ' ')}};
    for (int i = 0; i < entries; ++i)
        content.append({QStringLiteral("e/%1").arg(i), QByteArray()});
    QVERIFY(writeZip(bomb, content));
    // The spaces compress well, so the archive is small on disk and its file size alone gives no
    // hint of what it unpacks to.
    QVERIFY(QFileInfo(bomb).size() < 1024 * 1024);
    tcBranding *pBranding = tcBranding::instance();
    // Puts a package in force first; the checks after the refused load need one that could have
    // been lost.
    QVERIFY(pBranding->load(good, kDefaultSheet));
    const QString goodDir = pBranding->unpackedDir();
    QVERIFY(!pBranding->load(bomb, kDefaultSheet));
    QCOMPARE(pBranding->unpackedDir(), goodDir);
    QCOMPARE(pBranding->resolve(kEmptyView, QString()), goodDir + QStringLiteral("/g.png"));
    QCOMPARE(pBranding->archivePath(), good);
}

// No GUI is needed, but applicationDirPath() needs the QCoreApplication this macro creates.
QTEST_GUILESS_MAIN(tst_Branding)
#include "tst_branding.moc"
