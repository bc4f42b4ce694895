/*
 * Creates the player commands once, as named QActions owned by this object whose shortcuts work
 * across the window, and lists those same actions in two menus: the control strip's and the
 * tray's. Both menus are emptied and refilled by fill() each time they are about to show, so
 * captions, history and enabled states match that moment. Player signals keep the enabled states,
 * the mute mark and the song history current; sleep timer signals rewrite the sleep submenu
 * caption and the tray tooltip. Address and time entry use input dialogs that are built on demand,
 * reused while open and deleted on close, and messages go through say() to the view's notice line.
 */
#include "listenercommands.h"

#include "listener/address.h"
#include "mpris/mediacommands.h"
#include "player/radioplayer.h"
#include "widgets/mediaplayer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QMenu>
#include <QWidget>

namespace tavirel {

namespace {
// Amount added to or taken from the current volume by the volume actions; no clamping is done
// here.
constexpr int VolumeStep = 5;
}

// m_sleep's three callbacks capture m_player by value. This works because the header declares
// m_player before m_sleep, so m_player is already set from commands when they are built.
ListenerCommands::ListenerCommands(MediaCommands* commands, MediaPlayer* view, QWidget* window,
                                   listener::SleepClock sleepClock)
    : QObject(window), m_commands(commands), m_player(commands->player()), m_view(view),
      m_window(window),
      m_sleep({[p = m_player] { return p->volume(); }, [p = m_player](int v) { p->setVolume(v); },
               [p = m_player] { p->stop(); }},
              std::move(sleepClock)),
      m_history(listener::SongHistory::DefaultCapacity)
{
    RadioPlayer* p = m_player;
    MediaCommands* media = m_commands;
    // The names given here are the keys that action() searches for, so fill() and updateEnabled()
    // depend on them matching exactly.
    makeAction("playPause", QStringLiteral("播放/暂停"), QKeySequence(Qt::CTRL | Qt::Key_P),
               [media] { media->playPause(); });
    makeAction("stop", QStringLiteral("停止"), QKeySequence(Qt::CTRL | Qt::Key_S),
               [media] { media->stop(); });
    makeAction("volumeUp", QStringLiteral("音量增大"), QKeySequence(Qt::CTRL | Qt::Key_Up),
               [p] { p->setVolume(p->volume() + VolumeStep); });
    makeAction("volumeDown", QStringLiteral("音量减小"), QKeySequence(Qt::CTRL | Qt::Key_Down),
               [p] { p->setVolume(p->volume() - VolumeStep); });
    QAction* mute = makeAction("mute", QStringLiteral("静音"), QKeySequence(Qt::CTRL | Qt::Key_M),
                               [p] { p->setMuted(!p->isMuted()); });
    // The initial check mark is copied from the player and then follows mutedChanged.
    mute->setCheckable(true);
    mute->setChecked(p->isMuted());
    connect(p, &RadioPlayer::mutedChanged, mute, &QAction::setChecked);
    makeAction("openAddress", QStringLiteral("打开地址…"), QKeySequence(Qt::CTRL | Qt::Key_L),
               [this] { askForAddress(); });
    makeAction("copyNowPlaying", QStringLiteral("复制当前播放"), QKeySequence(Qt::CTRL | Qt::Key_C),
               [this] { copyNowPlaying(); });
    // The mute action toggles itself when triggered; the player's signal sets it back to
    // the truth either way.
    connect(mute, &QAction::triggered, mute, [mute, p] { mute->setChecked(p->isMuted()); });

    // What the commands can do follows the player (their keys too).
    connect(p, &RadioPlayer::statusChanged, this, &ListenerCommands::updateEnabled);
    connect(p, &RadioPlayer::urlChanged, this, &ListenerCommands::updateEnabled);
    // updateEnabled only queries state, so it is run on either signal and once here to be correct
    // from the start.
    updateEnabled();

    // Every title a station sends, with the station's caption (or its address).
    connect(p, &RadioPlayer::titleChanged, this, [this](const QString& title) {
        // For example, a station with an empty caption is recorded under its address.
        const QString station =
            m_player->station().isEmpty() ? m_player->url() : m_player->station();
        m_history.add(station, title);
    });

    // Both menus are children of the window, which deletes them; this object keeps only raw
    // pointers.
    m_stripMenu = new QMenu(window);
    m_stripMenu->setObjectName(QStringLiteral("stripMenu"));
    m_stripMenu->setAccessibleName(QStringLiteral("播放器菜单"));
    connect(m_stripMenu, &QMenu::aboutToShow, this, [this] { fill(m_stripMenu, false); });
    m_trayMenu = new QMenu(window);
    m_trayMenu->setObjectName(QStringLiteral("trayMenu"));
    // Filled with forTray true, which adds the restore entry only once setRestore has supplied a
    // function.
    connect(m_trayMenu, &QMenu::aboutToShow, this, [this] { fill(m_trayMenu, true); });
    // Filled now too, so that a tray that exports the menu (StatusNotifier) has its entries
    // before the first time it is shown.
    fill(m_stripMenu, false);
    // m_restore is still empty during construction, so this first tray fill has no restore entry
    // until the menu is refilled after setRestore.
    fill(m_trayMenu, true);
    m_view->setStripMenu(m_stripMenu);
    // The Menu key and Shift+F10 open the strip's menu from anywhere in the window: at the
    // strip's control that has the focus, else at the strip's corner.
    auto* menuKey = new QAction(this);
    menuKey->setObjectName(QStringLiteral("showStripMenu"));
    menuKey->setShortcuts({QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)});
    menuKey->setShortcutContext(Qt::WindowShortcut);
    connect(menuKey, &QAction::triggered, this, [this] {
        QWidget* strip = m_view->controlStrip();
        QWidget* focus = QApplication::focusWidget();
        // The focused widget is used only when it lies inside the strip; focus in the banner or
        // elsewhere falls back to a point eight pixels in from the strip's top-left corner.
        if (focus && strip->isAncestorOf(focus))
            m_view->popupStripMenu(focus->mapToGlobal(focus->rect().center()));
        else
            m_view->popupStripMenu(strip->mapToGlobal(QPoint(8, 8)));
    });
    // A QAction's shortcut is only live once the action belongs to a widget.
    window->addAction(menuKey);

    // The time left, in the open menus and the tray's tooltip.
    connect(&m_sleep, &listener::SleepTimer::remainingChanged, this, [this] {
        // findChild searches recursively. fill() clears the names of old submenus, so only the
        // current sleep submenu is found and just its caption changes while the menu is open.
        for (QMenu* menu : {m_stripMenu, m_trayMenu}) {
            if (auto* sub = menu->findChild<QMenu*>(QStringLiteral("sleepMenu")))
                sub->menuAction()->setText(sleepCaption());
        }
        Q_EMIT trayToolTipChanged(trayToolTip());
    });
    connect(&m_sleep, &listener::SleepTimer::activeChanged, this,
            [this] { Q_EMIT trayToolTipChanged(trayToolTip()); });
}

ListenerCommands::~ListenerCommands()
{
    // Once a dialog closes it deletes itself and the QPointer reads null, so each delete acts
    // either on a live dialog or on null.
    delete m_addressDialog.data();
    delete m_timeDialog.data();
}

QAction* ListenerCommands::makeAction(const char* name, const QString& text,
                                      const QKeySequence& key, std::function<void()> run)
{
    // Owned by this object, not by a menu, so a menu's clear() leaves it alive.
    auto* a = new QAction(text, this);
    a->setObjectName(QLatin1String(name));
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    // run is moved into the lambda, which ignores the checked argument of triggered.
    connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
    m_window->addAction(a); // the key works while the window is active
    // Remembered so that action() can find it by name.
    m_actions << a;
    return a;
}

// Linear search by object name over m_actions; it returns null for an unknown name. Callers here
// use the result directly, so every name they pass must be one made in the constructor.
QAction* ListenerCommands::action(const char* name) const
{
    for (QAction* a : m_actions) {
        if (a->objectName() == QLatin1String(name))
            return a;
    }
    return nullptr;
}

void ListenerCommands::updateEnabled()
{
    // Play/pause is offered when either half of it is possible.
    action("playPause")->setEnabled(m_commands->canPlay() || m_commands->canPause());
    action("stop")->setEnabled(m_commands->canStop());
    // Matches the check copyNowPlaying makes before copying anything.
    action("copyNowPlaying")->setEnabled(m_player->isActive());
}

void ListenerCommands::fill(QMenu* menu, bool forTray)
{
    // Built afresh each time it opens: the time left, the songs and what is enabled are
    // as they are now.
    for (QMenu* sub : menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
        sub->setObjectName(QString()); // not found in place of the new one meanwhile
        sub->menuAction()->setObjectName(QString());
        // Deletion is deferred to the event loop, which is why the old submenu's names are cleared
        // first.
        sub->deleteLater();
    }
    // QMenu::clear deletes only the actions the menu owns and that no other widget shows, such as
    // separators and the restore entry; the shared command actions survive.
    menu->clear();
    if (forTray && m_restore) {
        QAction* show = menu->addAction(QStringLiteral("显示主窗口"));
        show->setObjectName(QStringLiteral("restore"));
        connect(show, &QAction::triggered, this, [this] {
            // Checked again at trigger time because setRestore may have replaced the function
            // since the menu was filled.
            if (m_restore)
                m_restore();
        });
        menu->addSeparator();
    }
    // Run before the actions are added so the menu opens with current enabled states even if no
    // player signal has arrived.
    updateEnabled();
    for (const char* name : {"playPause", "stop"})
        menu->addAction(action(name));
    menu->addSeparator();
    for (const char* name : {"volumeUp", "volumeDown", "mute"})
        menu->addAction(action(name));
    menu->addSeparator();
    menu->addAction(action("openAddress"));
    menu->addSeparator();
    // The caption carries the time left while a timer runs.
    fillSleep(menu->addMenu(sleepCaption()));
    fillHistory(menu->addMenu(QStringLiteral("最近播放")));
    menu->addAction(action("copyNowPlaying"));
}

void ListenerCommands::fillSleep(QMenu* sub)
{
    sub->setObjectName(QStringLiteral("sleepMenu"));
    sub->menuAction()->setObjectName(QStringLiteral("sleepMenu"));
    // A preset of n minutes gives an entry reading "n 分钟" named "sleepn" that starts the timer and
    // reports it in the notice line.
    for (int minutes : listener::SleepTimer::Presets) {
        QAction* a = sub->addAction(QStringLiteral("%1 分钟").arg(minutes));
        a->setObjectName(QStringLiteral("sleep%1").arg(minutes));
        connect(a, &QAction::triggered, this, [this, minutes] {
            m_sleep.startMinutes(minutes);
            say(QStringLiteral("定时关闭：%1 分钟后停止播放").arg(minutes));
        });
    }
    QAction* at = sub->addAction(QStringLiteral("指定时间…"));
    at->setObjectName(QStringLiteral("sleepAt"));
    connect(at, &QAction::triggered, this, [this] { askForTime(); });
    sub->addSeparator();
    QAction* cancel = sub->addAction(QStringLiteral("取消定时"));
    cancel->setObjectName(QStringLiteral("sleepCancel"));
    // Reflects the timer at the moment the menu is filled; the menu is refilled on every opening.
    cancel->setEnabled(m_sleep.isActive());
    connect(cancel, &QAction::triggered, this, [this] {
        m_sleep.cancel();
        say(QStringLiteral("定时关闭已取消"));
    });
}

void ListenerCommands::fillHistory(QMenu* sub)
{
    sub->setObjectName(QStringLiteral("historyMenu"));
    sub->menuAction()->setObjectName(QStringLiteral("historyMenu"));
    const auto& songs = m_history.songs();
    if (songs.isEmpty()) {
        // A disabled placeholder; there is then no copy-all entry.
        sub->addAction(QStringLiteral("（还没有歌曲）"))->setEnabled(false);
        return;
    }
    // Each entry copies its line; the last one copies them all.
    for (const listener::HeardSong& song : songs) {
        const QString line = listener::SongHistory::line(song);
        QString shown = line;
        // In a menu text a single & marks a mnemonic, so it is doubled to show literally; the
        // clipboard still gets the undoubled line.
        shown.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction* a = sub->addAction(shown);
        a->setToolTip(QStringLiteral("复制这一首"));
        // The line is captured by value, so the entry copies the text as it was when the menu was
        // filled.
        connect(a, &QAction::triggered, this, [line] { QApplication::clipboard()->setText(line); });
    }
    sub->addSeparator();
    QAction* all = sub->addAction(QStringLiteral("全部复制"));
    all->setObjectName(QStringLiteral("historyCopyAll"));
    connect(all, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(m_history.allText()); });
}

bool ListenerCommands::openAddress(const QString& text)
{
    const listener::AddressCheck check = listener::checkAddress(text);
    // On failure the error text from checkAddress goes to the notice line and the player is not
    // touched.
    if (!check.ok()) {
        say(check.error);
        return false;
    }
    // Opens check.url converted back to a string, not the raw text that was typed.
    m_commands->open(check.url.toString());
    return true;
}

void ListenerCommands::askForAddress()
{
    // A dialog is built only when none is open. After it closes, WA_DeleteOnClose deletes it, the
    // QPointer becomes null and the next call builds a fresh one.
    if (!m_addressDialog) {
        auto* d = new QInputDialog(m_window);
        d->setObjectName(QStringLiteral("addressDialog"));
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->setWindowTitle(QStringLiteral("打开地址"));
        d->setLabelText(QStringLiteral("电台地址（http、https 或 mms）："));
        d->setInputMode(QInputDialog::TextInput);
        d->setOkButtonText(QStringLiteral("播放"));
        d->setCancelButtonText(QStringLiteral("取消"));
        d->resize(360, d->sizeHint().height());
        // textValueSelected is emitted only when the dialog is accepted; Cancel just closes it.
        connect(d, &QInputDialog::textValueSelected, this,
                [this](const QString& text) { openAddress(text); });
        m_addressDialog = d;
        // An address on the clipboard is offered.
        const QString pasted = QApplication::clipboard()->text().trimmed();
        // Offered only at creation and only if the trimmed clipboard passes checkAddress and also
        // contains "://"; text without a scheme separator is never prefilled.
        if (listener::checkAddress(pasted).ok() && pasted.contains(QLatin1String("://")))
            d->setTextValue(pasted);
    }
    // An already open dialog is brought to the front instead of opening a second one.
    m_addressDialog->show();
    m_addressDialog->raise();
    m_addressDialog->activateWindow();
}

void ListenerCommands::askForTime()
{
    if (!m_timeDialog) {
        auto* d = new QInputDialog(m_window);
        d->setObjectName(QStringLiteral("sleepTimeDialog"));
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->setWindowTitle(QStringLiteral("定时关闭"));
        d->setLabelText(QStringLiteral("停止播放的时间（例如 23:30）："));
        d->setInputMode(QInputDialog::TextInput);
        // Prefilled with one hour from now, wrapping past midnight, so at 23:30 it reads 00:30.
        d->setTextValue(QTime::currentTime().addSecs(3600).toString(QStringLiteral("HH:mm")));
        d->setOkButtonText(QStringLiteral("确定"));
        d->setCancelButtonText(QStringLiteral("取消"));
        connect(d, &QInputDialog::textValueSelected, this,
                [this](const QString& text) { sleepAt(text); });
        m_timeDialog = d;
    }
    m_timeDialog->show();
    m_timeDialog->raise();
    m_timeDialog->activateWindow();
}

bool ListenerCommands::sleepAt(const QString& text)
{
    // This lets "23：30" typed with a full-width colon parse like "23:30".
    const QString t = text.trimmed().replace(QChar(0xff1a), QLatin1Char(':')); // full-width colon
    QTime time = QTime::fromString(t, QStringLiteral("H:mm"));
    if (!time.isValid())
        time = QTime::fromString(t, QStringLiteral("H:mm:ss"));
    if (!time.isValid()) {
        // The echoed text is cut to 20 characters so a long paste cannot flood the notice line.
        say(QStringLiteral("定时关闭：“%1”不是时间（例如 23:30）").arg(text.trimmed().left(20)));
        return false;
    }
    m_sleep.startAt(time);
    // The confirmation shows the parsed time as HH:mm, so "7:05" is reported as "07:05".
    say(QStringLiteral("定时关闭：%1 停止播放").arg(time.toString(QStringLiteral("HH:mm"))));
    return true;
}

bool ListenerCommands::copyNowPlaying()
{
    if (!m_player->isActive())
        return false;
    // The same fallback to the address that the song history uses when the station has no caption.
    const QString station = m_player->station().isEmpty() ? m_player->url() : m_player->station();
    const QString text = listener::SongHistory::nowPlaying(station, m_player->title());
    // An empty result from nowPlaying counts as nothing to copy, and the clipboard is left alone.
    if (text.isEmpty())
        return false;
    QApplication::clipboard()->setText(text);
    return true;
}

QString ListenerCommands::sleepCaption() const
{
    if (!m_sleep.isActive())
        return QStringLiteral("定时关闭");
    return QStringLiteral("定时关闭（剩余 %1）")
        .arg(listener::SleepTimer::formatRemaining(m_sleep.remainingMs()));
}

QString ListenerCommands::trayToolTip() const
{
    // The empty string is passed on through trayToolTipChanged, which clears the tooltip once the
    // timer stops.
    if (!m_sleep.isActive())
        return {};
    return QStringLiteral("Tavirel网络收音机 — 定时关闭，剩余 %1")
        .arg(listener::SleepTimer::formatRemaining(m_sleep.remainingMs()));
}

void ListenerCommands::say(const QString& text)
{
    m_view->showNotice(text);
}

} // namespace tavirel
