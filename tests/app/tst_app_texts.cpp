// What the application object gives every window: the toolkit's own texts
// in Spanish, whatever the user's locale (CTest runs this under an English
// one), and the program's icon in each size a window icon can carry.
#include "WindowTestSupport.h"

#include "platform/MessageBox.h"

#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace {
// A menu entry as the user reads it: no mnemonic marker, no shortcut column.
QString shownText(const QAction* action) { return action->text().section(QLatin1Char('\t'), 0, 0).remove(u'&'); }
} // namespace

class TestAppTexts : public QObject {
    Q_OBJECT

private slots:
    void messageBoxButtonIsSpanish()
    {
        QVERIFY2(QLocale::system().language() != QLocale::Spanish, "the test needs a locale that is not Spanish");
        QMessageBox* box = MsgBox(QStringLiteral("Prueba"));
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        QVERIFY(ok);
        QCOMPARE(ok->text().remove(u'&'), QStringLiteral("Aceptar"));
        box->close();
    }

    void textFieldMenuIsSpanish()
    {
        QLineEdit field;
        field.setText(QStringLiteral("203.0.113.7"));
        std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList entries;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                entries << shownText(action);
        QCOMPARE(entries,
            (QStringList{QStringLiteral("Deshacer"), QStringLiteral("Rehacer"), QStringLiteral("Cortar"),
                QStringLiteral("Copiar"), QStringLiteral("Pegar"), QStringLiteral("Borrar"),
                QStringLiteral("Seleccionar todo")}));
    }

    void iconHasEveryShippedSize_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {48, 64, 128})
            QTest::addRow("%dx%d", size, size) << size;
    }

    void iconHasEveryShippedSize()
    {
        QFETCH(int, size);
        const QIcon icon = QApplication::windowIcon();
        QVERIFY(icon.availableSizes().contains(QSize(size, size)));
        // Listed is not loaded: a wrong resource path still lists the size.
        const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        QVERIFY(image.hasAlphaChannel());
        QVERIFY2(image.pixel(size / 2, size / 2) != image.pixel(0, 0), "the icon is blank");
    }
};

LUNETRA_TEST_MAIN(TestAppTexts)
#include "tst_app_texts.moc"
