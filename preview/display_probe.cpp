/*
 * Predicts whether a Qt platform plugin could start by building an ordered list of candidate names
 * and testing each against the plugins on disk and the server it needs. Names from the environment
 * and keys from plugin metadata are both lowercased, so the two sides compare directly. The X11
 * and Wayland probes open a real connection and close it at once, keeping no state between calls.
 * The first candidate that passes settles the answer, and later ones are not probed.
 */
#include "preview/display_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QSet>
#include <QStringList>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kesta::qt {

namespace {

// The keys of the installed platform plugins, read from their metadata
// without loading them.
QSet<QString> PlatformKeys() {
    QStringList dirs;
    const QString extra = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!extra.isEmpty()) dirs << extra;
    for (const QString& path : QCoreApplication::libraryPaths()) dirs << path + "/platforms";
    QSet<QString> keys;
    for (const QString& dir : dirs) {
        const QDir d(dir);
        for (const QString& file : d.entryList(QDir::Files)) {
            const QJsonObject meta = QPluginLoader(d.filePath(file)).metaData();
            // A file that is no Qt plugin yields empty metadata and drops out here too. Matching
            // part of the IID leaves its version suffix out of the test.
            if (!meta.value("IID").toString().contains("QPlatformIntegrationFactoryInterface"))
                continue;
            for (const auto& key : meta.value("MetaData").toObject().value("Keys").toArray())
                keys.insert(key.toString().toLower());
        }
    }
    return keys;
}

// What the xcb plugin does first: connect to DISPLAY.  libxcb is looked up
// at run time; without it the plugin could not run either.
bool XServerAnswers() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return false;
    void* lib = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (lib == nullptr) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
    bool ok = false;
    if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
        int screen = 0;
        void* c = connect(display, &screen);
        // xcb_connect hands back an object even when the connection fails, so a non-null pointer
        // proves nothing without the error check. The failed object still has to be released,
        // hence the disconnect in both cases.
        ok = c != nullptr && hasError(c) == 0;
        if (c != nullptr) disconnect(c);
    }
    dlclose(lib);
    return ok;
}

bool WaylandServerAnswers() {
    // WAYLAND_SOCKET carries the descriptor of a connection already opened for this process. It is
    // taken as an answer without being touched, since using it here would spend it.
    if (const char* fd = std::getenv("WAYLAND_SOCKET"); fd != nullptr && fd[0] != '\0') return true;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    std::string path = name != nullptr && name[0] != '\0' ? name : "wayland-0";
    // A relative name is resolved under XDG_RUNTIME_DIR: "wayland-0" with "/run/user/1000" gives
    // "/run/user/1000/wayland-0". An absolute one is used as it is.
    if (path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || runtime[0] == '\0') return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    // Equality is refused too, because the copy below includes the terminating zero.
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return ok;
}

// The platforms Qt tries, in its order: QT_QPA_PLATFORM, else the session's.
QStringList Candidates() {
    const QString env = qEnvironmentVariable("QT_QPA_PLATFORM");
    QString names = env;
    if (names.isEmpty()) {
        // Qt's own choice: Wayland for a Wayland session except on GNOME,
        // with X11 behind it.
        const bool gnome =
            qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower().contains("gnome") ||
            qEnvironmentVariable("XDG_SESSION_DESKTOP").toLower().contains("gnome");
        names = qEnvironmentVariable("XDG_SESSION_TYPE") == "wayland" && !gnome
                    ? QStringLiteral("wayland;xcb")
                    : QStringLiteral("xcb");
    }
    QStringList out;
    // Options after a colon are cut off, as plugin keys carry none: "XCB:a=b;;wayland" gives
    // "xcb", then "wayland".
    for (const QString& entry : names.split(';', Qt::SkipEmptyParts))
        out << entry.section(':', 0, 0).trimmed().toLower();
    return out;
}

}  // namespace

bool DisplayAvailable() {
    const QSet<QString> installed = PlatformKeys();
    for (const QString& name : Candidates()) {
        if (!installed.contains(name)) continue;
        if (name == "xcb") {
            if (XServerAnswers()) return true;
        } else if (name.startsWith("wayland")) {
            if (WaylandServerAnswers()) return true;
        } else {
            // offscreen, minimal, vnc, eglfs, linuxfb: no server to ask.
            return true;
        }
    }
    // Also reached when the list is empty, as with a QT_QPA_PLATFORM of ";".
    return false;
}

}  // namespace kesta::qt
