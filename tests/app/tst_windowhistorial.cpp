// The "Historial" window over a real history file in a private state folder.
#include "WindowTestSupport.h"

#include "app/WindowHistorial.h"
#include "ipwatch/History.h"

#include <QDir>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

// Checks that the history window shows the entries of a log file, newest first, in aligned
// columns, and reads them when it is shown. Tests fill the file either through History, which
// stamps its own lines, or byte by byte through historyFile() where exact times matter; then they
// fetch the shared window and compare its plain text. Each test starts with a new state folder and
// ends with the window closed, so neither entries nor a window carry over. The file must be
// written before the window is fetched, because later lines do not appear by themselves.
class TestWindowHistorial : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> state_;

    QString historyFile() const { return state_->filePath(QStringLiteral("lunetra/historial.log")); }

private slots:
    // Qt Test runs this before each test function. Replacing state_ also deletes the previous
    // test's folder. The variables must be set before a test creates a History or the window,
    // since both find the file through the environment.
    void init()
    {
        state_ = std::make_unique<QTemporaryDir>();
        QVERIFY(state_->isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(state_->filePath(QStringLiteral("config"))));
    }

    // Runs after each test, also after a failed one. existing() is asked rather than get(), which
    // would open a window just to close it.
    void cleanup()
    {
        if (WindowHistorial* w = SharedInstance<WindowHistorial>::existing())
            w->close();
    }

    void listsTheFileNewestFirst()
    {
        History history;
        QVERIFY(history.append(History::Kind::AddressChanged, QStringLiteral("203.0.113.7")));
        QVERIFY(history.append(History::Kind::NoticeSent, QStringLiteral("a destinatario@example.org")));

        WindowHistorial* w = SharedInstance<WindowHistorial>::get();
        QCOMPARE(w->windowTitle(), QStringLiteral("Historial"));
        QTextEdit* text = w->TextAreaHistory();
        QVERIFY(text->isReadOnly());
        const QStringList shown = text->toPlainText().split(u'\n');
        QCOMPARE(shown.size(), 2);
        // append() stamps the current time, so just the end of each line is compared. The longest
        // kind here is "enviado" with 7 letters: "cambio" gets one space of padding plus the two
        // between columns, hence three.
        QVERIFY2(shown[0].endsWith(QStringLiteral("  enviado  a destinatario@example.org")), qPrintable(shown[0]));
        QVERIFY2(shown[1].endsWith(QStringLiteral("  cambio   203.0.113.7")), qPrintable(shown[1]));

        // Typing changes nothing.
        text->setFocus();
        QTest::keyClicks(text, QStringLiteral("x"));
        QTest::keyClick(text, Qt::Key_Delete);
        QCOMPARE(text->toPlainText().split(u'\n'), shown);
    }

    // Local time to the minute, the kind padded to the longest one shown,
    // then the text. Whatever does not have the file's form, from a hand
    // edit or a line cut short, is shown as it is rather than lost.
    void columnsInLocalTime()
    {
        // The lines carry different UTC offsets on purpose, and the expected times hold where
        // December is one hour ahead of UTC. For example, 23:30 at -05:00 is 04:30 UTC the next
        // day, shown as 18/12/2026 05:30.
        QVERIFY(writeFile(historyFile(),
            "2026-12-17T09:15:18+00:00\tcambio\t203.0.113.7\n"
            "2026-12-17T10:16:02+01:00\tenviado\ta destinatario@example.org\n"
            "2026-12-17T23:30:00-05:00\tpendiente\t203.0.113.8: el servidor est\xc3\xa1 ocupado (421)\n"
            "2026-12-18T05:31:00Z\tfallo\tno responde\n"
            "una l\xc3\xadnea escrita a mano\n"
            "2026-12-18T06:00:00+01:00\tcambio\n"
            "2026-13-45T99:00:00+01:00\tcambio\tfecha imposible\n"
            "2026-12-18T07:00:00+01:00\trechazado\tuno\tdos <b>tres</b>\n"));
        // This is the file's order reversed, so lines that cannot be parsed keep their place among
        // the others. They also keep their tabs, while a tab inside the text of a good line
        // becomes a space. The widest kind, "rechazado", has 9 letters, so "fallo" is followed by
        // 4 + 2 spaces.
        const QStringList expected = {
            QStringLiteral("18/12/2026 07:00  rechazado  uno dos <b>tres</b>"),
            QStringLiteral("2026-13-45T99:00:00+01:00\tcambio\tfecha imposible"),
            QStringLiteral("2026-12-18T06:00:00+01:00\tcambio"),
            QStringLiteral("una línea escrita a mano"),
            QStringLiteral("18/12/2026 06:31  fallo      no responde"),
            QStringLiteral("18/12/2026 05:30  pendiente  203.0.113.8: el servidor está ocupado (421)"),
            QStringLiteral("17/12/2026 10:16  enviado    a destinatario@example.org"),
            QStringLiteral("17/12/2026 10:15  cambio     203.0.113.7"),
        };
        WindowHistorial* w = SharedInstance<WindowHistorial>::get();
        QCOMPARE(w->TextAreaHistory()->toPlainText().split(u'\n'), expected);
    }

    // A text longer than the window wraps under its own column: no part of
    // it is out of sight, and the date and kind stay alone on the left.
    void longLinesWrapUnderTheirColumn()
    {
        // 13 characters plus 8 times 29 make 245, too long for one line of the window.
        const QString longText = QStringLiteral("203.0.113.8: ") + QStringLiteral("el servidor rechazó el aviso ").repeated(8);
        QVERIFY(writeFile(historyFile(),
            "2026-12-17T10:15:00+01:00\tcambio\t203.0.113.8\n"
            "2026-12-17T10:16:00+01:00\trechazado\t"
                + longText.toUtf8() + '\n'));
        WindowHistorial* w = SharedInstance<WindowHistorial>::get();
        // Line positions depend on the width of the text area, so the window has to be on screen
        // before they are measured.
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTextEdit* text = w->TextAreaHistory();
        QCOMPARE(text->horizontalScrollBar()->maximum(), 0);

        // The first block is the newest entry, the long one, although it was written second.
        const QTextBlock wrapped = text->document()->firstBlock();
        QVERIFY(wrapped.text().endsWith(longText));
        QTextLayout* layout = wrapped.layout();
        QVERIFY2(layout->lineCount() > 1, "the long line does not wrap");
        // The date and time take 16 characters, the kind 9 and the two gaps 2 each, so the text
        // starts at index 29. The search finds this entry's own address because each entry is a
        // block of its own.
        const int textColumn = wrapped.text().indexOf(QStringLiteral("203.0.113.8"));
        const qreal columnX = layout->lineAt(0).cursorToX(textColumn);
        for (int i = 1; i < layout->lineCount(); ++i)
            QCOMPARE(layout->lineAt(i).x(), columnX);
        // The entry below starts at the left edge again.
        QCOMPARE(wrapped.next().layout()->lineAt(0).x(), layout->lineAt(0).x());
        QVERIFY(layout->lineAt(0).x() < columnX);
    }

    // Any size the user likes; nothing of it is kept for the next time.
    void resizableAndForgetful()
    {
        WindowHistorial* w = SharedInstance<WindowHistorial>::get();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QSize first = w->size();
        // A window of fixed size has equal minimum and maximum sizes.
        QVERIFY(w->minimumSize() != w->maximumSize());
        w->resize(first + QSize(300, 200));
        // The window system may apply a resize later, so the comparison is retried.
        QTRY_COMPARE(w->size(), first + QSize(300, 200));
        QVERIFY(w->TextAreaHistory()->width() > 600);
        w->close();
        w = SharedInstance<WindowHistorial>::get();
        QCOMPARE(w->size(), first);
        // Also true if the folder was never created: what matters is that no size was saved there.
        QVERIFY(QDir(state_->filePath(QStringLiteral("config"))).isEmpty());
    }

    void showingAgainReadsTheFileAgain()
    {
        History history;
        QVERIFY(history.append(History::Kind::CheckFailed, QStringLiteral("primero")));
        WindowHistorial* w = SharedInstance<WindowHistorial>::get();
        QCOMPARE(w->TextAreaHistory()->toPlainText().count(u'\n'), 0);

        QVERIFY(history.append(History::Kind::KeptForRetry, QStringLiteral("segundo")));
        // Not watched: the window shows the file as it was when shown.
        QVERIFY(!w->TextAreaHistory()->toPlainText().contains(QStringLiteral("segundo")));
        w->hide();
        w->show();
        // The first block followed by a line break shows that an older entry still stands below
        // the new one. Nothing waits after show(), so the file has to be read during that call.
        QVERIFY(w->TextAreaHistory()->toPlainText().startsWith(
            w->TextAreaHistory()->document()->firstBlock().text() + u'\n'));
        QVERIFY(w->TextAreaHistory()->document()->firstBlock().text().endsWith(QStringLiteral("segundo")));

        // Closed and opened again from scratch, too.
        QVERIFY(history.append(History::Kind::Refused, QStringLiteral("tercero")));
        w->close();
        w = SharedInstance<WindowHistorial>::get();
        const QStringList shown = w->TextAreaHistory()->toPlainText().split(u'\n');
        QCOMPARE(shown.size(), 3);
        QVERIFY(shown[0].endsWith(QStringLiteral("tercero")));
        QVERIFY(shown[2].endsWith(QStringLiteral("primero")));
    }

    void emptyHistorySaysSo()
    {
        WindowHistorial* w = SharedInstance<WindowHistorial>::get();
        // A placeholder is not part of the document, so the plain text stays empty while the hint
        // is visible.
        QCOMPARE(w->TextAreaHistory()->toPlainText(), QString());
        QVERIFY(!w->TextAreaHistory()->placeholderText().isEmpty());
    }

    void escapeCloses()
    {
        // Closing may delete the window, and a QPointer then becomes null instead of dangling. The
        // key goes to the text area, so Escape has to work from inside it too.
        QPointer<WindowHistorial> w = SharedInstance<WindowHistorial>::get();
        QTest::keyClick(w->TextAreaHistory(), Qt::Key_Escape);
        QVERIFY(!SharedInstance<WindowHistorial>::existing());
    }
};

LUNETRA_TEST_MAIN(TestWindowHistorial)
#include "tst_windowhistorial.moc"
