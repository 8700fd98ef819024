// What assistive technology reads for each control of the About, Preferences
// and Historial windows, taken from the toolkit's accessibility interfaces
// (the same ones its AT-SPI bridge exports; atspi_names_test.py reads them
// over the bus from the real program).
#include "WindowTestSupport.h"

#include "about/WindowAbout.h"
#include "app/WindowHistorial.h"
#include "prefs/WindowPreferencias.h"

#include <QAccessible>
#include <QLabel>
#include <QTemporaryDir>

namespace {
// Name the toolkit reports for the widget. A widget without an accessibility interface yields an
// empty string, so callers see it as unnamed instead of dereferencing null.
QString spokenName(QWidget* widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}
} // namespace

class TestAccessibleNames : public QObject {
    Q_OBJECT

    QTemporaryDir xdg_;

private slots:
    // Runs before the first test function, so both variables already point into the temporary
    // directory when the tests first ask for a window. The directory is removed with the test
    // object.
    void initTestCase()
    {
        QVERIFY(xdg_.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg_.filePath(QStringLiteral("config"))));
        qputenv("XDG_STATE_HOME", QFile::encodeName(xdg_.filePath(QStringLiteral("state"))));
    }

    void everyControlHasAName_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("Preferencias") << QStringLiteral("Preferencias");
        QTest::newRow("Acerca de") << QStringLiteral("Acerca de");
        QTest::newRow("Historial") << QStringLiteral("Historial");
    }

    void everyControlHasAName()
    {
        QFETCH(QString, window);
        // The row's text picks the window, and whatever matches neither of the first two names
        // falls through to WindowAbout: a new row needs a branch of its own here. The casts give
        // the branches one common type.
        Window* w = window == QLatin1String("Preferencias")
            ? static_cast<Window*>(SharedInstance<WindowPreferencias>::get())
            : window == QLatin1String("Historial") ? static_cast<Window*>(SharedInstance<WindowHistorial>::get())
                                                   : static_cast<Window*>(SharedInstance<WindowAbout>::get());
        // Direct children only: the inner widgets that a composite control builds for itself are
        // not held to the rule.
        const QList<QWidget*> controls = w->centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        // With an empty list the loop below would pass without checking anything.
        QVERIFY(controls.size() >= 2);
        // A name made of blanks counts as missing. The first failure ends the row, so later
        // controls, and the close below, are not reached.
        for (QWidget* c : controls)
            QVERIFY2(!spokenName(c).trimmed().isEmpty(), qPrintable(c->objectName() + " has no accessible name"));
        w->close();
    }

    // Both columns hold object names, not visible texts; the row's title only identifies it in the
    // test output.
    void fieldsAreNamedAfterTheirLabels_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("label");
        QTest::newRow("SMTP") << "TextFieldSMTP"
                              << "Label2";
        QTest::newRow("Usuario") << "TextFieldUsuario"
                                 << "Label3";
        QTest::newRow("Contraseña") << "TextFieldContrasenya"
                                    << "Label4";
        QTest::newRow("Remitente") << "TextFieldRemitente"
                                   << "Label6";
        QTest::newRow("Mandar email a") << "TextFieldEmailA"
                                        << "Label1";
        QTest::newRow("Copia a") << "TextFieldEmailCopiaA"
                                 << "Label7";
        QTest::newRow("Asunto") << "TextFieldEmailAsunto"
                                << "Label8";
    }

    void fieldsAreNamedAfterTheirLabels()
    {
        QFETCH(QString, field);
        QFETCH(QString, label);
        WindowPreferencias* w = SharedInstance<WindowPreferencias>::get();
        // What is heard is what is seen, without the colon and without the
        // marker of the access key.
        QString seen = w->control<QLabel>(label)->text().trimmed().remove(u'&');
        // The colon goes last, after the outer blanks and the marker: "&Asunto: " becomes
        // "Asunto:" and then "Asunto". A label without a colon is compared whole.
        if (seen.endsWith(u':'))
            seen.chop(1);
        QCOMPARE(spokenName(w->control<QWidget>(field)), seen);
    }
};

LUNETRA_TEST_MAIN(TestAccessibleNames)
#include "tst_accessible_names.moc"
