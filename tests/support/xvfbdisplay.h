#pragma once

#include <QImage>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

class XvfbDisplayPrivate;

// A private X display: Xvfb on the first free display number, reachable only
// through its local socket. Stopped when the object goes.
class XvfbDisplay
{
public:
    XvfbDisplay();
    ~XvfbDisplay();

    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    // Starts Xvfb with one 1920x1080 screen; false when it does not come up.
    bool start();
    // The display name for DISPLAY, as ":7".
    QString name() const;
    // What the whole screen shows now; a null image on failure.
    QImage screenshot() const;

    // Points a Qt program started with this environment at the display `name`.
    static void addClientEnvironment(QProcessEnvironment &environment, const QString &name);

private:
    std::unique_ptr<XvfbDisplayPrivate> d;
};
