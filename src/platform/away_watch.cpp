/*
 * Merges two independent facts, whether the window's surface has left every output and whether the
 * screen is locked, into one away state, and signals only when that combined state changes. On
 * Wayland, watch() builds a helper bound to Qt's own display connection. An event filter then
 * hands the helper the window's current surface each time the window is shown or exposed, and the
 * compositor's enter and leave events come back through setOffOutputs(). Lock reports arrive over
 * D-Bus, subscribed once at construction, and go through setScreenLocked(). Without the Wayland or
 * portal build flags, the matching half compiles to nothing.
 */
#include "platform/away_watch.h"

#include "platform/window_system.h"

#include <QEvent>
#include <QGuiApplication>

#ifdef VELTRIN_DESKTOP_PORTAL
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#ifdef VELTRIN_WAYLAND
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <set>
#include <string_view>
#endif

namespace veltrin {

#ifdef VELTRIN_WAYLAND
// Qt keeps the outputs its window's surface entered to itself, and a Wayland object has one listener, so
// the window carries a surface of ours: a one-pixel, fully transparent sub-surface that takes no input
// and goes wherever the window goes. The compositor tells it which outputs it is on. Its objects live on
// the display's default queue, which Qt dispatches on the window's thread.
class AwayWatch::SurfaceOutputs {
public:
    SurfaceOutputs(AwayWatch* owner, wl_display* display)
        : m_owner(owner)
        , m_display(display)
        , m_registry(wl_display_get_registry(display)) {
        // The globals are not known when the constructor returns: they arrive one by one in
        // global() on a later dispatch. Removal of a global is ignored.
        static const wl_registry_listener listener{&SurfaceOutputs::global,
                                                   [](void*, wl_registry*, uint32_t) {
                                                   }};
        wl_registry_add_listener(m_registry, &listener, this);
        wl_display_flush(m_display);
    }

    ~SurfaceOutputs() {
        // Our surface goes before the globals it was made from. Destroying the proxies also ends
        // their callbacks, which hold a raw pointer to this object.
        drop();
        if (m_shm)
            wl_shm_destroy(m_shm);
        if (m_subcompositor)
            wl_subcompositor_destroy(m_subcompositor);
        if (m_compositor)
            wl_compositor_destroy(m_compositor);
        wl_registry_destroy(m_registry);
        wl_display_flush(m_display);
    }

    // Puts our surface on the window's current surface; Qt makes a new one each time the window is shown.
    void follow(wl_surface* parent) {
        if (parent == m_parent)
            return;
        // drop() also clears m_parent, so the new parent must be stored after it. The owner's
        // off-outputs flag stays as it was until the new surface enters an output.
        drop();
        m_parent = parent;
        attach();
    }

private:
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version) {
        auto* self = static_cast<SurfaceOutputs*>(data);
        const std::string_view kind(interface);
        // Version 4 is the cap because newer wl_surface versions add events that the two-entry
        // listener in attach() has no handlers for, and libwayland aborts on an event with a null
        // handler.
        if (kind == wl_compositor_interface.name && !self->m_compositor)
            self->m_compositor = static_cast<wl_compositor*>(
                wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
        else if (kind == wl_subcompositor_interface.name && !self->m_subcompositor)
            self->m_subcompositor = static_cast<wl_subcompositor*>(
                wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
        else if (kind == wl_shm_interface.name && !self->m_shm)
            self->m_shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        else
            return;
        // The globals come in any order, so each newly bound one tries again; the attempt that
        // finds all three and a parent does the work.
        self->attach();
    }

    static void entered(void* data, wl_surface*, wl_output* output) {
        auto* self = static_cast<SurfaceOutputs*>(data);
        self->m_outputs.insert(output);
        self->m_owner->setOffOutputs(false);
    }

    // A window spanning two outputs gets two enters. Leaving the first still leaves one entry in
    // the set, so it is not away; leaving the second empties the set and reports it.
    static void left(void* data, wl_surface*, wl_output* output) {
        auto* self = static_cast<SurfaceOutputs*>(data);
        self->m_outputs.erase(output);
        // Only leaving counts: a surface not yet shown has entered nothing either.
        if (self->m_outputs.empty())
            self->m_owner->setOffOutputs(true);
    }

    void attach() {
        // Called from both follow() and global(), whichever completes the set last. The m_surface
        // test keeps a second call from building another surface.
        if (m_surface || !m_parent || !m_compositor || !m_subcompositor || !m_shm)
            return;
        // The buffer is made first, so a failure returns with no half-built surface and a later
        // call can try again.
        wl_buffer* pixel = transparentPixel();
        if (!pixel)
            return;
        m_surface = wl_compositor_create_surface(m_compositor);
        static const wl_surface_listener listener{&SurfaceOutputs::entered, &SurfaceOutputs::left};
        wl_surface_add_listener(m_surface, &listener, this);
        // An empty region lets clicks through to the window; a null region would mean the whole
        // surface takes input. The compositor copies the region, so it can be destroyed at once.
        wl_region* nothing = wl_compositor_create_region(m_compositor);
        wl_surface_set_input_region(m_surface, nothing);
        wl_region_destroy(nothing);
        m_subsurface = wl_subcompositor_get_subsurface(m_subcompositor, m_surface, m_parent);
        wl_subsurface_set_position(m_subsurface, 0, 0);
        wl_subsurface_place_below(m_subsurface, m_parent);
        // Desynchronised, the commit below applies our pixel without being held back until the
        // parent's next commit.
        wl_subsurface_set_desync(m_subsurface);
        m_buffer = pixel;
        wl_surface_attach(m_surface, m_buffer, 0, 0);
        wl_surface_damage(m_surface, 0, 0, 1, 1);
        wl_surface_commit(m_surface);
        // The sub-surface's place is the window's state: it takes effect with the window's next frame.
        wl_display_flush(m_display);
    }

    wl_buffer* transparentPixel() const {
        const int fd = ::memfd_create("veltrin-away-watch", MFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        wl_buffer* buffer = nullptr;
        // ftruncate fills the new memory with zeros, so it needs no mapping or writing. The size
        // is 1 row of 4 bytes, matching the width, height and stride given below.
        if (::ftruncate(fd, 4) == 0) { // one ARGB pixel, all zero: transparent
            wl_shm_pool* pool = wl_shm_create_pool(m_shm, fd, 4);
            buffer = wl_shm_pool_create_buffer(pool, 0, 1, 1, 4, WL_SHM_FORMAT_ARGB8888);
            // The buffer keeps the pool's memory alive, and libwayland duplicates the descriptor
            // when it queues the request, so both can be let go here.
            wl_shm_pool_destroy(pool);
        }
        ::close(fd);
        return buffer;
    }

    void drop() {
        // The sub-surface role goes before the surface that carries it, and the buffer last. The
        // pointers are then nulled so that attach() can run again and a second drop() does
        // nothing.
        if (m_subsurface)
            wl_subsurface_destroy(m_subsurface);
        if (m_surface)
            wl_surface_destroy(m_surface);
        if (m_buffer)
            wl_buffer_destroy(m_buffer);
        m_subsurface = nullptr;
        m_surface = nullptr;
        m_buffer = nullptr;
        m_parent = nullptr;
        m_outputs.clear();
    }

    AwayWatch* m_owner;
    // Qt's connection, borrowed: never disconnected here.
    wl_display* m_display;
    wl_registry* m_registry;
    wl_compositor* m_compositor = nullptr;
    wl_subcompositor* m_subcompositor = nullptr;
    wl_shm* m_shm = nullptr;
    // Borrowed from Qt and compared or used as parent, never destroyed here.
    wl_surface* m_parent = nullptr;
    wl_surface* m_surface = nullptr;
    wl_subsurface* m_subsurface = nullptr;
    wl_buffer* m_buffer = nullptr;
    // Used as keys only; the outputs are neither dereferenced nor released.
    std::set<wl_output*> m_outputs;
};
#else
// An empty but complete type, which the unique_ptr needs in order to be destroyed.
class AwayWatch::SurfaceOutputs {};
#endif

AwayWatch::AwayWatch(QObject* parent)
    : QObject(parent) {
    listenToTheSession();
}

// Defined here rather than in the header, because SurfaceOutputs is complete only in this file.
AwayWatch::~AwayWatch() = default;

void AwayWatch::watch(QWindow* window) {
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    // The old helper goes first, so no late leave event from the former window can undo the reset
    // on the next line.
    m_outputs.reset();
    setOffOutputs(false);
    if (!window)
        return;
#ifdef VELTRIN_WAYLAND
    if (onWayland()) {
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        if (auto* display = native
                                ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"))
                                : nullptr) {
            m_outputs = std::make_unique<SurfaceOutputs>(this, display);
            window->installEventFilter(this);
            // A window already on screen may send no further Show or Expose soon, so its surface
            // is taken now; otherwise the event filter picks it up.
            if (window->isExposed())
                m_outputs->follow(
                    static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window)));
        }
    }
#endif
}

bool AwayWatch::eventFilter(QObject* watched, QEvent* event) {
#ifdef VELTRIN_WAYLAND
    // Expose comes often, but follow() returns at once for an unchanged surface. A null surface is
    // skipped, so the current one stays followed.
    if (watched == m_window && m_outputs &&
        (event->type() == QEvent::Expose || event->type() == QEvent::Show)) {
        if (auto* surface = static_cast<wl_surface*>(
                QGuiApplication::platformNativeInterface()->nativeResourceForWindow("surface", m_window)))
            m_outputs->follow(surface);
    }
#endif
    return QObject::eventFilter(watched, event);
}

void AwayWatch::setOffOutputs(bool off) {
    // Compares the combined state, not the flag: with the screen locked, going off the outputs
    // changes nothing and emits nothing, and unlocking then stays silent until the surface is back
    // on an output.
    const bool was = away();
    m_offOutputs = off;
    if (away() != was)
        Q_EMIT awayChanged(away());
}

void AwayWatch::setScreenLocked(bool locked) {
    const bool was = away();
    m_screenLocked = locked;
    if (away() != was)
        Q_EMIT awayChanged(away());
}

// The screen saver and logind write the same flag, so the latest report decides.
void AwayWatch::_screenSaverActiveChanged(bool active) {
    setScreenLocked(active);
}

void AwayWatch::_sessionLocked() {
    setScreenLocked(true);
}

void AwayWatch::_sessionUnlocked() {
    setScreenLocked(false);
}

void AwayWatch::listenToTheSession() {
#ifdef VELTRIN_DESKTOP_PORTAL
    // Any sender: a process that says the screen locked can only make the app lock sooner.
    QDBusConnection session = QDBusConnection::sessionBus();
    for (const char* interface : {"org.gnome.ScreenSaver", "org.freedesktop.ScreenSaver"})
        session.connect(QString(), QString(), QString::fromLatin1(interface), QStringLiteral("ActiveChanged"),
                        this, SLOT(_screenSaverActiveChanged(bool)));
    // logind's Lock and Unlock go to this session's object only.
    QDBusConnection system = QDBusConnection::systemBus();
    // The screen saver subscriptions above stay in force without a system bus.
    if (!system.isConnected())
        return;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetSessionByPID"));
    // The method takes an unsigned 32-bit D-Bus argument, so the 64-bit pid is narrowed to match
    // its signature.
    ask << quint32(QCoreApplication::applicationPid());
    // Asynchronous, so construction does not wait for logind. The watcher is our child and this
    // object is the connection's context, so the reply handler cannot run after destruction.
    auto* call = new QDBusPendingCallWatcher(system.asyncCall(ask), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        if (reply.isError())
            return; // not in a logind session (a container, ssh without PAM): the screen saver still speaks
        QDBusConnection system = QDBusConnection::systemBus();
        const QString path = reply.value().path();
        const QString interface = QStringLiteral("org.freedesktop.login1.Session");
        const QString service = QStringLiteral("org.freedesktop.login1");
        system.connect(service, path, interface, QStringLiteral("Lock"), this, SLOT(_sessionLocked()));
        system.connect(service, path, interface, QStringLiteral("Unlock"), this, SLOT(_sessionUnlocked()));
    });
#endif
}

} // namespace veltrin
