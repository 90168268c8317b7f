// Import lists of program files (mingw-built PE32+/PE32, gcc-built ELF; objdump is the oracle) and the
// copy of the player with the libraries it needs into an export folder.
#include "playercopy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Compiles small Windows and Linux programs with known dependencies into a temporary folder, then
// checks the import readers and copyPlayerFiles against them. The free functions run outside
// programs, read and write whole files, and turn objdump output or a folder tree into string lists
// that can be compared directly. initTestCase has to succeed first, because it builds the two
// program folders that the import, damage and copy tests start from. Those tests write their
// damaged files and exports elsewhere in the same temporary folder, so the fixtures serve one test
// after another.
bool run(const QString &astrProgram, const QStringList &alArgs, QByteArray *apOut = nullptr,
         const QString &astrDir = QString())
{
    QProcess p;
    if (!astrDir.isEmpty())
        p.setWorkingDirectory(astrDir);
    p.start(astrProgram, alArgs);
    // Also false when the program could not be started, so a missing compiler ends here at once
    // and not after two minutes. The second wait lets a killed process end before p is destroyed.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (apOut)
        *apOut = p.readAllStandardOutput();
    if (p.exitCode() != 0)
        qWarning() << astrProgram << alArgs << p.readAllStandardError();
    // The exit code means something only after a normal exit, so a crash has to be ruled out
    // separately.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool writeFile(const QString &astrPath, const QByteArray &abData)
{
    QFile f(astrPath);
    // Truncate matters for paths written repeatedly, such as cut.bin: a shorter file must not keep
    // the tail of the one before. A short write counts as a failure.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(abData) == abData.size();
}

QByteArray readFile(const QString &astrPath)
{
    QFile f(astrPath);
    // A file that cannot be opened looks like an empty one, so callers check the size or search
    // the content before relying on it.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "DLL Name:" (PE) or "NEEDED" (ELF) lines of objdump -p, in order.
QStringList objdumpImports(const QString &astrObjdump, const QString &astrFile)
{
    QByteArray out;
    // The marker keeps a failed objdump apart from a file without imports; importsMatchObjdump
    // looks for it before comparing.
    if (!run(astrObjdump, {QStringLiteral("-p"), astrFile}, &out))
        return {QStringLiteral("<objdump failed>")};
    QStringList names;
    static const QRegularExpression pe(QStringLiteral("^\\s*DLL Name: (\\S+)\\s*$"));
    static const QRegularExpression elf(QStringLiteral("^\\s*NEEDED\\s+(\\S+)\\s*$"));
    for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
        // A line like "DLL Name: foo.dll" yields foo.dll, and "NEEDED libfoo.so" yields libfoo.so.
        // Trying both patterns lets one function serve both formats.
        QRegularExpressionMatch m = pe.match(line);
        if (!m.hasMatch())
            m = elf.match(line);
        if (m.hasMatch())
            names << m.captured(1);
    }
    return names;
}

QStringList filesUnder(const QString &astrDir)
{
    QStringList out;
    QDir root(astrDir);
    QDirIterator it(astrDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << root.relativeFilePath(it.next());
    // The iterator promises no order, so the list is sorted to be comparable with the literal
    // lists in the copy tests.
    out.sort();
    return out;
}

} // namespace

class tst_PlayerCopy : public QObject
{
    Q_OBJECT

    QTemporaryDir mDir;
    QString mstrWin;  // program folder of Windows fixtures
    QString mstrElf;  // program folder of ELF fixtures
    QString mstrW32;  // the 32-bit library

    // Returns the output path, or an empty string when the compiler fails, which is what the
    // callers test. The source stays beside the result, for example foo.dll.c, so the program
    // folders also hold files that a copy must leave out.
    QString compile(const QString &astrCompiler, const QString &astrOut, const QString &astrSource,
                    const QStringList &alExtra, const QString &astrDir)
    {
        const QString strSrc = astrOut + QStringLiteral(".c");
        writeFile(strSrc, astrSource.toUtf8());
        QStringList args{QStringLiteral("-O1"), QStringLiteral("-o"), astrOut, strSrc};
        // Libraries go after the source because the linker resolves symbols from left to right.
        args << alExtra;
        return run(astrCompiler, args, nullptr, astrDir) ? astrOut : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(mDir.isValid());
        mstrWin = mDir.filePath(QStringLiteral("win"));
        mstrElf = mDir.filePath(QStringLiteral("elf"));
        QDir().mkpath(mstrWin);
        QDir().mkpath(mstrElf);
        const QString stubs = mDir.filePath(QStringLiteral("stubs"));
        QDir().mkpath(stubs);
        const QString cc64 = QStringLiteral("x86_64-w64-mingw32-gcc"), cc32 = QStringLiteral("i686-w64-mingw32-gcc");

        // Windows: player -> foo, bar, w32 (32-bit), KERNEL32...; foo -> shared; bar -> shared; w32 -> w32dep.
        const QString dllFlags = QStringLiteral("-shared");
        // Built from the leaves upwards: foo.dll and bar.dll are linked directly against this
        // file, so it has to exist first.
        QVERIFY(!compile(cc64, mstrWin + "/shared.dll", "__declspec(dllexport) int shared(void){return 1;}", {dllFlags}, mstrWin).isEmpty());
        QVERIFY(!compile(cc64, mstrWin + "/foo.dll",
                         "int shared(void); __declspec(dllexport) int foo(void){return shared()+1;}",
                         {dllFlags, mstrWin + "/shared.dll"}, mstrWin).isEmpty());
        QVERIFY(!compile(cc64, mstrWin + "/bar.dll",
                         "int shared(void); __declspec(dllexport) int bar(void){return shared()+2;}",
                         {dllFlags, mstrWin + "/shared.dll"}, mstrWin).isEmpty());
        // The player links against a 64-bit stand-in of w32.dll; the folder holds the 32-bit one.
        QVERIFY(!compile(cc64, stubs + "/w32.dll", "__declspec(dllexport) int w32(void){return 3;}", {dllFlags}, stubs).isEmpty());
        QVERIFY(!compile(cc32, mstrWin + "/w32dep.dll", "__declspec(dllexport) int w32dep(void){return 4;}", {dllFlags}, mstrWin).isEmpty());
        // Its dependency w32dep.dll lies in the same folder, so its absence from the export shows
        // that the 32-bit library was not followed.
        mstrW32 = compile(cc32, mstrWin + "/w32.dll", "int w32dep(void); __declspec(dllexport) int w32(void){return w32dep();}",
                          {dllFlags, mstrWin + "/w32dep.dll"}, mstrWin);
        QVERIFY(!mstrW32.isEmpty());
        // Calling all three functions makes the linker write an import entry for each DLL. The
        // stub has the same file name as the 32-bit library, so the recorded name w32.dll leads to
        // that one in the program folder.
        QVERIFY(!compile(cc64, mstrWin + "/cqplayer.exe",
                         "int foo(void); int bar(void); int w32(void);\n"
                         "int main(void){return foo()+bar()+w32()==7?0:1;}",
                         {mstrWin + "/foo.dll", mstrWin + "/bar.dll", stubs + "/w32.dll"}, mstrWin).isEmpty());
        // No fixture imports this one, so it must not turn up in the export.
        QVERIFY(!compile(cc64, mstrWin + "/unused.dll", "__declspec(dllexport) int unused(void){return 5;}", {dllFlags}, mstrWin).isEmpty());
        QDir().mkpath(mstrWin + "/platforms");
        // Plain text and not a library: it can only reach the export as part of its folder, not
        // through an import list.
        QVERIFY(writeFile(mstrWin + "/platforms/qwindows.dll", "plugin"));

        // ELF: cqplayer -> libfoo -> libbar; libunused is not needed.
        QVERIFY(!compile("gcc", mstrElf + "/libbar.so", "int bar(void){return 2;}", {"-shared", "-fPIC"}, mstrElf).isEmpty());
        // No shell is involved, so $ORIGIN reaches the linker as written. libfoo needs its own
        // entry to find libbar beside it, since a RUNPATH in the player does not extend to the
        // libraries of its libraries.
        QVERIFY(!compile("gcc", mstrElf + "/libfoo.so", "int bar(void); int foo(void){return bar()+1;}",
                         {"-shared", "-fPIC", "-L" + mstrElf, "-lbar", "-Wl,-rpath,$ORIGIN"}, mstrElf).isEmpty());
        QVERIFY(!compile("gcc", mstrElf + "/libunused.so", "int unused(void){return 5;}", {"-shared", "-fPIC"}, mstrElf).isEmpty());
        // bar() gives 2 and foo() gives 3, so exit code 0 proves that both libraries were loaded
        // and called.
        QVERIFY(!compile("gcc", mstrElf + "/cqplayer", "int foo(void); int main(void){return foo()==3?0:1;}",
                         {"-L" + mstrElf, "-lfoo", "-Wl,-rpath,$ORIGIN", "-Wl,--no-as-needed"}, mstrElf).isEmpty());
        QDir().mkpath(mstrElf + "/imageformats");
        QVERIFY(writeFile(mstrElf + "/imageformats/libqjpeg.so", "plugin"));
    }

    void importsMatchObjdump_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("objdump");
        const QString pe = QStringLiteral("x86_64-w64-mingw32-objdump");
        for (const char *f : {"cqplayer.exe", "foo.dll", "bar.dll", "shared.dll"})
            QTest::newRow(f) << mstrWin + "/" + f << pe;
        for (const char *f : {"cqplayer", "libfoo.so", "libbar.so"})
            QTest::newRow(f) << mstrElf + "/" + f << QStringLiteral("objdump");
    }

    void importsMatchObjdump()
    {
        QFETCH(QString, file);
        QFETCH(QString, objdump);
        const QStringList expected = objdumpImports(objdump, file);
        QVERIFY(!expected.contains(QStringLiteral("<objdump failed>")));
        QStringList got;
        QVERIFY(readProgramImports(file, got));
        // Compares order as well as content, so the reader has to keep the sequence of the import
        // table.
        QCOMPARE(got, expected);
        QStringList again;
        QVERIFY(readProgramImports(file, again));
        QCOMPARE(again, got);
        // readProgramImports takes either format; the Windows reader is also called directly,
        // which makes sense only for the PE rows.
        if (file.endsWith(QLatin1String(".exe")) || file.endsWith(QLatin1String(".dll"))) {
            tcWinImportTable reader;
            QVERIFY(reader.readImports(file));
            QCOMPARE(reader.mlImportedLibraries, expected);
        }
    }

    void refusesOtherMachines()
    {
        tcWinImportTable reader;
        reader.mlImportedLibraries = QStringList{QStringLiteral("kept")};
        // Must come before the read. The text has to match exactly, and the test also fails if the
        // message never appears.
        QTest::ignoreMessage(QtDebugMsg,
                             qPrintable(QStringLiteral("File %1 Machine Value is 332 which means not 64-bit").arg(mstrW32)));
        QVERIFY(!reader.readImports(mstrW32));
        QCOMPARE(reader.mlImportedLibraries, QStringList{QStringLiteral("kept")}); // unchanged
        QVERIFY(!reader.readImports(mstrElf + "/cqplayer")); // not a PE file
        QVERIFY(!reader.readImports(mDir.filePath(QStringLiteral("missing.exe"))));
        tcElfImportTable elf;
        QVERIFY(!elf.readImports(mstrWin + "/cqplayer.exe"));
    }

    // Cut at every header boundary and at many points in between; corrupted fields. Never a read
    // outside the file, never a name that is not a plain file name.
    void damagedFiles()
    {
        // Thousands of damaged files: their debug lines are not of interest here.
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        // QVERIFY returns from the function on failure; the guard puts the old handler back on
        // that path too, so later tests keep their messages.
        auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        for (const QString &src : {mstrWin + "/cqplayer.exe", mstrElf + "/cqplayer"}) {
            const QByteArray whole = readFile(src);
            QVERIFY(whole.size() > 512);
            const QStringList full = [&] { QStringList l; readProgramImports(src, l); return l; }();
            const QString cut = mDir.filePath(QStringLiteral("cut.bin"));
            QList<int> points{0, 1, 2, 4, 0x3C, 0x3E, 0x40, 0x80};
            // In a PE file these four bytes hold the offset of the NT headers. In the ELF file
            // they mean something else, and points that fall past its end are skipped in the loop
            // below.
            const quint32 nt = *reinterpret_cast<const quint32 *>(whole.constData() + 0x3C);
            // Signature (4) and file header (20) put the optional header at 24. In PE32+ the data
            // directories start 112 bytes into it with 8 bytes each, so the import entry spans 120
            // to 128; sixteen entries end at 240, and the first section header at 280.
            for (int d : {0, 4, 6, 20, 24, 26, 24 + 112, 24 + 120, 24 + 128, 24 + 240, 24 + 280})
                points << int(nt) + d;
            // An odd step moves the cuts through all alignments: 0, 61, 122 and 183 leave 0, 5, 2
            // and 7 when divided by 8.
            for (int p = 0; p < whole.size(); p += 61)
                points << p;
            for (int p : qAsConst(points)) {
                if (p > whole.size())
                    continue;
                QVERIFY(writeFile(cut, whole.left(p)));
                QStringList l;
                // A cut file may be refused or read in part; both are accepted, as long as no name
                // appears that the whole file lacks.
                if (readProgramImports(cut, l)) {
                    for (const QString &n : qAsConst(l))
                        QVERIFY2(full.contains(n), qPrintable(n));
                }
            }
            // Random byte flips in the headers.
            QRandomGenerator rng(19);
            for (int i = 0; i < 300; ++i) {
                QByteArray bad = whole;
                for (int k = 0; k < 4; ++k)
                    bad[int(rng.bounded(qMin(whole.size(), 1024)))] = char(rng.bounded(256));
                QVERIFY(writeFile(cut, bad));
                QStringList l;
                readProgramImports(cut, l);
                // The flips may hit a name or the offset of one, so names can differ from the
                // originals; only their form is checked here.
                for (const QString &n : qAsConst(l))
                    QVERIFY2(isPlainLibraryName(n), qPrintable(n));
            }
        }
        // A name that would leave the folder is refused; the others stay.
        QByteArray exe = readFile(mstrWin + "/cqplayer.exe");
        // The explicit length includes the terminating zero, so only a complete stored name
        // matches.
        const int at = exe.indexOf(QByteArray("bar.dll\0", 8));
        QVERIFY(at > 0);
        // Both names are 7 characters long, so nothing after them moves and the offsets in the
        // file stay valid.
        exe.replace(at, 7, "../x.dl");
        const QString bad = mDir.filePath(QStringLiteral("bad.exe"));
        QVERIFY(writeFile(bad, exe));
        tcWinImportTable reader;
        QVERIFY(reader.readImports(bad));
        QVERIFY(!reader.mlImportedLibraries.contains(QStringLiteral("../x.dl")));
        QVERIFY(reader.mlImportedLibraries.contains(QStringLiteral("foo.dll")));
        // An e_lfanew far outside the file.
        QByteArray far = readFile(mstrWin + "/cqplayer.exe");
        far[0x3C] = char(0xF0);
        // Little-endian this gives 0xFFFFFFF0. Adding 24 in 32 bits would wrap to 8, back inside
        // the file, so a bounds check must not overflow.
        far[0x3D] = far[0x3E] = far[0x3F] = char(0xFF);
        QVERIFY(writeFile(bad, far));
        QVERIFY(!reader.readImports(bad));
    }

    void plainNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("dll") << "Qt5Core.dll" << true;
        QTest::newRow("so") << "libavcodec.so.59" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dotdot") << ".." << false;
        QTest::newRow("slash") << "a/b.dll" << false;
        QTest::newRow("backslash") << "..\\b.dll" << false;
        QTest::newRow("drive") << "C:x.dll" << false;
        QTest::newRow("control") << "a\tb.dll" << false;
    }

    void plainNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(isPlainLibraryName(name), plain);
    }

    // Windows program folder: libraries level by level, each once; the 32-bit one copied, not followed;
    // system libraries skipped; nothing overwritten on a second run.
    void copyWindowsPlayer()
    {
        const QString exportDir = mDir.filePath(QStringLiteral("exportW"));
        QDir().mkpath(exportDir);
        copyPlayerFiles(exportDir, mstrWin, QStringLiteral("cqplayer.exe"));
        const QString app = exportDir + QStringLiteral("/PlayApp");
        // shared.dll is reached through both foo.dll and bar.dll but listed once; unused.dll,
        // w32dep.dll and the .c sources are missing on purpose.
        QCOMPARE(filesUnder(app), (QStringList{"bar.dll", "cqplayer.exe", "foo.dll", "platforms/qwindows.dll",
                                               "shared.dll", "w32.dll"}));
        // The fixture has only platforms, so the other four folders must be created without a
        // source.
        for (const char *d : {"platforms", "audio", "imageformats", "printsupport", "sqldrivers"})
            QVERIFY(QDir(app + "/" + d).exists());
        // The altered content would be lost if the second run replaced existing files.
        QVERIFY(writeFile(app + "/foo.dll", "changed"));
        QCOMPARE(copyPlayerFiles(exportDir, mstrWin, QStringLiteral("cqplayer.exe")), QStringList());
        QCOMPARE(readFile(app + "/foo.dll"), QByteArray("changed"));
    }

    // ELF program folder: the copied player runs from the export folder.
    void copyElfPlayerRuns()
    {
        const QString exportDir = mDir.filePath(QStringLiteral("exportE"));
        QDir().mkpath(exportDir);
        copyPlayerFiles(exportDir, mstrElf, QStringLiteral("cqplayer"));
        const QString app = exportDir + QStringLiteral("/PlayApp");
        QCOMPARE(filesUnder(app), (QStringList{"cqplayer", "imageformats/libqjpeg.so", "libbar.so", "libfoo.so"}));
        // The libraries are found relative to the started program, so this run uses the exported
        // copies and not the originals.
        QVERIFY(run(app + "/cqplayer", {}));

        // A missing player: only the plug-ins and the folders.
        const QString other = mDir.filePath(QStringLiteral("exportNone"));
        QDir().mkpath(other);
        copyPlayerFiles(other, mstrElf, QStringLiteral("nosuchplayer"));
        // Without a player there is no import list to start from, so libfoo.so and libbar.so stay
        // behind although they lie in the source folder.
        QCOMPARE(filesUnder(other + "/PlayApp"), QStringList{"imageformats/libqjpeg.so"});
    }
};

// Files and child processes need no GUI application, so the test also runs without a display.
QTEST_GUILESS_MAIN(tst_PlayerCopy)
#include "tst_playercopy.moc"
