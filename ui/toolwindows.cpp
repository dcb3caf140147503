#include "ui/toolwindows.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/mainwindow.h"

namespace tk::ui {

namespace {

// Under About (y 464) and Exit (y 496): two columns from the chart settings' right edge to About's,
// three rows down to the foot of the frames.
constexpr int kFirstButtonX = 832;
constexpr int kColumnPitch = 58;
constexpr int kFirstButtonY = 528;
constexpr int kRowPitch = 27;
constexpr int kButtonWidth = 55;
constexpr int kButtonHeight = 25;
// What a window manager's frame adds to a window's width, at most, for placing it.
constexpr int kFrameAllowance = 16;

}  // namespace

ToolWindow::ToolWindow(QWidget& owner, const QString& title, const QString& name, QSize size)
    : QWidget(&owner, Qt::Window), m_owner(owner), m_name(name), m_page(new QWidget(this)) {
    setObjectName(name + QStringLiteral("Window"));
    setWindowTitle(title);
    m_page->setObjectName(name + QStringLiteral("WindowPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_page);
    resize(size);
}

void ToolWindow::ShowOnTop() {
    if (!m_placed) {
        // Beside the main window where the screen has room, else at the screen's right edge,
        // where it hides the least of the main window.
        m_placed = true;
        const QRect owner = m_owner.frameGeometry();
        QRect area(0, 0, 1 << 16, 1 << 16);
        if (const QScreen* screen = m_owner.screen()) area = screen->availableGeometry();
        // Before it is first shown the window has no frame yet, and its page may ask for more
        // than its first size: the width it will have, and a frame's allowance.
        const int wide = std::max({frameGeometry().width(), width(), sizeHint().width(),
                                   minimumSizeHint().width()}) +
                         kFrameAllowance;
        int x = owner.right() + 8;
        if (x + wide > area.right()) x = std::max(area.left(), area.right() - wide);
        const int y =
            std::clamp(owner.top(), area.top(), std::max(area.top(), area.bottom() - height()));
        move(x, y);
    }
    show();
    raise();
    activateWindow();
}

std::vector<QPushButton*> AddToolButtons(MainWindow& window, const std::vector<ToolButton>& tools) {
    std::vector<QPushButton*> buttons;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const ToolButton& tool = tools[i];
        auto* button = new QPushButton(tool.text, &window);
        button->setObjectName(tool.name + QStringLiteral("Button"));
        button->setToolTip(QObject::tr("Opens the %1 window").arg(tool.text));
        const int column = static_cast<int>(i % 2);
        const int row = static_cast<int>(i / 2);
        button->setGeometry(kFirstButtonX + column * kColumnPitch, kFirstButtonY + row * kRowPitch,
                            kButtonWidth, kButtonHeight);
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, &window, tool.open);
        buttons.push_back(button);
    }
    return buttons;
}

ToolWindows AddToolWindows(MainWindow& window, std::function<void()> openPrograms,
                           std::function<void()> openRuns) {
    const ToolWindows tools{
        new ToolWindow(window, QObject::tr("Safety"), QStringLiteral("Safety"), {340, 440}),
        new ToolWindow(window, QObject::tr("Autotune"), QStringLiteral("Autotune"), {360, 420}),
        new ToolWindow(window, QObject::tr("Network"), QStringLiteral("Network"), {380, 330}),
        new ToolWindow(window, QObject::tr("Alarms"), QStringLiteral("Alarms"), {520, 560}),
    };
    const auto show = [](ToolWindow* tool) { return [tool] { tool->ShowOnTop(); }; };
    AddToolButtons(window,
                   {{QObject::tr("Safety"), QStringLiteral("Safety"), show(tools.safety)},
                    {QObject::tr("Autotune"), QStringLiteral("Autotune"), show(tools.autotune)},
                    {QObject::tr("Network"), QStringLiteral("Network"), show(tools.network)},
                    {QObject::tr("Programs"), QStringLiteral("Programs"), std::move(openPrograms)},
                    {QObject::tr("Runs"), QStringLiteral("Runs"), std::move(openRuns)},
                    {QObject::tr("Alarms"), QStringLiteral("Alarms"), show(tools.alarms)}});
    return tools;
}

}  // namespace tk::ui
