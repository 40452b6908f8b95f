// The bare Qt side of bench/main_window: a QMainWindow with the main
// window's menus (read from the program's menu bar description), a toolbar
// with the buttons and address field the program's window showed, a tab
// widget with one empty tab and a status bar, at the program's window size.
//
//     main_window_qt <widgets file written by main_window --ours>
//
// Prints "rss <KiB>" once the main loop is idle, then "checked" when the
// window holds what it was asked to.
#include "IdleResident.h"

#include <QAction>
#include <QFile>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The menus of the description's "MainMenu": each item a QAction with its
// Ctrl shortcut, each separator a separator.
void AddMenus(QMenuBar* bar) {
    QFile file(QStringLiteral(VARNLODE_SOURCE_DIR "/Resources/Varnlode.nib.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    QXmlStreamReader xml(&file);
    bool inMain = false;
    int depth = 0;
    QMenu* menu = nullptr;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("menu")) {
            if (!inMain && xml.attributes().value("name") == QLatin1String("MainMenu"))
                inMain = true, depth = 0;
            else if (inMain && ++depth == 1)
                menu = bar->addMenu(xml.attributes().value("title").toString());
        } else if (xml.isEndElement() && xml.name() == QLatin1String("menu") && inMain) {
            if (depth-- == 0)
                break;
        } else if (xml.isStartElement() && xml.name() == QLatin1String("item") && menu != nullptr &&
                   depth == 1) {
            const QXmlStreamAttributes a = xml.attributes();
            if (a.value("separator") == QLatin1String("true")) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(a.value("title").toString());
            QString key = a.value("key").toString();
            if (!key.isEmpty()) {
                QString modifiers = a.value("modifiers").toString();
                action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") +
                                                 (modifiers.contains("shift") ? "Shift+" : "") +
                                                 (modifiers.contains("option") ? "Alt+" : "") + key));
            }
            action->setVisible(a.value("hidden") != QLatin1String("true"));
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    QApplication app(argc, argv);
    bench::UseBenchAppearance();
    QMainWindow window;
    AddMenus(window.menuBar());
    QToolBar* toolbar = window.addToolBar(QStringLiteral("Toolbar"));
    QTabWidget* tabs = new QTabWidget;
    tabs->setTabBarAutoHide(true);
    tabs->addTab(new QWidget, QStringLiteral("untitled"));
    window.setCentralWidget(tabs);
    window.setStatusBar(new QStatusBar);
    int buttons = 0, fields = 0, width = 0, height = 0;
    std::ifstream widgets(argv[1]);
    std::string kind, name;
    while (widgets >> kind && widgets.get() && std::getline(widgets, name)) {
        if (kind == "button") {
            auto* button = new QToolButton;
            button->setText(QString::fromStdString(name));
            button->setAccessibleName(button->text());
            toolbar->addWidget(button);
            buttons++;
        } else if (kind == "field") {
            auto* field = new QLineEdit;
            field->setAccessibleName(QString::fromStdString(name));
            toolbar->addWidget(field);
            fields++;
        } else if (kind == "size") {
            std::sscanf(name.c_str(), "%d %d", &width, &height);
        } else if (kind == "statusbar") {
            window.statusBar()->setVisible(name == "shown");
        }
    }
    window.resize(width, height);
    window.show();
    std::printf("rss %ld\n", bench::IdleResidentKiB());
    const bool ok = buttons > 0 && fields == 1 && width > 0 && tabs->count() == 1 && window.isVisible() &&
                    window.menuBar()->actions().size() > 0 && toolbar->actions().size() == buttons + fields;
    std::printf("%s\n", ok ? "checked" : "error: the window is not as asked");
    return ok ? 0 : 1;
}
