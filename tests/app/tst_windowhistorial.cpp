// The "Historial" window over a real history file in a private state folder.
#include "WindowTestSupport.h"

#include "app/WindowHistorial.h"
#include "ipwatch/History.h"

#include <QPlainTextEdit>
#include <QTemporaryDir>

class TestWindowHistorial : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> state_;

private slots:
    void init()
    {
        state_ = std::make_unique<QTemporaryDir>();
        QVERIFY(state_->isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_->path()));
    }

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
        QPlainTextEdit* text = w->TextAreaHistory();
        QVERIFY(text->isReadOnly());
        const QStringList shown = text->toPlainText().split(u'\n');
        QCOMPARE(shown.size(), 2);
        QVERIFY2(shown[0].contains(QStringLiteral("\tenviado\ta destinatario@example.org")), qPrintable(shown[0]));
        QVERIFY2(shown[1].contains(QStringLiteral("\tcambio\t203.0.113.7")), qPrintable(shown[1]));

        // Typing changes nothing.
        text->setFocus();
        QTest::keyClicks(text, QStringLiteral("x"));
        QTest::keyClick(text, Qt::Key_Delete);
        QCOMPARE(text->toPlainText().split(u'\n'), shown);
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
        QVERIFY(w->TextAreaHistory()->toPlainText().startsWith(history.linesNewestFirst().first() + u'\n'));

        // Closed and opened again from scratch, too.
        QVERIFY(history.append(History::Kind::Refused, QStringLiteral("tercero")));
        w->close();
        w = SharedInstance<WindowHistorial>::get();
        QCOMPARE(w->TextAreaHistory()->toPlainText(), history.linesNewestFirst().join(u'\n'));
    }

    void emptyHistorySaysSo()
    {
        WindowHistorial* w = SharedInstance<WindowHistorial>::get();
        QCOMPARE(w->TextAreaHistory()->toPlainText(), QString());
        QVERIFY(!w->TextAreaHistory()->placeholderText().isEmpty());
    }

    void escapeCloses()
    {
        QPointer<WindowHistorial> w = SharedInstance<WindowHistorial>::get();
        QTest::keyClick(w->TextAreaHistory(), Qt::Key_Escape);
        QVERIFY(!SharedInstance<WindowHistorial>::existing());
    }
};

LUNETRA_TEST_MAIN(TestWindowHistorial)
#include "tst_windowhistorial.moc"
