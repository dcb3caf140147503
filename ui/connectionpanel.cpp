/*
 * Lets the operator find boards and connect to one, and turns the connection's signals into window
 * changes and notices. Search() fills the list and m_portMap in step, with one header row ahead of
 * the boards, and ConnectSelected() uses that offset to turn the chosen row back into a port. Both
 * are coroutines that may suspend in the furnace while the event loop runs on, so each tests
 * m_closing before it acts.
 */
#include "ui/connectionpanel.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "ui/errorpresenter.h"
#include "ui_mainwindow.h"

namespace tk::ui {

namespace {
const QString kCaptionSerial = QStringLiteral("                 Device serial number: ");
}  // namespace

ConnectionPanel::ConnectionPanel(Ui::MainWindow& form, QWidget& window, furnace::Furnace& furnace,
                                 ErrorPresenter& errors, QObject* parent)
    : QObject(parent),
      m_form(form),
      m_window(window),
      m_furnace(furnace),
      m_searchNote(new QLabel(form.Frame9)),
      m_baseCaption(window.windowTitle()) {
    // Under the found-board list: ports this user may not open.
    m_searchNote->setObjectName(QStringLiteral("SearchNote"));
    m_searchNote->setGeometry(352 - 8, 404 - 8, 420, 60);
    m_searchNote->setWordWrap(true);
    m_searchNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_searchNote->hide();

    connect(form.Command24, &QPushButton::clicked, this, [this] { Search(); });
    connect(form.Command22, &QPushButton::clicked, this, [this] { ConnectSelected(); });
    connect(form.List1, &QListWidget::itemDoubleClicked, this, [this] { ConnectSelected(); });

    device::BoardConnection& connection = furnace.Connection();
    // The caption is rebuilt from the title saved at construction, so a second serial replaces the
    // first instead of being appended to it.
    connect(&connection, &device::BoardConnection::serialNumberRead, this,
            [this](const QString& serial) {
                m_window.setWindowTitle(m_baseCaption + kCaptionSerial + serial);
            });
    connect(&connection, &device::BoardConnection::connected, this,
            [this] { m_form.Frame9->hide(); });
    const auto notice = [&errors](const common::ActionError& error) { errors.Show(error); };
    connect(&connection, &device::BoardConnection::lost, this, notice);
    connect(&connection, &device::BoardConnection::silent, this, notice);
    // The notice after a loss stays until a tick completes.
    connect(&connection, &device::BoardConnection::answering, this,
            [&errors] { errors.ClearNotice(); });
}

QCoro::Task<> ConnectionPanel::Search() {
    if (m_furnace.Connection().Searching() || m_closing) co_return;
    m_form.Command24->setText(tr("Searching..."));
    m_form.Command24->setEnabled(false);
    m_searchNote->hide();
    m_form.List1->clear();
    m_form.List1->addItem(QStringLiteral("Port\tSerial number"));
    m_portMap.clear();

    const device::SearchResult found = co_await m_furnace.Search();
    // The program may have begun closing during the wait, so m_closing is tested again; the list
    // and the button are then left as they are.
    if (found.closing || m_closing) co_return;
    for (const device::FoundBoard& board : found.boards) {
        m_form.List1->addItem(board.port.name + QLatin1Char('\t') + board.serial);
        m_portMap.append(board.port);
    }
    if (found.denied) {
        m_searchNote->setText(QString::fromStdString(found.denied->message));
        m_searchNote->show();
    }
    m_form.Command24->setText(tr("Search for devices"));
    m_form.Command24->setEnabled(true);
}

QCoro::Task<> ConnectionPanel::ConnectSelected() {
    if (m_closing) co_return;
    const int row = m_form.List1->currentRow();
    // currentRow() is -1 with nothing chosen and 0 on the header, and neither has a port. With two
    // boards, rows 1 and 2 pass and row 2 takes m_portMap.at(1); during a search the map is empty,
    // so no row passes.
    if (row <= 0 || row > m_portMap.size()) co_return;
    co_await m_furnace.Connect(m_portMap.at(row - 1));
}

}  // namespace tk::ui
