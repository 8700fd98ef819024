// The main window's status line as it looks and as assistive technology
// reads it, for texts from a word to a page (a server's reply). That a
// change is announced is seen over AT-SPI (tst_atspi_status.py).
#include "WindowTestSupport.h"

#include "app/WindowIP.h"
#include "ipwatch/Watch.h"

#include <QTextDocument>
#include <QAccessible>
#include <QStatusBar>
#include <QTemporaryDir>

namespace {
QString accessibleText(QWidget* widget, QAccessible::Text which)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(which) : QStringLiteral("<no interface>");
}
} // namespace

class TestStatusLine : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    static void say(WindowIP* w, const QString& text) { emit w->watch()->statusChanged(text); }

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toUtf8());
        WindowIP* w = SharedInstance<WindowIP>::get();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }

    // The window keeps one height; what does not fit in the line's room is
    // cut after a word and stays whole in the tooltip and the accessible
    // description. What is shown is what is read out as the name.
    void oneHeightWhateverItSays_data()
    {
        QTest::addColumn<QString>("text");
        const QString reply = QStringLiteral("El aviso no salió: el servidor rechazó el aviso (550 5.7.1 ")
            + QStringLiteral("Message rejected by policy, see https://example.org/help ").repeated(6)
            + QStringLiteral("); se reintentará en la próxima comprobación.");
        QTest::newRow("empty") << QString();
        QTest::newRow("one word") << QStringLiteral("Buscando…");
        QTest::newRow("a check") << QStringLiteral("Comprobada a las 10:15: 203.0.113.7.");
        QTest::newRow("a check and a notice")
            << QStringLiteral("Comprobada a las 10:15: 203.0.113.7. Último aviso a las 10:15 a ana@example.com, "
                              "luis@example.org.");
        QTest::newRow("a long reply") << QStringLiteral("Comprobada a las 10:15: 203.0.113.7. ") + reply;
        QTest::newRow("one endless word") << QStringLiteral("x").repeated(2000);
        QTest::newRow("markup") << QStringLiteral("El aviso no salió: <b>No</b><font size=7>nunca</font>");
    }
    void oneHeightWhateverItSays()
    {
        QFETCH(QString, text);
        WindowIP* w = SharedInstance<WindowIP>::get();
        say(w, QStringLiteral("Buscando tu IP pública…"));
        QTRY_COMPARE(w->statusLine()->text(), QStringLiteral("Buscando tu IP pública…"));
        const int height = w->frameGeometry().height();
        const QSize content = w->centralWidget()->size();

        say(w, text);
        StatusLine* line = w->statusLine();
        QCOMPARE(line->fullText(), text);
        QCOMPARE(line->textFormat(), Qt::PlainText);
        QTest::qWait(0);
        QCOMPARE(w->frameGeometry().height(), height);
        QCOMPARE(w->centralWidget()->size(), content);
        QVERIFY(line->geometry().bottom() <= w->statusBar()->rect().bottom());

        const QString shown = line->text();
        QCOMPARE(accessibleText(line, QAccessible::Name), shown);
        QTextDocument tip;
        tip.setHtml(line->toolTip());
        QCOMPARE(tip.toPlainText(), text);
        QCOMPARE(accessibleText(line, QAccessible::Description), text);
        // The shown text fits in the line's room.
        const QRect room = line->contentsRect();
        QVERIFY2(line->fontMetrics()
                         .boundingRect(0, 0, room.width(), 100000, Qt::AlignLeft | Qt::TextWordWrap, shown)
                         .height()
                <= room.height(),
            qPrintable(shown));
        if (shown != text) {
            QVERIFY2(shown.endsWith(u'…'), qPrintable(shown));
            const QString kept = shown.chopped(1);
            QVERIFY2(text.startsWith(kept), qPrintable(shown));
            // Cut after a word where there is one.
            if (text.contains(u' '))
                QVERIFY2(text.at(kept.size()).isSpace(), qPrintable(shown));
        }
    }
};

LUNETRA_TEST_MAIN(TestStatusLine)
#include "tst_status_line.moc"
