#include "ui/aboutbox.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPointer>

#include "app/installlayout.h"
#include "dialogserver/windowplacement.h"
#include "settings/settingsfile.h"
#include "ui/windowlook.h"
#include "ui_aboutbox.h"

namespace tk::ui {

namespace {

void MakeLink(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label->setPalette(palette);
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    label->setCursor(Qt::PointingHandCursor);
}

}  // namespace

AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      m_ui(std::make_unique<Ui::AboutBox>()) {
    InitResources();
    m_ui->setupUi(this);
    setFont(WindowFont());
    setFixedSize(size());
    setModal(false);

    m_ui->Label1->setText(kWebAddress);
    m_ui->Label2->setText(kSalesAddress);
    for (QLabel* link : {m_ui->Label1, m_ui->Label2}) {
        MakeLink(link);
        link->installEventFilter(this);
    }
    m_ui->lblBuild->setText(QStringLiteral("build ") + app::BuildCommit());
    m_ui->lblBuild->setToolTip(QStringLiteral("Thermokit ") + app::ProgramVersion() +
                               QStringLiteral(", built from commit ") + app::BuildCommit());
    SetSettingsFilePath(settings::SettingsFilePath());

    // OK is both the default and the cancel button: Enter and Escape close the box.
    m_ui->cmdOK->setDefault(true);
    connect(m_ui->cmdOK, &QPushButton::clicked, this, &AboutBox::accept);
    // A fixed dialog border: the close box only, no minimise or maximise.
    dialogserver::KeepTitleBarButtons(*this, dialogserver::TitleButtons::kClose);
}

AboutBox::~AboutBox() = default;

void AboutBox::ShowCentredOn(const QWidget& owner) {
    show();
    // The box's outer size is known once the window manager has framed it: placed now, and again
    // then. Centres of whole pixels: left = owner left + (owner width - box width) / 2.
    const QPointer<const QWidget> watched(&owner);
    dialogserver::PlaceNowAndOnceFramed(*this, [this, watched] {
        if (!watched) return;
        const QRect outer = watched->frameGeometry();
        const QRect box = frameGeometry();
        move(outer.left() + (outer.width() - box.width()) / 2,
             outer.top() + (outer.height() - box.height()) / 2);
    });
    raise();
    activateWindow();
}

void AboutBox::SetSettingsFilePath(const QString& path) {
    m_settingsPath = path;
    const QString text = QStringLiteral("Settings: ") + path;
    QLabel* label = m_ui->lblSettings;
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width()));
    label->setToolTip(path);
}

QUrl AboutBox::WebLink() { return QUrl(kWebAddress); }

QUrl AboutBox::MailLink() { return QUrl(QStringLiteral("mailto:") + kSalesAddress + kMailQuery); }

bool AboutBox::eventFilter(QObject* watched, QEvent* event) {
    const bool isLink = watched == m_ui->Label1 || watched == m_ui->Label2;
    // Taking the press makes the release come back to the link.
    if (isLink && event->type() == QEvent::MouseButtonPress) return true;
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // A link the desktop cannot open is dropped silently; the box stays as it is.
        if (watched == m_ui->Label1) {
            QDesktopServices::openUrl(WebLink());
            return true;
        }
        if (watched == m_ui->Label2) {
            QDesktopServices::openUrl(MailLink());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace tk::ui
