#include "platform/globalhotkey.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QList>

#if __has_include(<xcb/xcb.h>) && __has_include(<xcb/xcb_keysyms.h>)
#include <QtGui/qtguiglobal.h>
#if QT_CONFIG(xcb)
#define OSTREL_HOTKEY_X11 1
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#endif
#endif

#ifdef OSTREL_HOTKEY_X11

namespace {

constexpr xcb_keysym_t kKeysymC = 0x0063;       // XK_c
constexpr xcb_keysym_t kKeysymNumLock = 0xff7f; // XK_Num_Lock
constexpr std::uint16_t kModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
constexpr std::uint16_t kKeyboardModifiers = 0xff; // the state bits above are pointer buttons

xcb_connection_t *x11Connection()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

QList<xcb_keycode_t> keycodesFor(xcb_key_symbols_t *symbols, xcb_keysym_t keysym)
{
    QList<xcb_keycode_t> codes;
    if (xcb_keycode_t *list = xcb_key_symbols_get_keycode(symbols, keysym)) {
        for (xcb_keycode_t *code = list; *code != XCB_NO_SYMBOL; ++code) {
            if (!codes.contains(*code))
                codes.append(*code);
        }
        std::free(list);
    }
    return codes;
}

// Num Lock is whichever modifier bit the server maps its key to (usually Mod2).
std::uint16_t numLockMask(xcb_connection_t *connection, const QList<xcb_keycode_t> &numLockCodes)
{
    std::uint16_t mask = 0;
    xcb_get_modifier_mapping_reply_t *reply =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (!reply)
        return mask;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            if (numLockCodes.contains(codes[modifier * perModifier + i]))
                mask |= std::uint16_t(1u << modifier);
        }
    }
    std::free(reply);
    return mask;
}

} // namespace

struct X11GlobalHotKey::Private final : QAbstractNativeEventFilter
{
    struct Grab
    {
        xcb_window_t root;
        xcb_keycode_t keycode;
        std::uint16_t modifiers;
    };

    explicit Private(X11GlobalHotKey *owner) : q(owner) {}

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (grabs.isEmpty() || eventType != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        const int type = event->response_type & ~0x80;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return false;
        auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
        const std::uint16_t state = key->state & kKeyboardModifiers & ~ignoredLocks;
        bool ours = false;
        for (const Grab &grab : std::as_const(grabs)) {
            if (grab.root == key->event && grab.keycode == key->detail) {
                ours = true;
                break;
            }
        }
        if (!ours || state != kModifiers)
            return false;
        if (type == XCB_KEY_PRESS)
            emit q->pressed();
        return true;
    }

    X11GlobalHotKey *q;
    xcb_connection_t *connection = nullptr;
    QList<Grab> grabs;
    std::uint16_t ignoredLocks = XCB_MOD_MASK_LOCK;
    bool filterInstalled = false;
};

X11GlobalHotKey::X11GlobalHotKey(QObject *parent) : GlobalHotKey(parent), d(std::make_unique<Private>(this))
{
}

X11GlobalHotKey::~X11GlobalHotKey()
{
    unregisterHotKey();
}

bool X11GlobalHotKey::registerHotKey()
{
    unregisterHotKey();
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return false;

    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection);
    if (!symbols)
        return false;
    const QList<xcb_keycode_t> keycodes = keycodesFor(symbols, kKeysymC);
    const QList<xcb_keycode_t> numLockCodes = keycodesFor(symbols, kKeysymNumLock);
    xcb_key_symbols_free(symbols);
    if (keycodes.isEmpty())
        return false;

    const std::uint16_t numLock = numLockCodes.isEmpty() ? 0 : numLockMask(connection, numLockCodes);
    d->ignoredLocks = XCB_MOD_MASK_LOCK | numLock;
    QList<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (numLock && numLock != XCB_MOD_MASK_LOCK)
        variants << numLock << std::uint16_t(numLock | XCB_MOD_MASK_LOCK);

    // Send every grab first, then collect the answers: one round trip instead of one per grab.
    QList<std::pair<Private::Grab, xcb_void_cookie_t>> pending;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem;
         xcb_screen_next(&it)) {
        for (xcb_keycode_t keycode : keycodes) {
            for (std::uint16_t locks : variants) {
                const Private::Grab grab{it.data->root, keycode, std::uint16_t(kModifiers | locks)};
                pending.append({grab, xcb_grab_key_checked(connection, 1, grab.root, grab.modifiers, keycode,
                                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
            }
        }
    }
    bool failed = false;
    for (const auto &[grab, cookie] : pending) {
        if (xcb_generic_error_t *error = xcb_request_check(connection, cookie)) {
            // BadAccess: another client holds this combination.
            failed = true;
            std::free(error);
        } else {
            d->grabs.append(grab);
        }
    }
    d->connection = connection;
    if (failed) {
        unregisterHotKey();
        return false;
    }
    if (!d->filterInstalled) {
        QCoreApplication::instance()->installNativeEventFilter(d.get());
        d->filterInstalled = true;
    }
    return true;
}

void X11GlobalHotKey::unregisterHotKey()
{
    if (!d->connection)
        return;
    // After the application has gone its connection is closed, and the server dropped the grabs.
    if (x11Connection() == d->connection) {
        for (const Private::Grab &grab : std::as_const(d->grabs))
            xcb_ungrab_key(d->connection, grab.keycode, grab.root, grab.modifiers);
        xcb_flush(d->connection);
    }
    d->grabs.clear();
    d->connection = nullptr;
}

bool X11GlobalHotKey::isRegistered() const
{
    return !d->grabs.isEmpty();
}

#else // no X11 support in this build: the shortcut is simply never held

struct X11GlobalHotKey::Private
{
};

X11GlobalHotKey::X11GlobalHotKey(QObject *parent) : GlobalHotKey(parent), d(std::make_unique<Private>()) {}
X11GlobalHotKey::~X11GlobalHotKey() = default;
bool X11GlobalHotKey::registerHotKey()
{
    return false;
}
void X11GlobalHotKey::unregisterHotKey() {}
bool X11GlobalHotKey::isRegistered() const
{
    return false;
}

#endif
