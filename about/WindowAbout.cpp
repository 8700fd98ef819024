#include "about/WindowAbout.h"

#include "about/LinkControls.h"
#include "about/QuenvaleLogo.h"
#include "menus/MenuBar1.h"
#include "platform/Dispatch.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QUrl>

namespace {
// The maker's addresses live under the reserved top-level domain "example"
// (RFC 2606): nothing real is reached by following them. Short enough for
// the single-line mail label at the usual system font size.
const QString kWebAddress = QStringLiteral("www.quenvale.example");
const QString kWebPage = QStringLiteral("https://www.quenvale.example/");
const QString kContactAddress = QStringLiteral("info@quenvale.example");

const QColor kLinkColor(0x0e, 0x1b, 0xff);

#ifndef LUNETRA_VERSION
#error "the build passes the program's version as LUNETRA_VERSION"
#endif

// Labels here are centred, plain and not selectable; the window's background
// shows through unless the label paints its own.
void setUpLabel(QLabel* label, const QString& text, const QColor& color, bool multiLine, bool opaque)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(multiLine);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAutoFillBackground(opaque);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

void setUpLinkRectangle(RoundRectangle* rectangle)
{
    rectangle->setFillColor(QColor(0xda, 0xda, 0xda));
    rectangle->setBorder(2, QColor(0x9e, 0x9e, 0x9e));
    rectangle->setCornerOval(16, 16);
    rectangle->setVisible(false);
}

void showURL(const QString& target) { QDesktopServices::openUrl(QUrl(target)); }
} // namespace

WindowAbout::WindowAbout() = default;

QWidget* WindowAbout::RoundRectangleEmail() const { return control<QWidget>(QStringLiteral("RoundRectangleEmail")); }
QWidget* WindowAbout::RoundRectangleWeb() const { return control<QWidget>(QStringLiteral("RoundRectangleWeb")); }
QLabel* WindowAbout::Label1() const { return control<QLabel>(QStringLiteral("Label1")); }
QLabel* WindowAbout::ImageWell1() const { return control<QLabel>(QStringLiteral("ImageWell1")); }
QLabel* WindowAbout::Labelweb() const { return control<QLabel>(QStringLiteral("Labelweb")); }
QLabel* WindowAbout::Label4() const { return control<QLabel>(QStringLiteral("Label4")); }
QLabel* WindowAbout::Labelemail() const { return control<QLabel>(QStringLiteral("Labelemail")); }
QLabel* WindowAbout::LabelNameVersion() const { return control<QLabel>(QStringLiteral("LabelNameVersion")); }

void WindowAbout::Layout()
{
    MenuBar1::instance()->attach(this);
    setWindowTitle(QStringLiteral("Acerca de ..."));
    setFixedFrame();
    setContentSize(342, 434);
}

void WindowAbout::CreateControls() { _CreateControls0(); }

void WindowAbout::_CreateControls0()
{
    // Created bottom first: each link label lies above its rectangle.
    auto* email = addControl<RoundRectangle>(QStringLiteral("RoundRectangleEmail"), 37, 355, 272, 25);
    setUpLinkRectangle(email);
    email->setAccessibleName(QStringLiteral("Escribir a ") + kContactAddress);
    connect(email, &RoundRectangle::pressed, this,
        [this](QPoint p) { dispatch([&] { RoundRectangleEmail_MouseDown(p.x(), p.y()); }); });

    auto* web = addControl<RoundRectangle>(QStringLiteral("RoundRectangleWeb"), 37, 323, 272, 25);
    setUpLinkRectangle(web);
    web->setAccessibleName(QStringLiteral("Ir a la web ") + kWebAddress);
    connect(web, &RoundRectangle::pressed, this,
        [this](QPoint p) { dispatch([&] { RoundRectangleWeb_MouseDown(p.x(), p.y()); }); });

    auto* credit = addControl<QLabel>(QStringLiteral("Label1"), 37, 301, 275, 15);
    setUpLabel(credit, QStringLiteral("Utilidad desarrollada por:"), Qt::black, true, true);

    auto* image = addControl<QLabel>(QStringLiteral("ImageWell1"), 20, 14, 302, 262);
    image->setAlignment(Qt::AlignCenter);
    image->setFocusPolicy(Qt::TabFocus);
    image->setAccessibleName(QStringLiteral("Logotipo de Quenvale"));
    const QImage logo = Quenvale_Logo();
    if (!logo.isNull()) {
        // Scaled once to the device pixels of the well, keeping proportions.
        const qreal ratio = devicePixelRatioF();
        QImage fitted = logo.scaled(QSize(302, 262) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        fitted.setDevicePixelRatio(ratio);
        image->setPixmap(QPixmap::fromImage(fitted));
    }

    // In the band between the logo (which ends at 276) and the credit line.
    auto* nameVersion = addControl<QLabel>(QStringLiteral("LabelNameVersion"), 20, 278, 302, 20);
    setUpLabel(nameVersion, QStringLiteral("Lunetra " LUNETRA_VERSION), Qt::black, false, true);
    QFont bold = nameVersion->font();
    bold.setBold(true);
    nameVersion->setFont(bold);

    auto* webLabel = addControl<PressableLabel>(QStringLiteral("Labelweb"), 65, 328, 212, 19);
    setUpLabel(webLabel, kWebAddress, kLinkColor, true, false);
    webLabel->setToolTip(QStringLiteral("Ir a la web"));
    webLabel->setAccessibleName(QStringLiteral("Ir a la web ") + kWebAddress);
    webLabel->setCursor(Qt::PointingHandCursor);
    connect(webLabel, &PressableLabel::pressed, this,
        [this](QPoint p) { dispatch([&] { Labelweb_MouseDown(p.x(), p.y()); }); });

    auto* tested = addControl<QLabel>(QStringLiteral("Label4"), 34, 392, 275, 22);
    setUpLabel(tested, QStringLiteral("Testada en Mac OS X 10.7 Lion"), Qt::black, true, true);

    auto* emailLabel = addControl<PressableLabel>(QStringLiteral("Labelemail"), 81, 359, 171, 21);
    setUpLabel(emailLabel, kContactAddress, kLinkColor, false, false);
    emailLabel->setCursor(Qt::PointingHandCursor);
    emailLabel->setAccessibleName(QStringLiteral("Escribir a ") + kContactAddress);
    connect(emailLabel, &PressableLabel::pressed, this,
        [this](QPoint p) { dispatch([&] { Labelemail_MouseDown(p.x(), p.y()); }); });
}

bool WindowAbout::RoundRectangleEmail_MouseDown(int, int)
{
    showURL(QStringLiteral("mailto:") + kContactAddress);
    return false;
}

bool WindowAbout::RoundRectangleWeb_MouseDown(int, int)
{
    showURL(kWebPage);
    return false;
}

bool WindowAbout::Labelweb_MouseDown(int, int)
{
    showURL(kWebPage);
    return false;
}

bool WindowAbout::Labelemail_MouseDown(int, int)
{
    showURL(QStringLiteral("mailto:") + kContactAddress);
    return false;
}

bool WindowAbout::Event_KeyDown(QKeyEvent* event)
{
    // The toolkit cannot ask whether a key other than a modifier is held
    // down, so the event's own key decides. The Escape press itself closes
    // the window, before any other key can be typed while it is held.
    if (event->key() == Qt::Key_Escape)
        close();
    return false;
}
